// Set-up, first part: what the input TIFF is (geometry, Photometric policy
// and refusals, extra channels and their names, the tags carried over).
#include "input.h"

#include "../run/color_converter.h"

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "../../common/atomic_file.h"
#include "../../common/builtin_profiles.h"
#include "../../common/engine_log.h"
#include "../../common/messages.h"
#include "../../common/output_target.h"
#include "../../common/printable.h"
#include "../../imaging/interpolation.h"
#include "../../imaging/photoshop_resources.h"
#include "../../imaging/row_reader.h"
#include "../../imaging/sample_widening.h"
#include "../../output/output_profile.h"
#include "../../output/png_writer.h"
#include "../../output/tiff_writer.h"
#include "../../profiles/dynamic_icc.h"
#include "../../profiles/profile_report.h"
#include "../evaluator/chain_evaluator.h"
#include "default_sources.h"
#include "../stages/gamut_check.h"
#include "../chain/profile_text.h"
#include "../chain/spot_overprint.h"
#include "../stages/warning_overlay.h"

namespace tiffproof {

namespace {

// Layouts whose samples are not colour values this pipeline can take: each
// would otherwise give a plausible-looking wrong preview.
void refuseUnreadableInput(TIFF* tif, Input& in) {
    in.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &in.photometric) != 0;
    const bool hasPhotometric = in.hasPhotometric;
    const uint16_t photometric = in.photometric;
    uint16_t compression = COMPRESSION_NONE, sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    // LogLuv holds high-dynamic-range colour that libtiff decodes only to
    // float XYZ or to its own encodings, none of which a profile describes.
    if ((hasPhotometric && (photometric == PHOTOMETRIC_LOGLUV || photometric == PHOTOMETRIC_LOGL)) ||
        compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24) {
        throw TiffproofError("不支持 LogLuv (SGILOG) 高动态范围图像，请先转换为 RGB");
    }
    // libtiff turns only JPEG-compressed YCbCr into RGB; other YCbCr would be
    // read as subsampled raw values.
    if (hasPhotometric && photometric == PHOTOMETRIC_YCBCR && compression != COMPRESSION_JPEG) {
        throw TiffproofError("不支持非 JPEG 压缩的 YCbCr 图像，请先转换为 RGB");
    }
    if (sampleFormat == SAMPLEFORMAT_INT) throw TiffproofError("不支持有符号整数样本 (SampleFormat 2)");
    if (sampleFormat == SAMPLEFORMAT_IEEEFP) throw TiffproofError("不支持浮点样本 (SampleFormat 3)");
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID) {
        throw TiffproofError(concat("不支持的样本格式 (SampleFormat ", sampleFormat, ")"));
    }
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && kinds) in.extraSamples.assign(kinds, kinds + count);
}

// Palette indices and gray of fewer than 8 bits: the reader widens them.
void widenSamples(TIFF* tif, Input& in) {
    const std::optional<SampleWidening> widening = SampleWidening::of(tif);
    if (!widening) return;
    if (widening->samples() == 3) {
        say("输入为 ", in.bitsPerSample, " 位调色板图像，按颜色表展开为 8 位 RGB");
        in.photometric = PHOTOMETRIC_RGB;
        in.hasPhotometric = true;
    } else {
        say("输入为 ", in.bitsPerSample, " 位灰度，展开为 8 位");
    }
    in.samplesPerPixel = widening->samples();
    in.bitsPerSample = SampleWidening::kBits;
}

// Longer side size px, aspect kept; neither side below one pixel.
void choosePreviewSize(uint32_t size, Input& in) {
    auto scaled = [size](uint32_t shorter, uint32_t longer) {
        const float q = static_cast<float>(shorter) * static_cast<float>(size) / static_cast<float>(longer);
        return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(q)));
    };
    if (in.width > in.height) {
        in.outWidth = size;
        in.outHeight = scaled(in.height, in.width);
    } else {
        in.outHeight = size;
        in.outWidth = scaled(in.width, in.height);
    }
    say("计算输出尺寸: ", in.outWidth, "x", in.outHeight);
}

// Tags the preview carries over: names of the inks, orientation, the
// resolution scaled so that the preview keeps the print size, and the
// Photoshop resources that name and colour the spot channels.
void readPreviewTags(TIFF* tif, Input& in) {
    uint16_t inks = 0;
    const char* names = nullptr;
    // libtiff keeps NumberOfInks equal to the names InkNames holds.
    if (TIFFGetField(tif, TIFFTAG_INKNAMES, &names) && names && TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks)) {
        for (uint16_t i = 0; i < inks && i < in.samplesPerPixel; ++i) {
            in.inkNames.emplace_back(names);
            names += in.inkNames.back().size() + 1;
        }
    }
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &in.orientation);
    float x = 0, y = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0 &&
        std::isfinite(x) && std::isfinite(y)) {
        in.hasResolution = true;
        in.xResolution = static_cast<float>(static_cast<double>(x) * in.outWidth / in.width);
        in.yResolution = static_cast<float>(static_cast<double>(y) * in.outHeight / in.height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &in.resolutionUnit);
    }
    uint32_t size = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &size, &data) && data && size > 0) {
        in.photoshop = readPhotoshopChannels(static_cast<const uint8_t*>(data), size);
    }
}

}  // namespace

