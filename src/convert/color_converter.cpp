#include "color_converter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <thread>

#include "../common/atomic_file.h"
#include "../common/builtin_profiles.h"
#include "../common/engine_log.h"
#include "../common/output_target.h"
#include "../common/messages.h"
#include "../common/printable.h"
#include "../imaging/area_resampler.h"
#include "../imaging/interpolation.h"
#include "../imaging/row_reader.h"
#include "../output/output_profile.h"
#include "../output/png_writer.h"
#include "../output/tiff_writer.h"
#include "../profiles/dynamic_icc.h"
#include "../profiles/profile_report.h"
#include "../imaging/photoshop_resources.h"
#include "band_runner.h"
#include "row_work.h"
#include "chain_evaluator.h"
#include "color_memo.h"
#include "gamut_check.h"
#include "spot_overprint.h"
#include "warning_overlay.h"

namespace tiffproof {

uint16_t profileChannels(cmsHPROFILE profile) {
    return static_cast<uint16_t>(cmsChannelsOf(cmsGetColorSpace(profile)));
}

uint16_t profileOutputChannels(cmsHPROFILE profile) {
    return static_cast<uint16_t>(cmsChannelsOf(outputColorSpace(profile)));
}

static int32_t signatureNumber(cmsColorSpaceSignature sig) {
    return static_cast<int32_t>(static_cast<uint32_t>(sig));
}

ColorConverter::ColorConverter(const Settings& settings_, RunSummary* summary)
    : preserveK100(settings_.preserveK100),
      dstIccPaths(settings_.dstIccPaths),
      intents(settings_.intents),
      settings(settings_),
      facts(summary ? summary : &ownFacts),
      inputPath(settings_.inputPath),
      outputPath(settings_.outputPath) {
    const auto setupStart = std::chrono::steady_clock::now();
    struct SetupTiming {
        RunSummary* facts;
        std::chrono::steady_clock::time_point start;
        ~SetupTiming() {
            facts->setupSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    } setupTiming{facts, setupStart};
    facts->input.path = settings.inputPath;
    facts->output.path = settings.outputPath;
    facts->resampler = settings.resample == Resample::Area ? "area" : "bilinear";
    try {
        openInputTiff(settings.inputPath);
        try {
            loadProfiles(settings.srcIccPath, settings.midIccPath, settings.secondSrcIccPath, settings.dstIccPaths,
                         settings.sampleDataPath, settings.inkLimit, settings.saveDynamicPath);
        } catch (...) {
            recordProfiles();
            throw;
        }
        recordProfiles();
        // Bilinear converts each source pixel, so it needs plain colour; the
        // area driver averages the stored (premultiplied) values and divides
        // after.
        SampleFixup::Layout layout;
        layout.samplesPerPixel = samplesPerPixel;
        layout.colourSamples = sourceChannels;
        layout.bitsPerSample = bitsPerSample;
        layout.invertedSamples = invertedSamples;
        layout.invertGray = invertGray;
        layout.signedLab = signedLab;
        if (associatedAlpha >= 0 && settings.resample != Resample::Area) {
            layout.alphaSample = sourceChannels + associatedAlpha;
        }
        fixup = SampleFixup(std::move(layout));
        K100Rule::Layout k;
        k.sourceStride = samplesPerPixel;
        k.sourceChannels = sourceChannels;
        k.outStride = outSamplesPerPixel;
        k.outChannels = finalChannels;
        k.blackChannel = blackChannelIndex;
        k.bitsPerSample = bitsPerSample;
        k.pureOnly = settings.k100PureOnly;
        k100 = K100Rule(k);
        prepareSpots();
        createTransforms(settings.blackPointCompensation);
        prepareWarnings();
        // The preview is a classic TIFF: refuse one that cannot fit in it
        // (thousands of extra channels) rather than write for hours and fail.
        if (isPngPath(outputPath)) {
            createOutputPng(outputPath);
        } else {
            const uint64_t previewBytes =
                static_cast<uint64_t>(outWidth) * outHeight * outSamplesPerPixel * (bitsPerSample / 8);
            if (previewBytes > 0xFFFFFFFFull - (1u << 20)) {
                throw TiffproofError(concat("预览过大: ", previewBytes, " 字节，超出 TIFF 文件的 4 GiB 上限"));
            }
            createOutputTiff(outputPath);
        }
        const size_t rowBytes = static_cast<size_t>(outWidth) * outSamplesPerPixel * (bitsPerSample / 8);
        if (rowBytes == 0) throw TiffproofError("缓冲区分配失败");
        rowBuffer.assign(rowBytes, 0);
        say("ColorConverter 构造完成");
    } catch (...) {
        cleanup();
        throw;
    }
}

ColorConverter::~ColorConverter() { cleanup(); }

void ColorConverter::cleanup() {
    if (cleanedUp) return;
    cleanedUp = true;
    firstEvaluator.reset();
    evaluators.clear();
    firstTransform.reset();
    for (TransformPtr& t : transforms) t.reset();
    overprint.reset();
    gamut.reset();
    overlay.reset();
    srcProfile.reset();
    midProfile.reset();
    secondSrcProfile.reset();
    for (ProfilePtr& p : dstProfiles) p.reset();
    dynamicProfile.reset();
    inputTiff.reset();
    // An unfinished preview is removed: never leave a partial file.
    writer.reset();
}

void ColorConverter::openInputTiff(const std::string& path) {
    // "m": no memory mapping. A mapped input counts every page touched in the
    // resident size, so memory would grow with the input instead of the preview.
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) throw TiffproofError("无法打开输入 TIFF: " + path);
    inputTiff.reset(tif);
    RowReader::deliverRgb(tif);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    {
        RunSummary::Input& in = facts->input;
        in.opened = true;
        in.width = width;
        in.height = height;
        in.samplesPerPixel = samplesPerPixel;
        in.bitsPerSample = bitsPerSample;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &in.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &in.photometric);
        uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        in.separatePlanes = planar == PLANARCONFIG_SEPARATE;
        in.tiled = TIFFIsTiled(tif) != 0;
    }
    say("输入 TIFF: ", width, "x", height, ", ", samplesPerPixel, " 通道, ", bitsPerSample, " 位");
    refuseUnreadableInput(tif);
    if (bitsPerSample != 8 && bitsPerSample != 16) {
        throw TiffproofError(concat("不支持的位深度: ", bitsPerSample, " 位 (仅支持 8 位和 16 位)"));
    }
    // Longer side settings.previewSize px (1000 unless asked), aspect kept;
    // neither side below one pixel.
    const uint32_t size = settings.previewSize;
    auto scaled = [size](uint32_t shorter, uint32_t longer) {
        const float q = static_cast<float>(shorter) * static_cast<float>(size) / static_cast<float>(longer);
        return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(q)));
    };
    if (width > height) {
        outWidth = size;
        outHeight = scaled(height, width);
    } else {
        outHeight = size;
        outWidth = scaled(width, height);
    }
    say("计算输出尺寸: ", outWidth, "x", outHeight);
    readPreviewTags(tif);
}

// Layouts whose samples are not colour values this pipeline can take: each
// would otherwise give a plausible-looking wrong preview.
void ColorConverter::refuseUnreadableInput(TIFF* tif) {
    hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    uint16_t compression = COMPRESSION_NONE, sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (hasPhotometric && photometric == PHOTOMETRIC_PALETTE) {
        throw TiffproofError("不支持调色板 (Palette) 图像，请先转换为 RGB");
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
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && kinds) {
        inputExtraSamples.assign(kinds, kinds + count);
    }
}

// Tags the preview carries over: names of the inks, orientation, and the
// resolution scaled so that the preview keeps the print size.
void ColorConverter::readPreviewTags(TIFF* tif) {
    uint16_t inks = 0;
    const char* names = nullptr;
    // libtiff keeps NumberOfInks equal to the names InkNames holds.
    if (TIFFGetField(tif, TIFFTAG_INKNAMES, &names) && names && TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks)) {
        for (uint16_t i = 0; i < inks && i < samplesPerPixel; ++i) {
            inputInkNames.emplace_back(names);
            names += inputInkNames.back().size() + 1;
        }
    }
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
    float x = 0, y = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0 &&
        std::isfinite(x) && std::isfinite(y)) {
        hasResolution = true;
        xResolution = static_cast<float>(static_cast<double>(x) * outWidth / width);
        yResolution = static_cast<float>(static_cast<double>(y) * outHeight / height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &resolutionUnit);
    }
}

