/*
 * Tests the PNG output of the program by running it, decoding each PNG with libpng, and checking
 * the result against the TIFF preview made from the same arguments. readPng opens the file and
 * builds a read handle; readPngInto does all the libpng work behind one setjmp and fills a Png
 * with the geometry, the samples and any iCCP bytes. sampleAt reads one 8- or 16-bit sample from
 * that buffer. description names an embedded profile through Little CMS. The tests cover
 * associated alpha, colour and alpha channels, profiles that libpng rejects as they stand, refused
 * outputs, and failed writes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>

#include "common/handles.h"
#include "fixtures.h"

using namespace fixtures;

namespace {

struct Png {
    uint32_t width = 0, height = 0;
    // colourType stays -1 until a file has been read, so an unread Png never matches a real PNG
    // colour type.
    int bitDepth = 0, colourType = -1, channels = 0;
    std::vector<uint8_t> data;  // 16-bit samples in machine order
    std::vector<uint8_t> icc;   // the iCCP profile, empty when absent
};

// Everything libpng calls may jump here on error; nothing in this frame
// needs a destructor.
bool readPngInto(png_structp png, png_infop info, std::FILE* file, Png& out, std::vector<png_bytep>& rows) {
    // After a libpng error, control comes back here and returns false with out only partly filled;
    // readPng turns that into an exception.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.colourType = png_get_color_type(png, info);
    out.channels = png_get_channels(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile bytes belong to the info struct, so they are copied before the handle is
    // released.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) out.icc.assign(profile, profile + length);
    const uint16_t one = 1;
    // Testing the first byte of a 16-bit 1 detects a little-endian host. PNG stores samples
    // big-endian, so the swap turns bytes 12 34 into 34 12 and sampleAt's memcpy yields 0x1234.
    if (out.bitDepth == 16 && *reinterpret_cast<const uint8_t*>(&one) == 1) png_set_swap(png);
    // Transformations must be set before this call, and rows read only after it, so that the row
    // size reflects them.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    out.data.resize(rowBytes * out.height);
    // The row pointers live in the caller's vector because a longjmp out of this frame would skip
    // a local vector's destructor.
    rows.resize(out.height);
    // Rows are contiguous: a 150-pixel RGB 16-bit row is 150 * 3 * 2 = 900 bytes, so row y starts
    // at y * 900.
    for (uint32_t y = 0; y < out.height; ++y) rows[y] = &out.data[y * rowBytes];
    png_read_image(png, rows.data());
    // Reading to the end also checks the chunks after the image data, so a damaged tail fails the
    // read.
    png_read_end(png, nullptr);
    return true;
}

Png readPng(const std::string& path) {
    Png out;
    tiffproof::FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open " + path);
    tiffproof::PngPtr png(new tiffproof::PngHandle);
    png->writing = false;
    // No error callbacks are passed, so libpng's default handler reports errors by jumping to the
    // setjmp in readPngInto.
    png->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png->info = png_create_info_struct(png->png);
    std::vector<png_bytep> rows;
    if (!readPngInto(png->png, png->info, file.get(), out, rows)) throw std::runtime_error("bad PNG " + path);
    return out;
}

// index counts samples, not bytes. Any depth other than 8 is read as two bytes in machine order,
// which relies on the swap in readPngInto.
uint32_t sampleAt(const std::vector<uint8_t>& data, int bits, size_t index) {
    if (bits == 8) return data[index];
    uint16_t v;
    std::memcpy(&v, &data[index * 2], 2);
    return v;
}

// Returns the English description, at most 255 characters because the buffer is zeroed and
// bounded, or "(not a profile)" when Little CMS cannot parse the bytes.
std::string description(const std::vector<uint8_t>& icc) {
    tiffproof::ProfilePtr p(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!p) return "(not a profile)";
    char text[256] = {};
    cmsGetProfileInfoASCII(p.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    return text;
}

// Premultiplied (associated) alpha: 50 % magenta stored as 128, 0, 128 over
// alpha 128. The chain sees the plain colour: the PNG shows full magenta at
// half alpha, the TIFF, which declares associated alpha, the colour
// multiplied again.
TEST(PngOutput, AssociatedAlphaIsPlainInPngAndPremultipliedInTiff) {
    Workspace ws;
    Image img = makeImage(4, 4, 4, 8);
    img.photometric = PHOTOMETRIC_RGB;
    img.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            // Red, blue and alpha are set to 128 and green (sample 1) to 0, giving magenta
            // premultiplied at half alpha.
            for (uint16_t s = 0; s < 4; ++s) img.set(x, y, s, s == 1 ? 0 : 128);
        }
    }
    writeTiff(ws.path("in.tif"), img);
    for (const char* name : {"out.png", "out.tif"}) {
        SCOPED_TRACE(name);
        const RunResult r = run({"-i", ws.path("in.tif"), "-o", ws.path(name), "--size", "4"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The first pixel of each file, all four samples.
    auto pngPixel = [&ws](const char* name) {
        const Png p = readPng(ws.path(name));
        EXPECT_EQ(p.channels, 4);
        std::vector<uint32_t> v;
        for (size_t s = 0; s < 4; ++s) v.push_back(sampleAt(p.data, 8, s));
        return v;
    };
    auto tiffPixel = [&ws](const char* name) {
        const Image t = readTiff(ws.path(name));
        std::vector<uint32_t> v;
        for (uint16_t s = 0; s < 4; ++s) v.push_back(t.at(0, 0, s));
        return v;
    };
    // Un-premultiplying gives 128 * 255 / 128 = 255 for red and blue, with alpha unchanged.
    EXPECT_EQ(pngPixel("out.png"), std::vector<uint32_t>({255, 0, 255, 128}));
    EXPECT_EQ(tiffPixel("out.tif"), std::vector<uint32_t>({128, 0, 128, 128}));

    // White beside full transparency, averaged into one pixel: the
    // transparent half adds no colour (no dark fringe), only transparency.
    Image edge = makeImage(2, 2, 4, 8);
    edge.photometric = PHOTOMETRIC_RGB;
    edge.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint16_t s = 0; s < 4; ++s) edge.set(0, y, s, 255);
    }
    writeTiff(ws.path("edge.tif"), edge);
    for (const char* name : {"edge.png", "edge.out.tif"}) {
        // Scaling to one pixel with area resampling averages the 2 x 2 block, half of it white and
        // half transparent.
        const RunResult r = run({"-i", ws.path("edge.tif"), "-o", ws.path(name), "--size", "1", "--resample", "area"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The premultiplied averages are about 128 for colour and 128 for alpha, and dividing out the
    // alpha gives full white at half alpha.
    EXPECT_EQ(pngPixel("edge.png"), std::vector<uint32_t>({255, 255, 255, 128}));
    EXPECT_EQ(tiffPixel("edge.out.tif"), std::vector<uint32_t>({128, 128, 128, 128}));
}

// A PNG preview holds the TIFF preview's colour channels, and its alpha when
// the input declares exactly one; the profile of the output colour space
// travels as iCCP.
TEST(PngOutput, HoldsTheColourOfTheTiffPreview) {
    Workspace ws;
    struct Case {
        const char* name;
        uint16_t samples, bits;
        std::vector<uint16_t> extraKinds;  // ExtraSamples of the input; empty: unspecified
        std::vector<std::string> options;  // @name placeholders
        const char* outName;
        int colourType;
        int alphaSample;      // TIFF preview sample that becomes the alpha, -1 none
        std::string profile;  // expected iCCP: a profile path, or "sRGB built-in"
        std::string warning;  // expected on standard error, "" for nothing
    } cases[] = {
        {"gray", 1, 8, {}, {"-d", "@gray"}, "out.png", PNG_COLOR_TYPE_GRAY, -1, ws.gray, ""},
        {"rgb", 3, 8, {}, {}, "out.png", PNG_COLOR_TYPE_RGB, -1, "sRGB built-in", ""},
        {"rgb + alpha",
         4,
         8,
         {EXTRASAMPLE_UNASSALPHA},
         {"-s", "@srgb"},
         "out.png",
         PNG_COLOR_TYPE_RGB_ALPHA,
         3,
         "sRGB built-in",
         ""},
        {"rgb 16 bit, upper-case name", 3, 16, {}, {"-d", "@srgb"}, "OUT.PNG", PNG_COLOR_TYPE_RGB, -1, ws.srgb, ""},
        {"gray + associated alpha 16 bit",
         2,
         16,
         {EXTRASAMPLE_ASSOCALPHA},
         {"-d", "@gray"},
         "out.png",
         PNG_COLOR_TYPE_GRAY_ALPHA,
         1,
         ws.gray,
         ""},
        {"cmyk + 2 spots: spots left out",
         6,
         8,
         {},
         {"-s", "@cmyk"},
         "out.png",
         PNG_COLOR_TYPE_RGB,
         -1,
         "sRGB built-in",
         "警告: PNG 无法保存专色通道，已略去 2 个额外通道\n"},
        {"two alphas: neither kept",
         5,
         8,
         {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA},
         {"-s", "@srgb"},
         "out.png",
         PNG_COLOR_TYPE_RGB,
         -1,
         "sRGB built-in",
         "警告: PNG 无法保存专色通道，已略去 2 个额外通道\n"},
        {"cmyk + 2 spots 16 bit, area",
         6,
         16,
         {},
         {"-s", "@cmyk", "--resample", "area"},
         "out.png",
         PNG_COLOR_TYPE_RGB,
         -1,
         "sRGB built-in",
         "警告: PNG 无法保存专色通道，已略去 2 个额外通道\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed differs per case: 4 samples at 8 bits gives 4 * 11 + 8 = 52.
        Image img = noiseImage(150, 90, c.samples, c.bits, c.samples * 11 + c.bits);
        if (!c.extraKinds.empty()) {
            // Colour channels are the samples less the extras. "two alphas" has 5 - 2 = 3 and so
            // is RGB, while "gray + associated alpha" has 2 - 1 = 1 and so is MinIsBlack.
            img.photometric = c.samples - c.extraKinds.size() == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
            img.extraSamples = c.extraKinds;
        }
        const std::string in = ws.path("in.tif"), png = ws.path(c.outName), tif = ws.path("out.tif");
        writeTiff(in, img);
        std::vector<std::string> args = {"-i", in, "--size", "200"};
        for (const std::string& o : c.options) args.push_back(ws.expand(o));
        // Both runs share every option, so the PNG and the TIFF preview can be compared pixel for
        // pixel.
        std::vector<std::string> pngArgs = args, tifArgs = args;
        pngArgs.insert(pngArgs.end(), {"-o", png});
        tifArgs.insert(tifArgs.end(), {"-o", tif});
        const RunResult r = run(pngArgs);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.warning);
        ASSERT_EQ(run(tifArgs).status, 0);

        const Png p = readPng(png);
        const Image t = readTiff(tif);
        ASSERT_EQ(p.width, t.width);
        ASSERT_EQ(p.height, t.height);
        EXPECT_EQ(p.bitDepth, c.bits);
        EXPECT_EQ(p.colourType, c.colourType);
        // PNG_COLOR_MASK_COLOR is set for RGB and RGB_ALPHA and clear for the gray types.
        const int colour = (c.colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
        ASSERT_EQ(p.channels, colour + (c.alphaSample >= 0 ? 1 : 0));
        // The TIFF holds colour multiplied by its associated alpha, the PNG
        // plain colour.
        int premultipliedBy = -1;
        // Finds the first associated alpha among the extras. Its TIFF sample is colour + e: gray
        // with associated alpha uses sample 1, while "two alphas" uses sample 4 even though the
        // PNG keeps no alpha.
        for (size_t e = 0; e < c.extraKinds.size() && premultipliedBy < 0; ++e) {
            if (c.extraKinds[e] == EXTRASAMPLE_ASSOCALPHA) premultipliedBy = colour + static_cast<int>(e);
        }
        const uint32_t full = c.bits == 8 ? 255 : 65535;
        size_t differing = 0;
        for (uint32_t y = 0; y < t.height; ++y) {
            for (uint32_t x = 0; x < t.width; ++x) {
                // PNG rows carry no padding, so a pixel's first sample is simply (y * width + x) *
                // channels.
                const size_t at = (static_cast<size_t>(y) * p.width + x) * p.channels;
                for (int k = 0; k < colour; ++k) {
                    uint32_t v = sampleAt(p.data, c.bits, at + k);
                    if (premultipliedBy >= 0) {
                        // The PNG's plain colour is premultiplied with rounding to match the TIFF:
                        // at 8 bits, v = 255 and alpha 128 give (32640 + 127) / 255 = 128.
                        v = (v * t.at(x, y, static_cast<uint16_t>(premultipliedBy)) + full / 2) / full;
                    }
                    differing += v != t.at(x, y, static_cast<uint16_t>(k));
                }
                if (c.alphaSample >= 0) {
                    // Alpha is compared as stored, because neither file premultiplies it.
                    differing +=
                        sampleAt(p.data, c.bits, at + colour) != t.at(x, y, static_cast<uint16_t>(c.alphaSample));
                }
            }
        }
        EXPECT_EQ(differing, 0u);
        ASSERT_FALSE(p.icc.empty()) << "no iCCP";
        if (c.profile == "sRGB built-in") {
            EXPECT_EQ(description(p.icc), "sRGB built-in");
        } else {
            EXPECT_TRUE(p.icc == readFile(c.profile)) << "iCCP is not " << c.profile;
        }
        // Each case reuses the workspace, so its PNG is deleted before the next case runs.
        std::remove(png.c_str());
    }
}

// Little CMS reads these profiles but libpng refuses them as they stand
// (bytes after the declared length, a header intent outside 0-3): the PNG
// still gets an iCCP, a mended copy, and the pixels of the sound profile.
TEST(PngOutput, EmbedsAProfileLibpngRefusesAsItStands) {
    Workspace ws;
    const std::string in = ws.path("in.tif");
    writeTiff(in, noiseImage(120, 80, 3, 8, 5));
    const std::vector<uint8_t> sound = readFile(ws.srgb);
    // An ICC header is 128 bytes followed by a 4-byte tag count, so a longer file has both. Byte
    // 67 is the low byte of the header's big-endian rendering-intent field, so writing 7 there
    // sets an intent outside 0-3.
    ASSERT_GT(sound.size(), 132u);
    const std::string reference = ws.path("reference.png");
    // The reference PNG is made with the unmodified profile; each damaged copy must give the same
    // pixels.
    ASSERT_EQ(run({"-i", in, "-o", reference, "-d", ws.srgb}).status, 0);
    const Png expected = readPng(reference);

    std::vector<uint8_t> padded = sound, intent7 = sound;
    // The bytes are appended after the size that the header declares.
    padded.insert(padded.end(), {'t', 'r', 'a', 'i', 'l', 'i', 'n', 'g'});
    intent7[67] = 7;
    const struct {
        const char* name;
        std::vector<uint8_t> icc;
    } cases[] = {{"trailing bytes", padded}, {"header intent 7", intent7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profile = ws.path("odd.icc"), out = ws.path("out.png");
        writeFile(profile, std::string(c.icc.begin(), c.icc.end()));
        const RunResult r = run({"-i", in, "-o", out, "-d", profile});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Png p = readPng(out);
        // Equal samples show that the mended profile converts exactly as the sound one does.
        EXPECT_TRUE(p.data == expected.data) << "pixels differ from the sound profile's";
        ASSERT_FALSE(p.icc.empty()) << "no iCCP";
        tiffproof::ProfilePtr opened(cmsOpenProfileFromMem(p.icc.data(), static_cast<cmsUInt32Number>(p.icc.size())));
        EXPECT_TRUE(opened) << "Little CMS cannot open the iCCP";
        std::remove(out.c_str());
    }
}

TEST(PngOutput, RefusesWhatAPngCannotHoldAndWritesNothing) {
    Workspace ws;
    const std::string in = ws.path("in.tif");
    writeTiff(in, noiseImage(60, 40, 4, 8, 3));
    // The directory listing taken before the runs lets each case prove that no output or temporary
    // file was created.
    const std::vector<std::string> before = ws.dir.entries();
    struct Case {
        std::vector<std::string> options;
        std::string out;
        std::string errTail;
    } cases[] = {
        {{"-s", ws.cmyk, "-d", ws.cmyk}, ws.path("out.png"), "错误: PNG 只能保存灰度或 RGB 预览\n"},
        {{"-s", ws.cmyk, "-d", ws.cmykLink}, ws.path("out.png"), "错误: PNG 只能保存灰度或 RGB 预览\n"},
        {{"-s", ws.cmyk, "-d", ws.lab}, ws.path("out.png"), "错误: PNG 只能保存灰度或 RGB 预览\n"},
        {{"-s", ws.cmyk},
         ws.path("no-such-folder/out.png"),
         "错误: 无法创建输出 PNG: " + ws.path("no-such-folder/out.png") + " (No such file or directory)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errTail);
        std::vector<std::string> args = {"-i", in, "-o", c.out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        // Checked first so that the tail length subtracted below cannot exceed the output.
        ASSERT_GE(r.err.size(), c.errTail.size());
        // Only the tail is compared, because other lines may come before the final error.
        EXPECT_EQ(r.err.substr(r.err.size() - c.errTail.size()), c.errTail) << r.err;
        EXPECT_EQ(ws.dir.entries(), before);
    }
}

// Runs the real binary with a file-size limit, as a full disk would behave.
TEST(PngOutput, AFailedWriteFailsTheRunAndKeepsTheOldFile) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.png");
    writeTiff(in, noiseImage(300, 200, 3, 8, 2));
    // An existing output with known contents lets the test show that a failed write leaves it
    // untouched.
    writeFile(out, "old");
    const std::vector<std::string> before = ws.dir.entries();
    const RunResult r = runChild(TIFFPROOF_BINARY, {"-i", in, "-o", out}, 120, 0, {}, 200000);
    EXPECT_EQ(r.status, 1);
    const std::string& err = r.err;
    // The progress line about writing must appear, showing the failure came during the write and
    // not before it.
    EXPECT_NE(err.find("写入第 "), std::string::npos) << err;
    const std::string tail = "错误: 写入输出 PNG 失败\n";
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    EXPECT_EQ(readFile(out), std::vector<uint8_t>({'o', 'l', 'd'}));
    // Comparing entries catches any temporary file the failed write left next to the output.
    EXPECT_EQ(ws.dir.entries(), before) << "a temporary file was left behind";
}

}  // namespace