Input readInput(TIFF* tif, uint32_t previewSize, RunSummary::Input& summary) {
    Input in;
    RowReader::deliverRgb(tif);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &in.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &in.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &in.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &in.bitsPerSample);
    summary.opened = true;
    summary.width = in.width;
    summary.height = in.height;
    summary.samplesPerPixel = in.samplesPerPixel;
    summary.bitsPerSample = in.bitsPerSample;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &summary.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &summary.photometric);
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    summary.separatePlanes = planar == PLANARCONFIG_SEPARATE;
    summary.tiled = TIFFIsTiled(tif) != 0;
    say("输入 TIFF: ", in.width, "x", in.height, ", ", in.samplesPerPixel, " 通道, ", in.bitsPerSample, " 位");
    refuseUnreadableInput(tif, in);
    widenSamples(tif, in);
    if (in.bitsPerSample != 8 && in.bitsPerSample != 16) {
        throw TiffproofError(concat("不支持的位深度: ", in.bitsPerSample, " 位 (仅支持 8 位和 16 位)"));
    }
    choosePreviewSize(previewSize, in);
    readPreviewTags(tif, in);
    return in;
}

void ColorConverter::openInputTiff(const std::string& path) {
    // "m": no memory mapping. A mapped input counts every page touched in the
    // resident size, so memory would grow with the input instead of the preview.
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) throw TiffproofError("无法打开输入 TIFF: " + path);
    inputTiff.reset(tif);
    input.emplace(readInput(tif, settings.previewSize, facts->input));
}

static const char* photometricName(uint16_t p) {
    switch (p) {
        case PHOTOMETRIC_MINISWHITE:
            return "MinIsWhite";
        case PHOTOMETRIC_MINISBLACK:
            return "MinIsBlack";
        case PHOTOMETRIC_RGB:
            return "RGB";
        case PHOTOMETRIC_SEPARATED:
            return "Separated";
        case PHOTOMETRIC_YCBCR:
            return "YCbCr";
        case PHOTOMETRIC_CIELAB:
            return "CIELab";
        case PHOTOMETRIC_ICCLAB:
            return "ICCLab";
        default:
            return nullptr;
    }
}

// No -s and no embedded profile: the input's Photometric says what its
// samples are. Without it, the sample count decides as it always did.
void ColorConverter::chooseDefaultSource(Chain& draft) {
    const uint16_t p = input->hasPhotometric ? input->photometric : 0xFFFF;
    // Without a Photometric the colour samples are what the extra samples leave.
    const size_t colourSamples = input->samplesPerPixel > input->extraSamples.size()
                                     ? input->samplesPerPixel - input->extraSamples.size()
                                     : input->samplesPerPixel;
    auto useDefault = [this, &draft](DefaultKind kind) {
        const std::string& path = defaultSourcePath(settings, kind);
        if (path.empty()) return false;
        say("未找到内置 ICC，使用 ", defaultSourceOption(kind), " 指定的 ICC 作为第一步源 ICC: ", path);
        try {
            draft.srcProfile = openDefaultSource(settings, kind);
        } catch (const TiffproofError&) {
            facts->failedProfile = {"source", path};
            throw;
        }
        draft.defaultSourceFile = path;
        return true;
    };
    if (p == PHOTOMETRIC_SEPARATED || (p == 0xFFFF && colourSamples == 4)) {
        if (useDefault(DefaultKind::Cmyk)) return;
    }
    if (p == PHOTOMETRIC_SEPARATED) {
        // No built-in press profile exists; CMYK read as RGB looks like a negative.
        throw TiffproofError("输入为 CMYK (或多墨) 图像但没有内置 ICC，请用 -s 指定源 ICC");
    }
    if (p == PHOTOMETRIC_ICCLAB || p == PHOTOMETRIC_CIELAB) {
        say("未找到内置 ICC，输入为 Lab，使用内置 Lab ICC 作为第一步源 ICC");
        draft.srcProfile.reset(cmsCreateLab4Profile(nullptr));
        return;
    }
    const bool gray = p == PHOTOMETRIC_MINISBLACK || p == PHOTOMETRIC_MINISWHITE ||
                      (p != PHOTOMETRIC_RGB && p != PHOTOMETRIC_YCBCR && input->samplesPerPixel < 3);
    if (gray) {
        // MinIsWhite stores 0 as white; every gray profile takes 0 as black.
        if (useDefault(DefaultKind::Gray)) {
            draft.invertGray = p == PHOTOMETRIC_MINISWHITE;
            return;
        }
        if (p == PHOTOMETRIC_MINISWHITE) {
            say("未找到内置 ICC，使用默认灰度 ICC 作为第一步源 ICC (MinIsWhite: 0 为白)");
            draft.invertGray = true;
        } else {
            say("未找到内置 ICC，使用默认灰度 ICC 作为第一步源 ICC");
        }
        draft.srcProfile = builtInGrayProfile();
    } else {
        if ((p != 0xFFFF || colourSamples == 3) && useDefault(DefaultKind::Rgb)) return;
        say("未找到内置 ICC，使用默认 sRGB ICC 作为第一步源 ICC");
        draft.srcProfile.reset(cmsCreate_sRGBProfile());
    }
}