// Writes the profile whole into a temporary file beside path, renamed over
// it only when the run has succeeded.
static std::unique_ptr<AtomicFile> saveProfile(cmsHPROFILE profile, const std::string& path) {
    const std::string failure = "无法保存动态 ICC";
    cmsUInt32Number size = 0;
    std::string bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.assign(size, '\0');
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) size = 0;
    }
    if (size == 0) throw TiffproofError(failure + ": " + path);
    auto file = std::make_unique<AtomicFile>();
    file->open(path, failure);
    file->write(bytes);
    return file;
}

static ProfilePtr openProfileFile(const std::string& path) {
    takeEngineError();
    ProfilePtr profile(cmsOpenProfileFromFile(path.c_str(), "r"));
    // Why the engine refused the file, said before the failure it leads to.
    if (!profile) {
        const std::string why = takeEngineError();
        if (!why.empty()) warn("Little CMS: ", printable(why));
    }
    return profile;
}

static const char* photometricName(uint16_t p) {
    switch (p) {
        case PHOTOMETRIC_MINISWHITE: return "MinIsWhite";
        case PHOTOMETRIC_MINISBLACK: return "MinIsBlack";
        case PHOTOMETRIC_RGB: return "RGB";
        case PHOTOMETRIC_SEPARATED: return "Separated";
        case PHOTOMETRIC_YCBCR: return "YCbCr";
        case PHOTOMETRIC_CIELAB: return "CIELab";
        case PHOTOMETRIC_ICCLAB: return "ICCLab";
        default: return nullptr;
    }
}

// A colour-space signature as its four characters, blanks dropped.
static std::string spaceName(cmsColorSpaceSignature space) {
    const auto v = static_cast<uint32_t>(space);
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((v >> shift) & 0xFF);
        if (c != ' ') name += (c >= 0x21 && c <= 0x7E) ? c : '?';
    }
    return name;
}

// Separated data holds inks: CMYK or another ink set, never RGB or gray.
static bool isInkSpace(cmsColorSpaceSignature space) {
    switch (space) {
        case cmsSigCmykData: case cmsSigCmyData:
        case cmsSigMCH2Data: case cmsSigMCH3Data: case cmsSigMCH4Data: case cmsSigMCH5Data: case cmsSigMCH6Data:
        case cmsSigMCH7Data: case cmsSigMCH8Data: case cmsSigMCH9Data: case cmsSigMCHAData: case cmsSigMCHBData:
        case cmsSigMCHCData: case cmsSigMCHDData: case cmsSigMCHEData: case cmsSigMCHFData:
        case cmsSig2colorData: case cmsSig3colorData: case cmsSig4colorData: case cmsSig5colorData:
        case cmsSig6colorData: case cmsSig7colorData: case cmsSig8colorData: case cmsSig9colorData:
        case cmsSig10colorData: case cmsSig11colorData: case cmsSig12colorData: case cmsSig13colorData:
        case cmsSig14colorData: case cmsSig15colorData:
            return true;
        default:
            return false;
    }
}

// No -s and no embedded profile: the input's Photometric says what its
// samples are. Without it, the sample count decides as it always did.
void ColorConverter::chooseDefaultSource() {
    const uint16_t p = hasPhotometric ? photometric : 0xFFFF;
    if (p == PHOTOMETRIC_SEPARATED) {
        // No built-in press profile exists; CMYK read as RGB looks like a negative.
        throw TiffproofError("输入为 CMYK (或多墨) 图像但没有内置 ICC，请用 -s 指定源 ICC");
    }
    if (p == PHOTOMETRIC_ICCLAB || p == PHOTOMETRIC_CIELAB) {
        say("未找到内置 ICC，输入为 Lab，使用内置 Lab ICC 作为第一步源 ICC");
        srcProfile.reset(cmsCreateLab4Profile(nullptr));
        return;
    }
    const bool gray = p == PHOTOMETRIC_MINISBLACK || p == PHOTOMETRIC_MINISWHITE ||
                      (p != PHOTOMETRIC_RGB && p != PHOTOMETRIC_YCBCR && samplesPerPixel < 3);
    if (gray) {
        if (p == PHOTOMETRIC_MINISWHITE) {
            say("未找到内置 ICC，使用默认灰度 ICC 作为第一步源 ICC (MinIsWhite: 0 为白)");
            invertGray = true;
        } else {
            say("未找到内置 ICC，使用默认灰度 ICC 作为第一步源 ICC");
        }
        srcProfile = builtInGrayProfile();
    } else {
        say("未找到内置 ICC，使用默认 sRGB ICC 作为第一步源 ICC");
        srcProfile.reset(cmsCreate_sRGBProfile());
    }
}

