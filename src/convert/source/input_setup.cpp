// The input's part of a run's set-up: what the input TIFF is (geometry,
// Photometric policy and refusals, extra channels and their names, the tags
// carried over).
#include "input.h"

#include <algorithm>
#include <cmath>

#include "../../common/error.h"
#include "../../common/input_file.h"
#include "../../common/messages.h"
#include "../../imaging/row_reader.h"
#include "../../imaging/sample_widening.h"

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

// Every extra channel is carried in each preview pixel: a few kilobytes
// declaring a thousand would write a preview of a gigabyte. They are the
// samples beyond the colour ones the Photometric names (gray 1; RGB, YCbCr
// and Lab 3; separated and without a Photometric 4).
void refuseManyExtraChannels(const Input& in) {
    constexpr uint32_t kMostExtraChannels = 64;
    uint32_t colour = 4;
    if (in.hasPhotometric && (in.photometric == PHOTOMETRIC_MINISBLACK || in.photometric == PHOTOMETRIC_MINISWHITE)) {
        colour = 1;
    } else if (in.hasPhotometric && in.photometric != PHOTOMETRIC_SEPARATED) {
        colour = 3;
    }
    const uint32_t extra = in.samplesPerPixel > colour ? in.samplesPerPixel - colour : 0;
    if (extra > kMostExtraChannels) {
        throw TiffproofError(concat("输入 TIFF 的额外通道过多: ", extra, " 个 (最多 ", kMostExtraChannels, " 个)"));
    }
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
    refuseManyExtraChannels(in);
    if (in.bitsPerSample != 8 && in.bitsPerSample != 16) {
        throw TiffproofError(concat("不支持的位深度: ", in.bitsPerSample, " 位 (仅支持 8 位和 16 位)"));
    }
    choosePreviewSize(previewSize, in);
    readPreviewTags(tif, in);
    return in;
}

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

TiffPtr openInput(const std::string& path) {
    // "m": no memory mapping. A mapped input counts every page touched in the
    // resident size, so memory would grow with the input instead of the preview.
    TiffPtr tif = openTiffInput(path, "rm");
    if (!tif) throw TiffproofError("无法打开输入 TIFF: " + path);
    return tif;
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
    }
    // Premultiplied colour is taken back to plain colour before the chain;
    // the first associated alpha channel is the one it was multiplied by.
    for (size_t e = 0; e < x.count && x.associatedAlpha < 0; ++e) {
        if (x.kinds[e] == ExtraKind::AssociatedAlpha) x.associatedAlpha = static_cast<int32_t>(e);
    }
    // InkNames names the channels; the Photoshop resources name the spot
    // channels it leaves unnamed, in order, and say which are masks.
    const PhotoshopChannels& file = input.photoshop;
    x.isMask.assign(x.count, false);
    size_t spot = 0;
    for (size_t e = 0; e < x.count; ++e) {
        const size_t sample = sourceChannels + e;
        if (sample < input.inkNames.size()) x.names[e] = input.inkNames[sample];
        if (x.kinds[e] != ExtraKind::Spot) continue;
        if (x.names[e].empty() && spot < file.names.size()) x.names[e] = file.names[spot];
        x.isMask[e] = spot < file.displays.size() && file.displays[spot].kind != ChannelDisplay::Spot;
        ++spot;
    }
    return x;
}

std::string ExtraChannels::label(uint16_t e) const {
    if (!names[e].empty()) return names[e];
    size_t spot = 0;
    for (uint16_t i = 0; i <= e; ++i) spot += kinds[i] == ExtraKind::Spot ? 1 : 0;
    return concat("专色 ", spot);
}

}  // namespace tiffproof
