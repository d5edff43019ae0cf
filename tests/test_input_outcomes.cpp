// What the input says it is, and honest outcomes: one table of inputs and
// the status, messages and first preview pixel each must give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include "fixtures.h"

using namespace fixtures;
using tiffproof::ProfilePtr;
using tiffproof::TransformPtr;

namespace {

struct Expected {
    int status = 0;
    // Each entry is found as a substring, in order, and some are only the start of a line: the
    // dynamic-profile and -r 4 cases give paths or causes that follow the fragment.
    std::vector<std::string> err = {};  // lines on standard error, in this order
    std::vector<std::string> out = {};  // lines on standard output, in this order
    // Left empty for failing cases, which write no preview to read.
    std::vector<uint32_t> first = {};   // samples of the first preview pixel
    // Largest absolute difference allowed for each sample; 0 means an exact match.
    uint32_t tolerance = 0;
    std::vector<uint16_t> extraKinds = {};  // ExtraSamples of the preview
};

// The first preview pixel samples source pixel (0, 0) with weight 1, so it is
// that pixel converted. One transform the way the chain makes it: plain
// formats, relative colorimetric, black point compensation.
std::vector<uint32_t> convertOne(cmsHPROFILE src, cmsHPROFILE dst, const std::vector<uint32_t>& in, uint32_t bits) {
    // Gives 1 for 8-bit samples and 2 for 16-bit; other depths are not handled.
    const uint32_t bytes = bits / 8;
    const uint32_t inCh = cmsChannelsOf(cmsGetColorSpace(src));
    const uint32_t outCh = cmsChannelsOf(cmsGetColorSpace(dst));
    // The formats carry only a channel count and a byte size, with no colour-space field, so the
    // engine reads the samples as its plain interleaved encoding for each profile's space.
    TransformPtr t(cmsCreateTransform(src, CHANNELS_SH(inCh) | BYTES_SH(bytes), dst,
                                      CHANNELS_SH(outCh) | BYTES_SH(bytes), INTENT_RELATIVE_COLORIMETRIC,
                                      cmsFLAGS_BLACKPOINTCOMPENSATION));
    if (!t) throw std::runtime_error("transform");
    // One pixel of input and one of output, in raw bytes.
    std::vector<uint8_t> a(inCh * bytes), b(outCh * bytes);
    for (uint32_t i = 0; i < inCh; ++i) {
        const uint16_t v = static_cast<uint16_t>(in[i]);
        if (bytes == 1)
            a[i] = static_cast<uint8_t>(v);
        else
            std::memcpy(&a[i * 2], &v, 2);
    }
    cmsDoTransform(t.get(), a.data(), b.data(), 1);
    std::vector<uint32_t> out(outCh);
    for (uint32_t i = 0; i < outCh; ++i) {
        // For 8-bit output this byte is the sample. For 16-bit it is overwritten at once by the
        // pair at i * 2.
        uint16_t v = b[i];
        if (bytes == 2) std::memcpy(&v, &b[i * 2], 2);
        out[i] = v;
    }
    return out;
}

// Lab in doubles to 8-bit sRGB, through the engine's float path.
std::vector<uint32_t> labToSrgb(double L, double a, double b) {
    // Lab v4 profile; nullptr selects the default D50 white.
    ProfilePtr lab(cmsCreateLab4Profile(nullptr)), srgb(cmsCreate_sRGBProfile());
    TransformPtr t(cmsCreateTransform(lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                      cmsFLAGS_BLACKPOINTCOMPENSATION));
    // TYPE_Lab_DBL reads a cmsCIELab of doubles, so fractional L* such as 50.196 is passed without
    // rounding.
    cmsCIELab in{L, a, b};
    uint8_t rgb[3];
    cmsDoTransform(t.get(), &in, rgb, 1);
    return {rgb[0], rgb[1], rgb[2]};
}

// Gray with the sRGB tone curve and a D50 white: what a gray input without
// a profile is read as.
ProfilePtr sRgbCurveGray() {
    // Parametric type 4: Y = (aX + b)^2.4 for X >= 0.04045, else X / 12.92, with a = 1/1.055 and b
    // = 0.055/1.055.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    tiffproof::ToneCurvePtr curve(cmsBuildParametricToneCurve(nullptr, 4, params));
    return ProfilePtr(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
}

// Yields an empty ProfilePtr if the file cannot be opened.
ProfilePtr open(const std::string& path) { return ProfilePtr(cmsOpenProfileFromFile(path.c_str(), "r")); }

Image uniform(uint32_t w, uint32_t h, uint16_t bits, uint16_t photometric, const std::vector<uint32_t>& pixel) {
    // The sample count is the length of pixel, and every pixel is set to those values.
    Image img = makeImage(w, h, static_cast<uint16_t>(pixel.size()), bits);
    img.photometric = photometric;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint16_t s = 0; s < pixel.size(); ++s) img.set(x, y, s, pixel[s]);
    return img;
}

// Damages strip 10 of a one-row-per-strip deflate file: row 10 fails to read.
void damageRow10(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    uint64_t* offsets = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
    // The offset is copied out before TIFFClose, because the array belongs to the open TIFF
    // handle. With one row per strip, strip 10 is row 10.
    const uint64_t offset = offsets[10];
    TIFFClose(tif);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    // Four 0xff bytes overwrite the start of that strip's deflate data. The file keeps its length
    // and every other strip reads as before.
    f.write("\xff\xff\xff\xff", 4);
}

// prepare runs inside a fresh Workspace, so the files and paths it makes belong to that case
// alone.
struct Case {
    const char* name;
    // Writes ws.path("in.tif"), adds arguments after -i and -o, says what must happen.
    std::function<Expected(const Workspace&, std::vector<std::string>&)> prepare;
};

TEST(InputOutcomes, EachInputGivesItsStatusMessagesAndFirstPixel) {
    const Case cases[] = {
        {"untagged CMYK is refused: no built-in press profile",
         [](const Workspace& ws, std::vector<std::string>&) {
             // Untagged CMYK has no default profile to fall back on, unlike gray, RGB and Lab.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_SEPARATED, {10, 20, 30, 40}));
             return Expected{1, {"错误: 输入为 CMYK (或多墨) 图像但没有内置 ICC，请用 -s 指定源 ICC\n"}};
         }},
        {"MinIsWhite: 0 is white",
         [](const Workspace& ws, std::vector<std::string>&) {
             TiffOptions o;
             o.minIsWhite = true;
             // With MinIsWhite, stored 30 reads as 255 - 30 = 225, which is what the expected
             // pixel converts.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_MINISWHITE, {30}), o);
             ProfilePtr srgb(cmsCreate_sRGBProfile());
             Expected e{0, {}, {"使用默认灰度 ICC 作为第一步源 ICC (MinIsWhite: 0 为白)\n"}};
             e.first = convertOne(sRgbCurveGray().get(), srgb.get(), {225}, 8);
             return e;
         }},
        {"MinIsWhite 16 bit, stored 0: white",
         [](const Workspace& ws, std::vector<std::string>&) {
             TiffOptions o;
             o.minIsWhite = true;
             // The 16-bit inversion is 65535 - 0 = 65535, which is white.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 16, PHOTOMETRIC_MINISWHITE, {0}), o);
             ProfilePtr srgb(cmsCreate_sRGBProfile());
             Expected e;
             e.first = convertOne(sRgbCurveGray().get(), srgb.get(), {65535}, 16);
             // This checks the expectation itself, so that a conversion returning near black could
             // not make the case pass.
             EXPECT_GE(e.first[0], 65000u);
             return e;
         }},
        // Lab 50.2, 20, -30: ICCLab stores a* and b* offset by 128. The
        // engine's 16-bit path and its float path differ by up to 1.
        {"ICCLab under the built-in Lab profile",
         [](const Workspace& ws, std::vector<std::string>&) {
             // L* = 128 * 100 / 255 ≈ 50.2, a* = 148 - 128 = 20, b* = 98 - 128 = -30.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_ICCLAB, {128, 148, 98}));
             Expected e{0, {}, {"使用内置 Lab ICC 作为第一步源 ICC\n"}};
             e.first = labToSrgb(128 * 100.0 / 255, 20, -30);
             e.tolerance = 1;
             return e;
         }},
        {"CIELab: signed a* and b* read as such",
         [](const Workspace& ws, std::vector<std::string>&) {
             // a* and b* are stored as signed bytes: 20 and 226, which is -30 in two's complement.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_CIELAB, {128, 20, 256 - 30}));
             Expected e{0, {}, {"使用内置 Lab ICC 作为第一步源 ICC\n"}};
             e.first = labToSrgb(128 * 100.0 / 255, 20, -30);
             e.tolerance = 1;
             return e;
         }},
        {"CIELab 16 bit: a* = v / 256",
         [](const Workspace& ws, std::vector<std::string>&) {
             // a* = 5120 / 256 = 20; b* is -7680, stored as the 16-bit two's complement value.
             writeTiff(ws.path("in.tif"),
                       uniform(8, 6, 16, PHOTOMETRIC_CIELAB, {32768, 20 * 256, static_cast<uint16_t>(-30 * 256)}));
             // The engine's 16-bit Lab: a* = v * 255 / 65535 - 128.
             ProfilePtr lab(cmsCreateLab4Profile(nullptr)), srgb(cmsCreate_sRGBProfile());
             Expected e;
             // 148 * 257 * 255 / 65535 = 148, and 148 - 128 = 20. Likewise 98 * 257 gives -30.
             e.first = convertOne(lab.get(), srgb.get(), {32768, 148 * 257, 98 * 257}, 16);
             return e;
         }},
        {"palette: the index looked up in the colour map, read as sRGB",
         [](const Workspace& ws, std::vector<std::string>&) {
             // The fixture's map is a gray ramp: index 3 holds 3 * 257 in each channel.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_PALETTE, {3}));
             ProfilePtr srgb(cmsCreate_sRGBProfile());
             Expected e{0, {}, {"输入为 8 位调色板图像，按颜色表展开为 8 位 RGB\n", "使用默认 sRGB ICC 作为第一步源 ICC\n"}};
             e.first = convertOne(srgb.get(), srgb.get(), {3, 3, 3}, 8);
             return e;
         }},
        {"palette of 16-bit indices is refused",
         [](const Workspace& ws, std::vector<std::string>&) {
             // Only 8-bit palettes are expanded; 16-bit indices are refused.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 16, PHOTOMETRIC_PALETTE, {3}));
             return Expected{1, {"错误: 不支持调色板 (Palette) 图像，请先转换为 RGB\n"}};
         }},
        {"uncompressed YCbCr is refused",
         [](const Workspace& ws, std::vector<std::string>&) {
             // Only JPEG-compressed YCbCr is accepted; this file is uncompressed.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_YCBCR, {100, 128, 128}));
             return Expected{1, {"错误: 不支持非 JPEG 压缩的 YCbCr 图像，请先转换为 RGB\n"}};
         }},
        {"signed samples are refused",
         [](const Workspace& ws, std::vector<std::string>&) {
             TiffOptions o;
             o.sampleFormat = SAMPLEFORMAT_INT;
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_RGB, {1, 2, 3}), o);
             return Expected{1, {"错误: 不支持有符号整数样本 (SampleFormat 2)\n"}};
         }},
        {"float samples are refused",
         [](const Workspace& ws, std::vector<std::string>&) {
             TiffOptions o;
             o.sampleFormat = SAMPLEFORMAT_IEEEFP;
             writeTiff(ws.path("in.tif"), makeImage(8, 6, 3, 32), o);
             return Expected{1, {"错误: 不支持浮点样本 (SampleFormat 3)\n"}};
         }},
        {"16-bit float samples are refused too",
         [](const Workspace& ws, std::vector<std::string>&) {
             TiffOptions o;
             o.sampleFormat = SAMPLEFORMAT_IEEEFP;
             // The depth does not matter: SampleFormat 3 is refused at 16 bits as at 32.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 16, PHOTOMETRIC_RGB, {0x3C00, 0x3800, 0}), o);
             return Expected{1, {"错误: 不支持浮点样本 (SampleFormat 3)\n"}};
         }},
        {"CMYK + alpha: alpha carried unchanged",
         [](const Workspace& ws, std::vector<std::string>& args) {
             // One ExtraSamples entry covers the fifth sample. The first four are converted as
             // CMYK and the alpha of 40 is copied through unchanged.
             Image img = uniform(8, 6, 8, PHOTOMETRIC_SEPARATED, {200, 30, 60, 10, 40});
             img.extraSamples = {EXTRASAMPLE_UNASSALPHA};
             writeTiff(ws.path("in.tif"), img);
             args = {"-s", ws.cmyk};
             ProfilePtr srgb(cmsCreate_sRGBProfile());
             Expected e;
             e.first = convertOne(open(ws.cmyk).get(), srgb.get(), {200, 30, 60, 10}, 8);
             e.first.push_back(40);
             e.extraKinds = {EXTRASAMPLE_UNASSALPHA};
             return e;
         }},
        {"CMYK + spot + associated alpha: only the spot inverted; colour divided by alpha, then multiplied again",
         [](const Workspace& ws, std::vector<std::string>& args) {
             Image img = uniform(8, 6, 16, PHOTOMETRIC_SEPARATED, {1000, 30000, 60000, 500, 9000, 40000});
             img.extraSamples = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_ASSOCALPHA};
             writeTiff(ws.path("in.tif"), img);
             args = {"-s", ws.cmyk};
             ProfilePtr srgb(cmsCreate_sRGBProfile());
             Expected e;
             std::vector<uint32_t> plain;
             for (uint32_t v : {1000u, 30000u, 60000u, 500u}) {
                 // The colour is un-premultiplied with rounding and clamped at 65535. For example
                 // 1000 gives (65535000 + 20000) / 40000 = 1638, and 60000 gives 98303, which
                 // clamps to 65535. The largest product, about 3.9e9, still fits in uint32_t.
                 plain.push_back(std::min(65535u, (v * 65535u + 20000u) / 40000u));
             }
             e.first = convertOne(open(ws.cmyk).get(), srgb.get(), plain, 16);
             // After conversion the colour is multiplied by alpha again, rounded: (v * 40000 +
             // 32767) / 65535.
             for (uint32_t& v : e.first) v = (v * 40000u + 32767u) / 65535u;
             // The spot is stored inverted, 65535 - 9000 = 56535, while the alpha is kept as
             // 40000.
             e.first.insert(e.first.end(), {65535 - 9000, 40000});
             e.extraKinds = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_ASSOCALPHA};
             return e;
         }},
        {"RGB + spot + alpha: the fourth sample is never inverted, alpha neither",
         [](const Workspace& ws, std::vector<std::string>&) {
             Image img = uniform(8, 6, 8, PHOTOMETRIC_RGB, {10, 100, 200, 70, 90});
             img.extraSamples = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA};
             writeTiff(ws.path("in.tif"), img);
             ProfilePtr srgb(cmsCreate_sRGBProfile());
             Expected e;
             e.first = convertOne(srgb.get(), srgb.get(), {10, 100, 200}, 8);
             e.first.insert(e.first.end(), {70, 90});
             e.extraKinds = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA};
             return e;
         }},
        {"RGB profile on a CMYK image: warned, then read as RGB + extra",
         [](const Workspace& ws, std::vector<std::string>& args) {
             // The sRGB profile consumes three samples, so the fourth becomes an extra of
             // unspecified kind and is carried as 70.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_SEPARATED, {10, 100, 200, 70}));
             args = {"-s", ws.srgb};
             ProfilePtr srgb(cmsCreate_sRGBProfile());
             Expected e{0, {"警告: 源 ICC 的颜色空间 RGB 与输入 TIFF 的 Photometric (Separated) 不符，仍按源 ICC 解读\n"}};
             e.first = convertOne(srgb.get(), srgb.get(), {10, 100, 200}, 8);
             e.first.push_back(70);
             e.extraKinds = {EXTRASAMPLE_UNSPECIFIED};
             return e;
         }},
        {"RGB profile on a CMYK image with --strict: refused, nothing written",
         [](const Workspace& ws, std::vector<std::string>& args) {
             // Under --strict the mismatch is an error instead of a warning.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_SEPARATED, {10, 100, 200, 70, 5}));
             args = {"-s", ws.srgb, "--strict"};
             return Expected{1, {"错误: 源 ICC 的颜色空间 RGB 与输入 TIFF 的 Photometric (Separated) 不符，--strict 时不转换\n"}};
         }},
        {"CMYK profile on an RGB image: warned, then refused as before",
         [](const Workspace& ws, std::vector<std::string>& args) {
             // The warning comes first; the refusal then follows because the profile needs 4
             // channels and the image has 3.
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_RGB, {10, 100, 200}));
             args = {"-s", ws.cmyk};
             return Expected{1,
                             {"警告: 源 ICC 的颜色空间 CMYK 与输入 TIFF 的 Photometric (RGB) 不符，仍按源 ICC 解读\n",
                              "错误: 输入 TIFF 通道数 (3) 少于第一步源 ICC 通道数 (4)\n"}};
         }},
        {"a device link given to -s is named",
         [](const Workspace& ws, std::vector<std::string>& args) {
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_SEPARATED, {10, 100, 200, 70}));
             // A device link describes a conversion, not the input's colour, so it is refused for
             // -s.
             args = {"-s", ws.cmykLink};
             return Expected{1, {"错误: 第一步源 ICC " + ws.cmykLink + " 是设备链接，不能描述输入的颜色；设备链接请用 -d 指定\n"}};
         }},
        {"black named at index 10 of a CMYK profile: no black channel, warned",
         [](const Workspace& ws, std::vector<std::string>& args) {
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_SEPARATED, {10, 20, 30, 255}));
             std::vector<std::string> names = {"Cyan", "Magenta", "Yellow", "Key"};
             for (int i = 4; i < 10; ++i) names.push_back("Extra " + std::to_string(i));
             // Black ends up at index 10 of an 11-entry colorant table, on a profile with 4
             // channels.
             names.push_back("Black");
             saveProfile(makeCmykProfile(names).get(), ws.path("black10.icc"));
             args = {"-s", ws.cmyk, "-d", ws.path("black10.icc")};
             Expected e{0, {"警告: 最后一个目标 ICC 的色剂表把黑色 (Black) 放在索引 10，但它只有 4 个通道，按无黑通道处理，"
                            "K100 保留将不可用\n"}};
             // The preview is the CMYK pixel converted straight into that profile, so the warning
             // changes only the K100 handling, not the pixel.
             e.first = convertOne(open(ws.cmyk).get(), open(ws.path("black10.icc")).get(), {10, 20, 30, 255}, 8);
             return e;
         }},
        {"--save-dynamic without -t fails: the file was asked for",
         [](const Workspace& ws, std::vector<std::string>& args) {
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_RGB, {1, 2, 3}));
             args = {"--save-dynamic", ws.path("dyn.icc")};
             return Expected{1, {"错误: 没有生成动态 ICC，无法保存到 " + ws.path("dyn.icc") +
                                 " (需用 -t 指定有效的测量样本文件)\n"}};
         }},
        {"--save-dynamic with sample data that yields no profile fails",
         [](const Workspace& ws, std::vector<std::string>& args) {
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_RGB, {1, 2, 3}));
             // A header line with no data rows, so no samples are found and no profile is built.
             writeFile(ws.path("empty.txt"), "C M Y\n");
             args = {"-t", ws.path("empty.txt"), "--save-dynamic", ws.path("dyn.icc")};
             return Expected{1, {"警告：在 " + ws.path("empty.txt") + " 中未找到有效样本\n",
                                 "错误: 没有生成动态 ICC，无法保存到 "}};
         }},
        {"-r 4: the intent is named before the failure",
         [](const Workspace& ws, std::vector<std::string>& args) {
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_RGB, {1, 2, 3}));
             // Intent 4 is named on standard error before the destination transform fails.
             args = {"-r", "4"};
             return Expected{1, {"不支持的渲染意图: 4\n", "创建转换时出错: 创建目标 ICC 转换失败: ",
                                 "错误: 创建目标 ICC 转换失败: "}};
         }},
        {"-r -1 as the user wrote it",
         [](const Workspace& ws, std::vector<std::string>& args) {
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_SEPARATED, {1, 2, 3, 4}));
             // The message quotes -1 exactly as given. With -m present, the failure comes from the
             // first-step transform.
             args = {"-s", ws.cmyk, "-m", ws.cmyk, "-r", "-1"};
             return Expected{1, {"不支持的渲染意图: -1\n", "错误: 创建第一步转换失败\n"}};
         }},
        {"-n without -m: warned and ignored",
         [](const Workspace& ws, std::vector<std::string>& args) {
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_RGB, {10, 100, 200}));
             // -n matters only with -m, so the result is the default sRGB chain.
             args = {"-n", ws.cmyk};
             ProfilePtr srgb(cmsCreate_sRGBProfile());
             Expected e{0, {"警告: 未指定 -m，忽略 -n 指定的第二步源 ICC: " + ws.cmyk + "\n"}};
             e.first = convertOne(srgb.get(), srgb.get(), {10, 100, 200}, 8);
             return e;
         }},
        {"XYZ last destination is refused",
         [](const Workspace& ws, std::vector<std::string>& args) {
             writeTiff(ws.path("in.tif"), uniform(8, 6, 8, PHOTOMETRIC_RGB, {10, 100, 200}));
             // The preview cannot be XYZ, so a last destination that outputs XYZ is refused.
             saveProfile(ProfilePtr(cmsCreateXYZProfile()).get(), ws.path("xyz.icc"));
             args = {"-d", ws.path("xyz.icc")};
             return Expected{1, {"错误: 最后一个目标 ICC " + ws.path("xyz.icc") +
                                 " 输出 XYZ，预览不支持 XYZ；请以 Lab 或设备 ICC 结尾\n"}};
         }},
        {"a damaged row: preview written, and said to be incomplete",
         [](const Workspace& ws, std::vector<std::string>&) {
             // 40 x 30 RGB, deflate, one row per strip, so damaging one strip breaks exactly one
             // row.
             writeTiff(ws.path("in.tif"), uniform(40, 30, 8, PHOTOMETRIC_RGB, {10, 100, 200}),
                       TiffOptions{{}, COMPRESSION_ADOBE_DEFLATE, 1});
             damageRow10(ws.path("in.tif"));
             ProfilePtr srgb(cmsCreate_sRGBProfile());
             // The run still succeeds and reports the bad row. Pixel (0, 0) comes from row 0, so
             // it is unaffected.
             Expected e{0, {"读取第 10 行失败\n", "警告: 1 行读取失败，预览不完整\n"}, {"转换成功完成！\n"}};
             e.first = convertOne(srgb.get(), srgb.get(), {10, 100, 200}, 8);
             return e;
         }},
        {"a damaged row with --strict: failure, nothing written",
         [](const Workspace& ws, std::vector<std::string>& args) {
             writeTiff(ws.path("in.tif"), uniform(40, 30, 8, PHOTOMETRIC_RGB, {10, 100, 200}),
                       TiffOptions{{}, COMPRESSION_ADOBE_DEFLATE, 1});
             damageRow10(ws.path("in.tif"));
             // With --strict an incomplete preview is an error and no file is written.
             args = {"--strict"};
             return Expected{1, {"读取第 10 行失败\n", "错误: 读取第 10 行失败，--strict 时不写出不完整的预览\n"}};
         }},
        {"--strict on a sound file changes nothing",
         [](const Workspace& ws, std::vector<std::string>& args) {
             writeTiff(ws.path("in.tif"), uniform(40, 30, 8, PHOTOMETRIC_RGB, {10, 100, 200}),
                       TiffOptions{{}, COMPRESSION_ADOBE_DEFLATE, 1});
             args = {"--strict"};
             ProfilePtr srgb(cmsCreate_sRGBProfile());
             Expected e;
             e.first = convertOne(srgb.get(), srgb.get(), {10, 100, 200}, 8);
             return e;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        std::vector<std::string> extra;
        // prepare runs first, because it writes the input and fills the extra arguments.
        const Expected e = c.prepare(ws, extra);
        const std::string out = ws.path("out.tif");
        // The case's arguments always follow -i and -o.
        std::vector<std::string> args = {"-i", ws.path("in.tif"), "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::vector<std::string> before = ws.dir.entries();
        const RunResult r = run(args);
        EXPECT_EQ(r.status, e.status) << r.err;
        EXPECT_TRUE(containsInOrder(r.err, e.err));
        EXPECT_TRUE(containsInOrder(r.out, e.out));
        if (e.status != 0) {
            // A failed run must leave the workspace exactly as it found it, with no partial
            // output.
            EXPECT_EQ(ws.dir.entries(), before) << "a failed run leaves no file";
            continue;
        }
        const Image preview = readTiff(out);
        EXPECT_EQ(preview.extraSamples, e.extraKinds);
        // ASSERT stops the case here when the sample counts differ, so e.first[s] below is never
        // read out of range.
        ASSERT_EQ(preview.samples, e.first.size());
        for (uint16_t s = 0; s < preview.samples; ++s) {
            const uint32_t got = preview.at(0, 0, s);
            // The difference is taken in the right order so that unsigned subtraction cannot wrap.
            EXPECT_LE(got > e.first[s] ? got - e.first[s] : e.first[s] - got, e.tolerance)
                << "sample " << s << ": " << got << " expected " << e.first[s];
        }
    }
}

// The same colour stored as CIELab and as ICCLab gives the same preview.
TEST(InputOutcomes, CieLabAndIccLabOfOneColourAgree) {
    Workspace ws;
    Image iccLab = noiseImage(50, 40, 3, 8, 5);
    iccLab.photometric = PHOTOMETRIC_ICCLAB;
    Image cieLab = iccLab;
    cieLab.photometric = PHOTOMETRIC_CIELAB;
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 50; ++x)
            for (uint16_t s = 1; s < 3; ++s) cieLab.set(x, y, s, iccLab.at(x, y, s) ^ 0x80);
    writeTiff(ws.path("icc.tif"), iccLab);
    writeTiff(ws.path("cie.tif"), cieLab);
    ASSERT_EQ(run({"-i", ws.path("icc.tif"), "-o", ws.path("a.tif")}).status, 0);
    ASSERT_EQ(run({"-i", ws.path("cie.tif"), "-o", ws.path("b.tif")}).status, 0);
    // The two previews must be identical byte for byte, not merely close.
    EXPECT_TRUE(readTiff(ws.path("a.tif")).data == readTiff(ws.path("b.tif")).data);
}

}  // namespace