void ColorConverter::warnOnPhotometricMismatch() {
    const char* name = hasPhotometric ? photometricName(photometric) : nullptr;
    if (!name) return;
    const cmsColorSpaceSignature space = cmsGetColorSpace(srcProfile.get());
    bool agrees = true;
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_MINISBLACK: agrees = space == cmsSigGrayData; break;
        case PHOTOMETRIC_RGB: case PHOTOMETRIC_YCBCR: agrees = space == cmsSigRgbData; break;
        case PHOTOMETRIC_SEPARATED: agrees = isInkSpace(space); break;
        case PHOTOMETRIC_CIELAB: case PHOTOMETRIC_ICCLAB: agrees = space == cmsSigLabData; break;
        default: break;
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
void ColorConverter::classifyExtraChannels() {
    extraKindList.assign(extraChannels, ExtraKind::Spot);
    extraInvertedList.assign(extraChannels, false);
    extraNameList.assign(extraChannels, std::string());
    invertedSamples.clear();
    const size_t declared = inputExtraSamples.size();
    const size_t firstDeclared = declared <= samplesPerPixel ? samplesPerPixel - declared : 0;
    for (size_t e = 0; e < extraChannels; ++e) {
        const size_t sample = sourceChannels + e;
        if (sample >= firstDeclared && sample - firstDeclared < declared) {
            const uint16_t kind = inputExtraSamples[sample - firstDeclared];
            if (kind == EXTRASAMPLE_ASSOCALPHA) extraKindList[e] = ExtraKind::AssociatedAlpha;
            if (kind == EXTRASAMPLE_UNASSALPHA) extraKindList[e] = ExtraKind::UnassociatedAlpha;
        }
        // Spot samples from the fifth on are stored as 0 = full ink.
        if (sample >= 4 && extraKindList[e] == ExtraKind::Spot) {
            extraInvertedList[e] = true;
            invertedSamples.push_back(static_cast<uint16_t>(sample));
        }
        if (sample < inputInkNames.size()) extraNameList[e] = inputInkNames[sample];
    }
    // The Photoshop resources name the spot channels, in order, and say
    // which are masks; the InkNames tag, when the file has one, comes first.
    fileChannels = PhotoshopChannels();
    uint32_t size = 0;
    void* data = nullptr;
    if (TIFFGetField(inputTiff.get(), TIFFTAG_PHOTOSHOP, &size, &data) && data && size > 0) {
        fileChannels = readPhotoshopChannels(static_cast<const uint8_t*>(data), size);
    }
    // Premultiplied colour is taken back to plain colour before the chain;
    // the first associated alpha channel is the one it was multiplied by.
    associatedAlpha = -1;
    for (size_t e = 0; e < extraChannels && associatedAlpha < 0; ++e) {
        if (extraKindList[e] == ExtraKind::AssociatedAlpha) associatedAlpha = static_cast<int32_t>(e);
    }
    spotIsMask.assign(extraChannels, false);
    size_t spot = 0;
    for (size_t e = 0; e < extraChannels; ++e) {
        if (extraKindList[e] != ExtraKind::Spot) continue;
        if (extraNameList[e].empty() && spot < fileChannels.names.size()) extraNameList[e] = fileChannels.names[spot];
        spotIsMask[e] = spot < fileChannels.displays.size() &&
                        fileChannels.displays[spot].kind != ChannelDisplay::Spot;
        ++spot;
    }
}

void ColorConverter::loadProfiles(const std::string& srcPath, const std::string& midPath,
                                  const std::string& secondSrcPath, const std::vector<std::string>& dstPaths,
                                  const std::string& sampleDataPath, double inkLimit,
                                  const std::string& saveDynamicPath) {
    if (srcPath.empty()) {
        uint32_t iccSize = 0;
        void* iccData = nullptr;
        if (TIFFGetField(inputTiff.get(), TIFFTAG_ICCPROFILE, &iccSize, &iccData) && iccData && iccSize > 0) {
            say("使用输入 TIFF 的内置 ICC 作为第一步源 ICC");
            srcProfile.reset(cmsOpenProfileFromMem(iccData, iccSize));
            if (!srcProfile) throw TiffproofError("加载第一步源 ICC 失败");
            if (isDeviceLink(srcProfile.get())) {
                throw TiffproofError("输入 TIFF 的内置 ICC 是设备链接，不能作为第一步源 ICC");
            }
        } else {
            chooseDefaultSource();
        }
    } else {
        say("使用指定的第一步源 ICC: ", srcPath);
        srcProfile = openProfileFile(srcPath);
        if (srcProfile && isDeviceLink(srcProfile.get())) {
            throw TiffproofError("第一步源 ICC " + srcPath + " 是设备链接，不能描述输入的颜色；设备链接请用 -d 指定");
        }
    }
    if (!srcProfile) throw TiffproofError("加载第一步源 ICC 失败");

    sourceChannels = profileChannels(srcProfile.get());
    say("第一步源 ICC 颜色空间: ", signatureNumber(cmsGetColorSpace(srcProfile.get())), " (", sourceChannels,
        " 通道)");
    warnOnPhotometricMismatch();
    // CIELab stores a* and b* signed; the engine takes them offset by half the range.
    signedLab = hasPhotometric && photometric == PHOTOMETRIC_CIELAB &&
                cmsGetColorSpace(srcProfile.get()) == cmsSigLabData;
    // Packing takes the first sourceChannels samples of each pixel; fewer
    // samples than that would read colour from the neighbouring pixels.
    if (samplesPerPixel < sourceChannels) {
        throw TiffproofError(
            concat("输入 TIFF 通道数 (", samplesPerPixel, ") 少于第一步源 ICC 通道数 (", sourceChannels, ")"));
    }
    extraChannels = static_cast<uint16_t>(samplesPerPixel - sourceChannels);
    say("源通道数: ", sourceChannels, ", 额外通道数: ", extraChannels);
    classifyExtraChannels();

    if (!midPath.empty()) {
        midProfile = openProfileFile(midPath);
        if (!midProfile) throw TiffproofError("加载中间 ICC 失败: " + midPath);
        midChannels = profileChannels(midProfile.get());
        say("中间 ICC ", midPath, " 颜色空间: ", signatureNumber(cmsGetColorSpace(midProfile.get())), " (",
            midChannels, " 通道)");
    }
    if (!secondSrcPath.empty()) {
        secondSrcProfile = openProfileFile(secondSrcPath);
        if (!secondSrcProfile) throw TiffproofError("加载第二步源 ICC 失败: " + secondSrcPath);
        const uint16_t secondChannels = profileChannels(secondSrcProfile.get());
        say("第二步源 ICC ", secondSrcPath, " 颜色空间: ",
            signatureNumber(cmsGetColorSpace(secondSrcProfile.get())), " (", secondChannels, " 通道)");
        if (!midProfile) warn("警告: 未指定 -m，忽略 -n 指定的第二步源 ICC: ", secondSrcPath);
        // The destination chain reads the intermediate row under this profile.
        if (midProfile && secondChannels != midChannels) {
            throw TiffproofError(concat("第二步源 ICC 通道数 (", secondChannels, ") 与中间 ICC 通道数 (",
                                        midChannels, ") 不一致"));
        }
    }

    if (dstPaths.empty()) {
        dstProfiles.emplace_back(cmsCreate_sRGBProfile());
        say("未指定目标 ICC，使用默认 sRGB ICC");
    } else {
        for (const std::string& path : dstPaths) {
            ProfilePtr p = openProfileFile(path);
            if (!p) throw TiffproofError("加载目标 ICC 失败: " + path);
            dstProfiles.push_back(std::move(p));
            cmsHPROFILE d = dstProfiles.back().get();
            say("目标 ICC ", path, " 颜色空间: ", signatureNumber(cmsGetColorSpace(d)), " (", profileChannels(d),
                " 通道)", isDeviceLink(d) ? " [DeviceLink]" : "");
        }
    }

    if (outputColorSpace(dstProfiles.back().get()) == cmsSigXYZData) {
        const std::string last = dstPaths.empty() ? std::string("内置 sRGB") : dstPaths.back();
        throw TiffproofError("最后一个目标 ICC " + last + " 输出 XYZ，预览不支持 XYZ；请以 Lab 或设备 ICC 结尾");
    }
    finalChannels = profileOutputChannels(dstProfiles.back().get());
    // A TIFF holds at most 65535 samples per pixel; the sum must not wrap.
    const uint32_t outSamples = static_cast<uint32_t>(finalChannels) + extraChannels;
    if (outSamples > 65535) throw TiffproofError(concat("输出通道数过多: ", outSamples, " (TIFF 最多 65535)"));
    outSamplesPerPixel = static_cast<uint16_t>(outSamples);
    say("计算输出样本像素数: ", outSamplesPerPixel, " (目标通道数: ", finalChannels, " + 额外通道: ",
        extraChannels, ")");

    if (!sampleDataPath.empty()) {
        dynamicProfile = createDynamicICC(sampleDataPath, sourceChannels, inkLimit);
        if (dynamicProfile && !saveDynamicPath.empty()) savedDynamic = saveProfile(dynamicProfile.get(), saveDynamicPath);
    }
    // The user asked for that file: not writing it is a failure.
    if (!saveDynamicPath.empty() && !dynamicProfile) {
        throw TiffproofError("没有生成动态 ICC，无法保存到 " + saveDynamicPath + " (需用 -t 指定有效的测量样本文件)");
    }

    detectBlackChannel();
}

void ColorConverter::detectBlackChannel() {
    blackChannelIndex = -1;
    std::vector<Colorant> colorants;
    readColorantTable(dstProfiles.back().get(), colorants);
    for (size_t i = 0; i < colorants.size(); ++i) {
        const char* name = colorants[i].name.c_str();
        if (strcasecmp(name, "black") == 0 || strcasecmp(name, "k") == 0) {
            // A table longer than the channels would make K100 write no ink at all.
            if (i >= finalChannels) {
                if (preserveK100) {
                    warn("警告: 最后一个目标 ICC 的色剂表把黑色 (", name, ") 放在索引 ", i, "，但它只有 ",
                         finalChannels, " 个通道，按无黑通道处理，K100 保留将不可用");
                }
                return;
            }
            blackChannelIndex = static_cast<int32_t>(i);
            say("检测到黑通道: ", printable(name), " 在索引 ", i);
            break;
        }
    }
    if (preserveK100 && blackChannelIndex == -1 && finalChannels >= 4) {
        warn("警告: 最后一个目标 ICC 未定义黑通道，K100 保留将不可用");
    }
}

static std::string signatureText(uint32_t sig) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((sig >> shift) & 0xFF);
        if (c != ' ' && c != '\0') text += c;
    }
    return text;
}