void ColorConverter::warnOnPhotometricMismatch(const Chain& draft) const {
    const char* name = input->hasPhotometric ? photometricName(input->photometric) : nullptr;
    if (!name) return;
    const cmsColorSpaceSignature space = cmsGetColorSpace(draft.srcProfile.get());
    bool agrees = true;
    switch (input->photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            agrees = space == cmsSigGrayData;
            break;
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_YCBCR:
            agrees = space == cmsSigRgbData;
            break;
        case PHOTOMETRIC_SEPARATED:
            agrees = isInkSpace(space);
            break;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
            agrees = space == cmsSigLabData;
            break;
        default:
            break;
    }
    if (!agrees && settings.strict) {
        // The picture would be the samples read as another colour model.
        throw TiffproofError(concat("源 ICC 的颜色空间 ", spaceName(space), " 与输入 TIFF 的 Photometric (", name,
                                    ") 不符，--strict 时不转换"));
    }
    if (!agrees) {
        warn("警告: 源 ICC 的颜色空间 ", spaceName(space), " 与输入 TIFF 的 Photometric (", name,
             ") 不符，仍按源 ICC 解读");
    }
}

// Which extra channels are alpha: the ExtraSamples tag describes the last
// samples of each pixel. Channels it does not cover count as spots.
ExtraChannels describeExtraChannels(const Input& input, uint16_t sourceChannels) {
    ExtraChannels x;
    x.count = static_cast<uint16_t>(input.samplesPerPixel - sourceChannels);
    x.kinds.assign(x.count, ExtraKind::Spot);
    x.inverted.assign(x.count, false);
    x.names.assign(x.count, std::string());
    const size_t declared = input.extraSamples.size();
    const size_t firstDeclared = declared <= input.samplesPerPixel ? input.samplesPerPixel - declared : 0;
    for (size_t e = 0; e < x.count; ++e) {
        const size_t sample = sourceChannels + e;
        if (sample >= firstDeclared && sample - firstDeclared < declared) {
            const uint16_t kind = input.extraSamples[sample - firstDeclared];
            if (kind == EXTRASAMPLE_ASSOCALPHA) x.kinds[e] = ExtraKind::AssociatedAlpha;
            if (kind == EXTRASAMPLE_UNASSALPHA) x.kinds[e] = ExtraKind::UnassociatedAlpha;
        }
        // Spot samples from the fifth on are stored as 0 = full ink.
        if (sample >= 4 && x.kinds[e] == ExtraKind::Spot) {
            x.inverted[e] = true;
            x.invertedSamples.push_back(static_cast<uint16_t>(sample));
        }
        if (sample < input.inkNames.size()) x.names[e] = input.inkNames[sample];
    }
    // Premultiplied colour is taken back to plain colour before the chain;
    // the first associated alpha channel is the one it was multiplied by.
    for (size_t e = 0; e < x.count && x.associatedAlpha < 0; ++e) {
        if (x.kinds[e] == ExtraKind::AssociatedAlpha) x.associatedAlpha = static_cast<int32_t>(e);
    }
    // The Photoshop resources name the spot channels, in order, and say
    // which are masks; the InkNames tag, when the file has one, comes first.
    const PhotoshopChannels& file = input.photoshop;
    x.isMask.assign(x.count, false);
    size_t spot = 0;
    for (size_t e = 0; e < x.count; ++e) {
        if (x.kinds[e] != ExtraKind::Spot) continue;
        if (x.names[e].empty() && spot < file.names.size()) x.names[e] = file.names[spot];
        x.isMask[e] = spot < file.displays.size() && file.displays[spot].kind != ChannelDisplay::Spot;
        ++spot;
    }
    return x;
}

}  // namespace tiffproof