// Every profile of the chain as far as it was loaded.
void ColorConverter::recordProfiles() {
    facts->profiles.clear();
    auto add = [this](cmsHPROFILE p, const char* role, const std::string& path, const std::string& origin) {
        if (!p) return;
        RunSummary::Profile r;
        r.role = role;
        r.path = path;
        r.origin = origin;
        char text[256] = "";
        cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
        r.description = text;
        r.colorSpace = signatureText(cmsGetColorSpace(p));
        r.deviceClass = signatureText(cmsGetDeviceClass(p));
        r.version = cmsGetProfileVersion(p);
        facts->profiles.push_back(r);
    };
    std::string srcOrigin = "file";
    if (settings.srcIccPath.empty()) {
        uint32_t size = 0;
        void* data = nullptr;
        const bool embedded = TIFFGetField(inputTiff.get(), TIFFTAG_ICCPROFILE, &size, &data) && data && size > 0;
        const cmsColorSpaceSignature space = srcProfile ? cmsGetColorSpace(srcProfile.get()) : cmsSigRgbData;
        srcOrigin = embedded                    ? "embedded"
                    : space == cmsSigGrayData ? "built-in gray"
                    : space == cmsSigLabData  ? "built-in Lab"
                                              : "built-in sRGB";
    }
    add(srcProfile.get(), "source", settings.srcIccPath, srcOrigin);
    add(midProfile.get(), "intermediate", settings.midIccPath, "file");
    add(secondSrcProfile.get(), "second source", settings.secondSrcIccPath, "file");
    add(dynamicProfile.get(), "dynamic", settings.sampleDataPath, "generated");
    for (size_t i = 0; i < dstProfiles.size(); ++i) {
        const bool named = i < settings.dstIccPaths.size();
        add(dstProfiles[i].get(), "destination", named ? settings.dstIccPaths[i] : std::string(),
            named ? "file" : "built-in sRGB");
    }
}

std::string ColorConverter::profileLabel(cmsHPROFILE profile) const {
    auto label = [](const char* role, const std::string& path) {
        return path.empty() ? std::string(role) : std::string(role) + " " + path;
    };
    for (const RunSummary::Profile& p : facts->profiles) {
        if (p.path.empty() && p.role == "source" && profile == srcProfile.get()) return "source (" + p.origin + ")";
    }
    if (profile == srcProfile.get()) return label("source", settings.srcIccPath);
    if (profile == midProfile.get()) return label("intermediate", settings.midIccPath);
    if (profile == secondSrcProfile.get()) return label("second source", settings.secondSrcIccPath);
    if (profile == dynamicProfile.get()) return label("dynamic", settings.sampleDataPath);
    for (size_t i = 0; i < dstProfiles.size(); ++i) {
        if (profile == dstProfiles[i].get()) {
            return i < settings.dstIccPaths.size() ? label("destination", settings.dstIccPaths[i])
                                                   : std::string("destination (built-in sRGB)");
        }
    }
    return "?";
}

void ColorConverter::recordStep(cmsHPROFILE from, cmsHPROFILE to, uint32_t intent, bool bpc, bool spotOverprint) {
    RunSummary::Step step;
    step.deviceLink = isDeviceLink(to);
    step.from = step.deviceLink ? profileLabel(to) : profileLabel(from);
    step.to = profileLabel(to);
    step.intent = step.deviceLink ? 0 : intent;
    step.blackPointCompensation = !step.deviceLink && bpc;
    step.spotOverprint = spotOverprint;
    facts->steps.push_back(step);
}

void ColorConverter::prepareSpots() {
    // The spot inks: the extra channels the file does not declare alpha.
    std::vector<uint16_t> spotExtras;
    for (uint16_t e = 0; e < extraChannels; ++e) {
        if (extraKindList[e] == ExtraKind::Spot) spotExtras.push_back(e);
    }
    if (!settings.showSpots) {
        // Named in the summary all the same, as the file names them.
        for (size_t i = 0; i < spotExtras.size(); ++i) {
            RunSummary::Spot spot;
            spot.channel = spotExtras[i];
            spot.name = i < fileChannels.names.size() && !fileChannels.names[i].empty() ? fileChannels.names[i]
                                                                                        : concat("专色 ", i + 1);
            const ChannelDisplay* display = i < fileChannels.displays.size() ? &fileChannels.displays[i] : nullptr;
            if (display && display->kind == ChannelDisplay::Spot) spot.solidity = display->opacity;
            facts->spots.push_back(spot);
        }
        return;
    }
    if (spotExtras.empty()) throw TiffproofError("--show-spots: 输入 TIFF 没有专色通道");
    if (settings.spotLabs.size() > spotExtras.size()) {
        throw TiffproofError(concat("--spot-lab \"", settings.spotLabText, "\": 给出 ", settings.spotLabs.size(),
                                    " 个专色颜色，但输入只有 ", spotExtras.size(), " 个专色通道"));
    }
    const PhotoshopChannels& file = fileChannels;
    for (const std::string& problem : file.problems) warn("警告: 输入的 Photoshop 图像资源损坏: ", problem);
    std::vector<std::string> warnings;
    if (settings.spotOpacities.size() > spotExtras.size()) {
        throw TiffproofError(concat("--spot-opacity \"", settings.spotOpacityText, "\": 给出 ",
                                    settings.spotOpacities.size(), " 个专色不透明度，但输入只有 ", spotExtras.size(),
                                    " 个专色通道"));
    }
    spotInks = resolveSpotInks(spotExtras, file, settings.spotLabs, srcProfile.get(), warnings, settings.spotOpacities);
    for (const std::string& w : warnings) warn(w);
    paintedExtras.clear();
    paintedFlip.clear();
    for (const SpotInk& ink : spotInks) {
        RunSummary::Spot spot;
        spot.channel = ink.extra;
        spot.name = ink.name;
        if (ink.painted) spot.lab = std::array<double, 3>{ink.lab.L, ink.lab.a, ink.lab.b};
        spot.source = ink.source;
        spot.solidity = ink.solidity;
        facts->spots.push_back(spot);
        if (ink.painted) {
            paintedExtras.push_back(ink.extra);
            // Carried spot samples are inverted from the fifth sample on;
            // coverage reads every spot as stored 0 = full ink.
            paintedFlip.push_back(!extraInvertedList[ink.extra]);
            say("专色 \"", printable(ink.name), "\": Lab ", labText(ink.lab), " (来自 ", ink.source, ")");
        } else {
            say("专色 \"", printable(ink.name), "\": 无颜色，不绘制");
        }
    }
}

void ColorConverter::prepareWarnings() {
    if (!settings.gamutWarning && settings.inkLimitWarning <= 0) return;
    if (settings.gamutWarning) {
        // The press simulation, else a last destination that is a printer.
        cmsHPROFILE press = midProfile.get();
        gamutProfileName = settings.midIccPath;
        cmsHPROFILE last = dstProfiles.back().get();
        if (!press && cmsGetDeviceClass(last) == cmsSigOutputClass) {
            press = last;
            gamutProfileName = settings.dstIccPaths.empty() ? std::string() : settings.dstIccPaths.back();
        }
        if (!press) {
            throw TiffproofError("--gamut-warning: 没有可检查的印刷 ICC (请用 -m 指定，或最后一个目标 ICC 须为输出设备 ICC)");
        }
        // A Lab, abstract or gray "press" has no gamut to check against: the
        // round trip would flag nothing or everything.
        if (cmsGetDeviceClass(press) != cmsSigOutputClass || !isInkSpace(cmsGetColorSpace(press))) {
            throw TiffproofError(concat("--gamut-warning: 印刷 ICC ", gamutProfileName,
                                        " 不是油墨的输出设备 ICC (类 ", signatureText(cmsGetDeviceClass(press)),
                                        ", 颜色空间 ", spaceName(cmsGetColorSpace(press)), ")，无法检查色域"));
        }
        facts->gamut.asked = true;
        facts->gamut.profile = gamutProfileName;
        facts->gamut.threshold = GamutCheck::kThreshold;
        // The step into the press: the first with -m, else the last.
        const size_t step = press == midProfile.get() ? 0
                                                      : (midProfile ? 1 : 0) + (dynamicProfile ? 1 : 0) +
                                                            dstProfiles.size() - 1;
        gamutIntent = step < intents.size() ? intents[step] : INTENT_RELATIVE_COLORIMETRIC;
        gamut = std::make_unique<GamutCheck>(srcProfile.get(), sourceChannels, press,
                                             static_cast<uint16_t>(bitsPerSample / 8), gamutIntent,
                                             settings.blackPointCompensation);
        gamutPress = press;
        say("色域检查: 相对于 ", gamutProfileName, " (往返色差 ΔE2000 > ", GamutCheck::kThreshold, " 视为超出)");
    }
    if (settings.inkLimitWarning > 0 && !isInkSpace(cmsGetColorSpace(srcProfile.get()))) {
        throw TiffproofError(concat("--ink-limit-warning ", settings.inkLimitWarning,
                                    ": 源 ICC 的颜色空间不是油墨 (需要 CMYK 或多色油墨)"));
    }
    facts->ink.asked = settings.inkLimitWarning > 0;
    facts->ink.limit = settings.inkLimitWarning;
    // Total ink counts the spot inks too (not alpha, not masks), each read
    // as stored 0 = full ink whatever its position.
    std::vector<WarningOverlay::SpotSample> spotSamples;
    for (uint16_t e = 0; e < extraChannels; ++e) {
        if (extraKindList[e] != ExtraKind::Spot || spotIsMask[e]) continue;
        spotSamples.push_back({static_cast<uint16_t>(sourceChannels + e), !extraInvertedList[e]});
    }
    overlay = std::make_unique<WarningOverlay>(settings.warningColor, dstProfiles.back().get(), finalChannels,
                                               bitsPerSample, settings.inkLimitWarning, sourceChannels, spotSamples);
}

// One line per warning asked for: the share of preview pixels flagged.
void ColorConverter::reportWarnings() const {
    const WarningOverlay::Tally& t = warningTally;
    if (!overlay || t.previewPixels == 0) return;
    facts->gamut.flaggedPixels = t.gamutPixels;
    facts->gamut.previewPixels = t.previewPixels;
    facts->ink.flaggedPixels = t.inkPixels;
    facts->ink.previewPixels = t.previewPixels;
    facts->ink.largest = t.largestInk;
    auto share = [&](uint64_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f%%", 100.0 * static_cast<double>(n) / t.previewPixels);
        return std::string(text);
    };
    if (gamutPress) say("色域警告: ", share(t.gamutPixels), " 的预览像素超出印刷色域");
    if (settings.inkLimitWarning > 0) {
        char largest[32];
        std::snprintf(largest, sizeof largest, "%.1f%%", t.largestInk);
        say("墨量警告: ", share(t.inkPixels), " 的预览像素总墨量超过 ", settings.inkLimitWarning,
            "%，最大总墨量 ", largest);
    }
}

void ColorConverter::createTransforms(bool blackPointCompensation) {
    takeEngineError();  // only what this step's engine calls say
    try {
        buildTransforms(blackPointCompensation);
        chooseEvaluators();
    } catch (const TiffproofError& e) {
        // The engine's own reason, when it gave one, before the fixed text.
        const std::string why = takeEngineError();
        if (!why.empty()) warn("Little CMS: ", printable(why));
        warn("创建转换时出错: ", e.what());
        throw;
    }
}

void ColorConverter::buildTransforms(bool blackPointCompensation) {
    say("开始创建转换...");
    const uint32_t bytes = bitsPerSample / 8;
    const cmsUInt32Number flags = blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    std::vector<cmsUInt32Number> supported(64);
    supported.resize(cmsGetSupportedIntents(static_cast<cmsUInt32Number>(supported.size()), supported.data(),
                                            nullptr));
    // Said before the engine refuses the transform, so the cause is plain.
    // A device link's step takes no intent: nothing to say there.
    auto intentOf = [&](size_t step, bool used = true) {
        const uint32_t intent = step < intents.size() ? intents[step] : 1u;
        if (used && std::find(supported.begin(), supported.end(), intent) == supported.end()) {
            warn("不支持的渲染意图: ", static_cast<int32_t>(intent));
        }
        return intent;
    };

    if (midProfile) {
        const uint32_t intent = intentOf(0);
        const uint32_t inFormat = pixelFormat(sourceChannels, bytes);
        const uint32_t outFormat = pixelFormat(midChannels, bytes);
        say("第一步转换格式 - 输入: ", inFormat, ", 输出: ", outFormat);
        if (dynamicProfile) {
            cmsHPROFILE sequence[2] = {srcProfile.get(), dynamicProfile.get()};
            firstTransform.reset(cmsCreateMultiprofileTransform(sequence, 2, inFormat, outFormat, intent, flags));
        } else {
            firstTransform.reset(
                cmsCreateTransform(srcProfile.get(), inFormat, midProfile.get(), outFormat, intent, flags));
        }
        if (!firstTransform) throw TiffproofError("创建第一步转换失败");
        say("第一步转换: ", sourceChannels, " 通道 -> ", midChannels, " 通道 (渲染意图: ", intent, ")");
        recordStep(srcProfile.get(), dynamicProfile ? dynamicProfile.get() : midProfile.get(), intent,
                   blackPointCompensation, false);
    }

    cmsHPROFILE current = srcProfile.get();
    if (midProfile) current = secondSrcProfile ? secondSrcProfile.get() : midProfile.get();
    uint16_t currentChannels = profileChannels(current);
    size_t step = midProfile ? 1 : 0;

    if (dynamicProfile && !midProfile) {
        const uint32_t intent = intentOf(step);
        const uint16_t dynChannels = profileChannels(dynamicProfile.get());
        const uint32_t inFormat = pixelFormat(currentChannels, bytes);
        const uint32_t outFormat = pixelFormat(dynChannels, bytes);
        say("动态 ICC 转换格式 - 输入: ", inFormat, ", 输出: ", outFormat);
        TransformPtr t(cmsCreateTransform(current, inFormat, dynamicProfile.get(), outFormat, intent, flags));
        if (!t) throw TiffproofError("创建动态 ICC 转换失败");
        transforms.push_back(std::move(t));
        transformOutChannels.push_back(dynChannels);
        say("动态 ICC 转换: ", currentChannels, " 通道 -> ", dynChannels, " 通道 (渲染意图: ", intent, ")");
        recordStep(current, dynamicProfile.get(), intent, blackPointCompensation, false);
        current = dynamicProfile.get();
        currentChannels = dynChannels;
        ++step;
    }

    std::string linkPath;  // the device link just passed, whose output the next profile may read
    for (size_t i = 0; i < dstProfiles.size(); ++i, ++step) {
        cmsHPROFILE dst = dstProfiles[i].get();
        const bool link = isDeviceLink(dst);
        const std::string path = i < dstIccPaths.size() ? dstIccPaths[i] : std::string("内置 sRGB");
        const uint16_t inCh = currentChannels;
        const uint16_t outCh = profileOutputChannels(dst);
        const uint32_t intent = intentOf(step, !link);
        if (link && inCh != profileChannels(dst)) {
            throw TiffproofError(
                concat("设备链接 ICC ", path, " 前后通道数必须一致: ", inCh, " != ", profileChannels(dst)));
        }
        // A link leaves device values with no profile of their own. A profile
        // named right after it says what they are: it reads the link's
        // output (no conversion), and the chain goes on from it. Read
        // through the link's tables instead, they would come out as PCS
        // numbers in a device file.
        if (!linkPath.empty() && !link) {
            if (cmsGetColorSpace(dst) != cmsGetPCS(current)) {
                throw TiffproofError(concat("设备链接 ICC ", linkPath, " 输出 ", spaceName(cmsGetPCS(current)),
                                            "，其后的 ICC ", path, " 的颜色空间为 ", spaceName(cmsGetColorSpace(dst)),
                                            "，无法衔接"));
            }
            if (settings.showSpots && i + 1 == dstProfiles.size()) {
                throw TiffproofError("--show-spots: 最后一步是设备链接 " + linkPath + "，无法在其连接空间叠印专色");
            }
            say("目标 ICC ", i, ": ", path, " 解读设备链接的输出");
            current = dst;
            currentChannels = profileChannels(dst);
            linkPath.clear();
            continue;
        }
        if (link && !linkPath.empty() && cmsGetColorSpace(dst) != cmsGetPCS(current)) {
            throw TiffproofError(concat("设备链接 ICC ", linkPath, " 输出 ", spaceName(cmsGetPCS(current)),
                                        "，其后的设备链接 ICC ", path, " 读取 ", spaceName(cmsGetColorSpace(dst)),
                                        "，无法衔接"));
        }
        const uint32_t inFormat = pixelFormat(inCh, bytes);
        const uint32_t outFormat = pixelFormat(outCh, bytes);
        if (settings.showSpots && i + 1 == dstProfiles.size()) {
            // Inks are overprinted in the last step's connection space, which
            // a device link does not have.
            if (link) throw TiffproofError("--show-spots: 最后一步是设备链接 " + path + "，无法在其连接空间叠印专色");
            if (!paintedExtras.empty()) {
                std::vector<cmsCIELab> labs;
                std::vector<double> opacities;
                for (const SpotInk& ink : spotInks) {
                    if (!ink.painted) continue;
                    labs.push_back(ink.lab);
                    opacities.push_back(ink.opacity / 100.0);
                }
                overprint = std::make_unique<SpotOverprint>(current, inCh, dst, outCh, intent, flags,
                                                            static_cast<uint16_t>(bytes), labs, opacities);
                say("目标 ICC 转换 ", i, ": ", inCh, " 通道 -> XYZ -> ", outCh, " 通道 (渲染意图: ", intent,
                    ", 叠印 ", labs.size(), " 个专色)");
                recordStep(current, dst, intent, blackPointCompensation, true);
                break;
            }
        }
        say("创建转换 ", i, ": 输入格式=", inFormat, ", 输出格式=", outFormat);
        TransformPtr t;
        if (link) {
            say("尝试创建 DeviceLink 转换...");
            t.reset(cmsCreateTransform(dst, inFormat, nullptr, outFormat, 0, 0));
        } else {
            say("尝试创建多通道转换...");
            t.reset(cmsCreateTransform(current, inFormat, dst, outFormat, intent, flags));
        }
        if (!t) {
            throw TiffproofError("创建目标 ICC 转换失败: " + path +
                                 " (可能由于输入/输出格式不兼容或 ICC 配置不支持直接转换)");
        }
        transforms.push_back(std::move(t));
        transformOutChannels.push_back(outCh);
        say("目标 ICC 转换 ", i, ": ", inCh, " 通道 -> ", outCh, " 通道 (渲染意图: ", intent, ")",
            link ? " [DeviceLink]" : "");
        recordStep(current, dst, intent, blackPointCompensation, false);
        current = dst;
        currentChannels = outCh;
        linkPath = link ? path : std::string();
    }
    say("转换创建完成");
}

PreviewFormat ColorConverter::previewFormat() const {
    PreviewFormat f;
    f.width = outWidth;
    f.height = outHeight;
    f.bitsPerSample = bitsPerSample;
    cmsHPROFILE last = dstProfiles.back().get();
    f.colourSpace = outputColorSpace(last);
    f.colourChannels = finalChannels;
    f.extras = extraKindList;
    f.extraNames = extraNameList;
    std::vector<Colorant> colorants;
    if (readColorantTable(last, colorants) && colorants.size() == finalChannels) {
        for (const Colorant& c : colorants) f.colourNames.push_back(c.name);
    }
    const std::vector<std::string>& paths = settings.dstIccPaths;
    f.icc = outputProfileFor(last, paths.empty() ? std::string() : paths.back()).icc;
    f.orientation = orientation;
    f.hasResolution = hasResolution;
    f.xResolution = xResolution;
    f.yResolution = yResolution;
    f.resolutionUnit = resolutionUnit;
    return f;
}

bool isPngPath(const std::string& path) {
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".png") == 0;
}

// The description tag of a profile given as bytes; empty for none.
static std::string profileDescription(const std::vector<uint8_t>& icc) {
    if (icc.empty()) return std::string();
    ProfilePtr p(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    char text[256] = "";
    if (p) cmsGetProfileInfoASCII(p.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    return text[0] ? std::string(text) : std::string("(无描述)");
}

void ColorConverter::createOutputPng(const std::string& path) {
    const PreviewFormat format = previewFormat();
    writer = std::make_unique<PngWriter>(path, format);
    const size_t dropped = PngWriter::droppedChannels(format);
    // Spots painted into the colour are shown, so only the others are lost.
    if (dropped > paintedExtras.size()) {
        warn("警告: PNG 无法保存专色通道，已略去 ", dropped - paintedExtras.size(), " 个额外通道");
    }
    say("输出 PNG 初始化: ", outWidth, "x", outHeight, ", ", format.colourChannels + format.extras.size() - dropped,
        " 通道");
    RunSummary::Output& o = facts->output;
    o.created = true;
    o.format = "png";
    o.width = outWidth;
    o.height = outHeight;
    o.samplesPerPixel = static_cast<uint16_t>(format.colourChannels + format.extras.size() - dropped);
    o.bitsPerSample = bitsPerSample;
    o.embeddedProfile = profileDescription(format.icc);
}

void ColorConverter::createOutputTiff(const std::string& path) {
    const PreviewFormat format = previewFormat();
    if (format.icc.empty()) {
        const std::vector<std::string>& paths = settings.dstIccPaths;
        say("预览不嵌入 ICC: ",
            outputProfileFor(dstProfiles.back().get(), paths.empty() ? std::string() : paths.back()).origin);
    }
    writer = std::make_unique<TiffWriter>(path, format);
    say("输出 TIFF 初始化: ", outWidth, "x", outHeight, ", ", outSamplesPerPixel, " 通道");
    RunSummary::Output& o = facts->output;
    o.created = true;
    o.format = "tiff";
    o.width = outWidth;
    o.height = outHeight;
    o.samplesPerPixel = outSamplesPerPixel;
    o.bitsPerSample = bitsPerSample;
    o.embeddedProfile = profileDescription(format.icc);
}

bool ColorConverter::readDeviceRow(uint32_t y, const std::vector<uint32_t>* columns, RowWork& work) {
    const size_t bytes = bitsPerSample / 8;
    const size_t count = columns ? columns->size() : width;
    const bool owned = y >= work.ownedFrom;
    work.quiet = !owned;
    const bool read = work.reader->readRow(y, work.input.get());
    work.quiet = false;
    if (!read) {
        if (owned) {
            report(work, concat("读取第 ", y, " 行失败"));
            if (work.output) {
                work.output->failedRows.push_back(y);
            } else {
                facts->failedReadRows.push_back(y);
            }
            ++failedRowCount;
            if (settings.strict) throw TiffproofError(concat("读取第 ", y, " 行失败，--strict 时不写出不完整的预览"));
        }
        // A row only part of which failed (a damaged tile) still gives its
        // other pixels; the lost ones are zeros, set below.
        if (work.reader->lost().empty()) return false;
    }
    const size_t inPixelBytes = static_cast<size_t>(samplesPerPixel) * bytes;
    // The reader was made with the same column list: it delivers just those.
    std::memcpy(work.gathered.data(), work.input.get(), count * inPixelBytes);
    uint8_t* px = work.gathered.data();
    fixup.apply(px, count);
    for (const auto& lost : work.reader->lost()) {
        std::memset(px + lost.first * inPixelBytes, 0, (lost.second - lost.first) * inPixelBytes);
    }
    if (overlay && settings.inkLimitWarning > 0) {
        std::fill(work.inkFlags.begin(), work.inkFlags.begin() + count, 0);
        overlay->markInk(px, count, samplesPerPixel, work.inkFlags.data(), work.tally);
    }
    if (owned) {
        ++work.rows;
        work.pixels += count;
        if (k100Active() && !settings.k100PureOnly) work.richBlackPixels += k100.richBlackCount(px, count);
    }
    return true;
}

const uint8_t* ColorConverter::convertColours(const uint8_t* pixels, size_t count, RowWork& work) {
    const size_t bytes = bitsPerSample / 8;
    const size_t inPixelBytes = static_cast<size_t>(samplesPerPixel) * bytes;
    const size_t srcPixelBytes = static_cast<size_t>(sourceChannels) * bytes;
    if (overprint) {
        // The painted inks' coverage travels with the colour, so the memo
        // tells pixels apart by both.
        const size_t packed = srcPixelBytes + paintedExtras.size() * bytes;
        for (size_t j = 0; j < count; ++j) {
            uint8_t* to = &work.source[j * packed];
            std::memcpy(to, &pixels[j * inPixelBytes], srcPixelBytes);
            for (size_t k = 0; k < paintedExtras.size(); ++k) {
                uint8_t* ink = to + srcPixelBytes + k * bytes;
                std::memcpy(ink, &pixels[j * inPixelBytes + srcPixelBytes + paintedExtras[k] * bytes], bytes);
                if (paintedFlip[k]) {
                    for (size_t b = 0; b < bytes; ++b) ink[b] = static_cast<uint8_t>(~ink[b]);
                }
            }
        }
    } else {
        for (size_t j = 0; j < count; ++j) {
            std::memcpy(&work.source[j * srcPixelBytes], &pixels[j * inPixelBytes], srcPixelBytes);
        }
    }
    if (gamutPress) {
        const uint8_t* colourOnly = work.source.data();
        if (overprint) {
            for (size_t j = 0; j < count; ++j) {
                std::memcpy(&work.gamutSource[j * srcPixelBytes], &pixels[j * inPixelBytes], srcPixelBytes);
            }
            colourOnly = work.gamutSource.data();
        }
        work.gamut->check(colourOnly, count, work.gamutFlags.data());
    }
    if (work.memo) {
        work.memo->apply(work.source.data(), count, work.colour.data(),
                         [&](const uint8_t* in, size_t n) { return runChain(in, n, work); });
        return work.colour.data();
    }
    return runChain(work.source.data(), count, work);
}

const uint8_t* ColorConverter::runChain(const uint8_t* in, size_t count, RowWork& work) {
    work.chainPixels += count;
    const auto n = static_cast<cmsUInt32Number>(count);
    const uint8_t* stage = in;
    const size_t bytes = bitsPerSample / 8;
    if (overprint) {
        const size_t colourBytes = static_cast<size_t>(sourceChannels) * bytes;
        const size_t inkBytes = paintedExtras.size() * bytes;
        for (size_t j = 0; j < count; ++j) {
            const uint8_t* from = in + j * (colourBytes + inkBytes);
            std::memcpy(&work.colourOnly[j * colourBytes], from, colourBytes);
            std::memcpy(&work.coverage[j * inkBytes], from + colourBytes, inkBytes);
        }
        stage = work.colourOnly.data();
    }
    if (firstTransform) {
        if (firstEvaluator) {
            firstEvaluator->run(stage, work.mid.data(), count);
        } else {
            cmsDoTransform(firstTransform.get(), stage, work.mid.data(), n);
        }
        stage = work.mid.data();
    }
    for (size_t i = 0; i < transforms.size(); ++i) {
        if (evaluators[i]) {
            evaluators[i]->run(stage, work.stages[i].data(), count);
        } else {
            cmsDoTransform(transforms[i].get(), stage, work.stages[i].data(), n);
        }
        stage = work.stages[i].data();
    }
    if (overprint) {
        overprint->apply(stage, work.coverage.data(), count, work.overprinted.data(), work.overprintScratch);
        stage = work.overprinted.data();
    }
    return stage;
}

void ColorConverter::chooseEvaluators() {
    evaluators.clear();
    evaluators.resize(transforms.size());
    if (settings.engineOnly) {
        say("颜色计算: Little CMS 引擎 (--engine lcms)");
        return;
    }
    // Per step in chain order: empty where the fast evaluator runs it, else
    // why the engine does.
    std::vector<std::string> engineWhy;
    auto evaluatorFor = [&](cmsHTRANSFORM t) {
        std::string why;
        auto e = ChainEvaluator::create(t, T_CHANNELS(cmsGetTransformInputFormat(t)),
                                        T_CHANNELS(cmsGetTransformOutputFormat(t)), bitsPerSample / 8, why);
        engineWhy.push_back(e ? std::string() : why);
        return e;
    };
    if (firstTransform) firstEvaluator = evaluatorFor(firstTransform.get());
    for (size_t i = 0; i < transforms.size(); ++i) evaluators[i] = evaluatorFor(transforms[i].get());
    // The overprinting step goes through XYZ in doubles: always the engine.
    if (overprint) engineWhy.emplace_back("叠印专色经 XYZ 浮点计算");
    const size_t fast = std::count(engineWhy.begin(), engineWhy.end(), std::string());
    if (fast == engineWhy.size()) {
        say("颜色计算: 快速求值器 (已与 Little CMS 逐像素核对)");
    } else if (engineWhy.size() == 1) {
        say("颜色计算: Little CMS 引擎 (快速求值器不适用: ", engineWhy[0], ")");
    } else {
        std::string steps;
        for (size_t i = 0; i < engineWhy.size(); ++i) {
            steps += concat(i ? "，" : "", "第 ", i + 1, " 步 ",
                            engineWhy[i].empty() ? std::string("快速求值器")
                                                 : "Little CMS 引擎 (" + engineWhy[i] + ")");
        }
        say("颜色计算: ", steps);
    }
}

void ColorConverter::prepareRowWork(RowWork& work, size_t readCount, size_t count,
                                    const std::vector<uint32_t>* columns, const std::vector<uint32_t>* rows) {
    const size_t bytes = bitsPerSample / 8;
    TIFF* tif = work.tiff ? work.tiff.get() : inputTiff.get();
    work.reader = std::make_unique<RowReader>(tif, width, height, samplesPerPixel, bitsPerSample, columns, rows);
    work.outRow.assign(rowBuffer.size(), 0);
    work.input.reset(new uint8_t[work.reader->outputBytes()]);
    work.gathered.assign(readCount * samplesPerPixel * bytes, 0);
    const size_t packedSamples = sourceChannels + (overprint ? paintedExtras.size() : 0);
    work.source.assign(count * packedSamples * bytes, 0);
    if (overprint) {
        work.colourOnly.assign(count * sourceChannels * bytes, 0);
        work.coverage.assign(count * paintedExtras.size() * bytes, 0);
        work.overprinted.assign(count * finalChannels * bytes, 0);
    }
    if (overlay) work.inkFlags.assign(readCount, 0);
    if (gamutPress) {
        // Workers come here at once; the profiles they share are read one
        // transform at a time. The check made at set-up serves the first.
        std::lock_guard<std::mutex> lock(gamutSetup);
        work.gamut = gamut ? std::move(gamut)
                           : std::make_unique<GamutCheck>(srcProfile.get(), sourceChannels, gamutPress,
                                                          static_cast<uint16_t>(bytes), gamutIntent,
                                                          settings.blackPointCompensation);
        work.gamutFlags.assign(count, 0);
        if (overprint) work.gamutSource.assign(count * sourceChannels * bytes, 0);
    }
    work.mid.assign(firstTransform ? count * midChannels * bytes : 0, 0);
    work.stages.clear();
    for (uint16_t ch : transformOutChannels) work.stages.emplace_back(count * ch * bytes, 0);
    const size_t sourceBytes = packedSamples * bytes;
    const size_t colourBytes = static_cast<size_t>(finalChannels) * bytes;
    if (ColorMemo::fits(sourceBytes, colourBytes) && transformCount() > 0) {
        work.memo = std::make_unique<ColorMemo>(sourceBytes, colourBytes);
        work.colour.assign(count * colourBytes, 0);
    }
}

std::vector<uint8_t> ColorConverter::referencePreview() {
    const size_t bytes = bitsPerSample / 8;
    RowWork work;
    prepareRowWork(work, width, width);

    const size_t rowBytes = static_cast<size_t>(width) * outSamplesPerPixel * bytes;
    std::vector<uint8_t> image(rowBytes * height, 0);
    for (uint32_t y = 0; y < height; ++y) convertRow(y, nullptr, work, &image[y * rowBytes]);
    addCounts(work);
    std::vector<uint8_t> preview;
    bilinearInterpolate(image, width, height, preview, outWidth, outHeight, outSamplesPerPixel, bitsPerSample);
    return preview;
}

// Seconds since start.
static double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ColorConverter::convert() {
    const auto start = std::chrono::steady_clock::now();
    // Whatever way convert ends, the time spent is split into writing and
    // the rest.
    struct Timing {
        ColorConverter& c;
        std::chrono::steady_clock::time_point start;
        ~Timing() {
            c.facts->writingSeconds = c.writeSeconds;
            c.facts->conversionSeconds = std::max(0.0, secondsSince(start) - c.writeSeconds);
        }
    } timing{*this, start};
    say("开始转换...");
    if (settings.resample == Resample::Area) {
        convertArea();
    } else {
        convertBilinear();
    }
    // Single unreadable rows count as zeros, but a preview of which no row
    // could be read is all black and no preview at all.
    if (convertedRowCount == 0) throw TiffproofError("读取输入 TIFF 失败: 没有一行可以读取");
    reportWarnings();
    const auto writeStart = std::chrono::steady_clock::now();
    // The preview is written out whole first; then the saved profile and
    // the preview are renamed into place, so a write that fails replaces
    // neither.
    if (writeFailed) throw TiffproofError(writer->writeFailure());
    writer->complete();
    if (savedDynamic) savedDynamic->commit();
    writer->finish();
    writer.reset();
    writeSeconds += secondsSince(writeStart);
    if (savedDynamic) {
        savedDynamic.reset();
        say("动态 ICC 已保存: ", settings.saveDynamicPath);
    }
    say("转换完成: ", outHeight, " 行已处理");
    // The preview is written, but rows read as zeros: say so before success.
    if (failedRowCount > 0) warn("警告: ", failedRowCount.load(), " 行读取失败，预览不完整");
    if (richBlackPixelCount > 0 && convertedPixelCount > 0) {
        char share[32];
        std::snprintf(share, sizeof share, "%.2f", 100.0 * richBlackPixelCount / convertedPixelCount);
        warn("警告: K100 保留把 ", share, "% 的已读像素 (K 为 100% 且带其他油墨，如四色黑、套版黑) 变成了纯黑，"
             "印刷时更浅；只让纯 K100 变成纯黑请用 --k100 pure");
    }
}

void ColorConverter::writePreviewRow(uint32_t y, const uint8_t* row) {
    const auto start = std::chrono::steady_clock::now();
    const bool written = writer->writeRow(y, row);
    writeSeconds += secondsSince(start);
    if (!written) {
        warn("写入第 ", y, " 行失败");
        facts->failedWriteRows.push_back(y);
        writeFailed = true;
    }
}

void ColorConverter::emitRow(RowWork& work, uint32_t y, const uint8_t* row) {
    if (work.output) {
        work.output->addRow(y, row, rowBuffer.size());
    } else {
        writePreviewRow(y, row);
    }
}

void ColorConverter::report(RowWork& work, const std::string& text) {
    if (work.output) {
        work.output->addMessage(text);
    } else {
        warn(text);
    }
}

// libtiff's messages on a worker's handle, in the words of its default
// handlers, recorded with the band so they come out in order.
static int recordTiffMessage(void* user, const char* module, const char* fmt, va_list ap, const char* kind) {
    auto* work = static_cast<ColorConverter::RowWork*>(user);
    if (!work->output) return 0;
    if (work->quiet) return 1;
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    work->output->addMessage(std::string(module ? std::string(module) + ": " : "") + kind + text + ".");
    return 1;
}
static int recordTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    return recordTiffMessage(user, module, fmt, ap, "");
}
static int recordTiffWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    return recordTiffMessage(user, module, fmt, ap, "Warning, ");
}

TiffPtr ColorConverter::openInputHandle(const std::string& path, RowWork& work) const {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, recordTiffError, &work);
    TIFFOpenOptionsSetWarningHandlerExtR(options, recordTiffWarning, &work);
    errno = 0;
    TiffPtr tif(TIFFOpenExt(path.c_str(), "rm", options));
    const int error = errno;  // why open failed: out of descriptors with many workers
    TIFFOpenOptionsFree(options);
    if (!tif) throw TiffproofError("无法打开输入 TIFF: " + path + (error ? reasonText(error) : std::string()));
    RowReader::deliverRgb(tif.get());
    return tif;
}

void ColorConverter::addCounts(const RowWork& work) {
    convertedRowCount += work.rows;
    convertedPixelCount += work.pixels;
    chainPixelCount += work.chainPixels;
    richBlackPixelCount += work.richBlackPixels;
    warningTally.add(work.tally);
}

void ColorConverter::runInBands(size_t readCount, size_t count,
                                const std::function<void(RowWork&, uint32_t, uint32_t)>& band,
                                const std::function<uint32_t(uint32_t)>& firstOwnedRow,
                                const std::vector<uint32_t>* columns, const std::vector<uint32_t>* rows) {
    unsigned threads = settings.threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : settings.threads;
    // Each worker decodes whole tiles into a buffer of its own: with huge
    // tiles, fewer workers keep the total within a fixed budget (the
    // output does not depend on the thread count).
    constexpr uint64_t kTileBudget = 512ull << 20;
    if (threads > 1 && TIFFIsTiled(inputTiff.get())) {
        const uint64_t tile = std::max<uint64_t>(1, TIFFTileSize64(inputTiff.get()));
        const auto fit = static_cast<unsigned>(std::max<uint64_t>(1, kTileBudget / tile));
        if (fit < threads) {
            warn("警告: 输入图块解码后 ", (tile + (1u << 20) - 1) >> 20, " MiB，为限制内存，线程数由 ", threads,
                 " 降为 ", fit);
            threads = fit;
        }
    }
    // Bands of preview rows, several per thread so the last ones finish
    // together, but long enough that the source row two bands share costs
    // little.
    const uint32_t bandRows = std::clamp<uint32_t>(outHeight / (threads * 8), 4, 32);
    const uint32_t bands = (outHeight + bandRows - 1) / bandRows;
    threads = std::min<unsigned>(threads, bands);
    if (threads <= 1) {
        RowWork work;
        prepareRowWork(work, readCount, count, columns, rows);
        band(work, 0, outHeight);
        addCounts(work);
        return;
    }
    std::vector<std::unique_ptr<RowWork>> works(threads);
    try {
        runBands(
            threads, bands,
            [&](unsigned worker, uint32_t b, BandOutput& output) {
                if (!works[worker]) {
                    auto work = std::make_unique<RowWork>();
                    work->tiff = openInputHandle(inputPath, *work);
                    prepareRowWork(*work, readCount, count, columns, rows);
                    works[worker] = std::move(work);
                }
                RowWork& work = *works[worker];
                const uint32_t y0 = b * bandRows, y1 = std::min(outHeight, y0 + bandRows);
                work.output = &output;
                work.ownedFrom = firstOwnedRow(y0);
                band(work, y0, y1);
                work.output = nullptr;
            },
            [&](uint32_t, const BandOutput& output) {
                facts->failedReadRows.insert(facts->failedReadRows.end(), output.failedRows.begin(),
                                             output.failedRows.end());
                for (const BandOutput::Event& e : output.events()) {
                    if (e.isRow) {
                        writePreviewRow(e.y, output.rowData(e));
                    } else {
                        warn(e.text);
                    }
                }
            });
    } catch (const std::bad_alloc&) {
        // Carried over from a worker, reported as the dynamic profile's fit does.
        throw TiffproofError("内存不足");
    }
    for (const auto& work : works) {
        if (work) addCounts(*work);
    }
}

}  // namespace tiffproof
