// Set-up, second part: the profiles of the chain, the black channel, the
// spot inks and the warnings, and what the summary records of them.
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
#include "../../output/output_profile.h"
#include "../../output/png_writer.h"
#include "../../output/tiff_writer.h"
#include "../../profiles/dynamic_icc.h"
#include "../../profiles/profile_report.h"
#include "../evaluator/chain_evaluator.h"
#include "../stages/gamut_check.h"
#include "profile_text.h"
#include "spot_overprint.h"
#include "../stages/warning_overlay.h"

namespace tiffproof {

// Writes the profile whole into a temporary file beside path, renamed over
// it only when the run has succeeded.
static std::unique_ptr<AtomicFile> saveProfile(cmsHPROFILE profile, const std::string& path) {
    // The same text heads the error thrown here when the profile cannot be serialised and is
    // handed to AtomicFile::open as its own failure message.
    const std::string failure = "无法保存动态 ICC";
    cmsUInt32Number size = 0;
    std::string bytes;
    // The first call, with no buffer, only reports the size needed; the second fills the buffer.
    // If either call fails, size ends at zero and the throw below follows before any file exists
    // on disk.
    if (cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.assign(size, '\0');
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) size = 0;
    }
    if (size == 0) throw TiffproofError(failure + ": " + path);
    // The file is opened only once the whole profile is in memory, so a profile that cannot be
    // serialised leaves no temporary file behind.
    auto file = std::make_unique<AtomicFile>();
    file->open(path, failure);
    file->write(bytes);
    return file;
}

static ProfilePtr openProfileFile(const std::string& path) {
    // Taken and dropped before the open, so that the text read after a failed open can only come
    // from this attempt.
    takeEngineError();
    ProfilePtr profile(cmsOpenProfileFromFile(path.c_str(), "r"));
    // Why the engine refused the file, said before the failure it leads to.
    if (!profile) {
        const std::string why = takeEngineError();
        if (!why.empty()) warn("Little CMS: ", printable(why));
    }
    // Null on failure; each caller names the profile in facts->failedProfile and throws.
    return profile;
}

// The profiles in the order the chain uses them; each step says what it
// loaded, and the first one that fails is named in the summary.
void ColorConverter::loadProfiles(Chain& draft) {
    // The order is required: channel description needs the source profile, the destinations add
    // the extras found there, the dynamic profile needs the source channels, and black detection
    // needs the last destination and its channel count.
    loadSourceProfile(draft, settings.srcIccPath);
    describeSourceChannels(draft);
    loadMiddleProfiles(draft, settings.midIccPath, settings.secondSrcIccPath);
    loadDestinationProfiles(draft, settings.dstIccPaths);
    loadDynamicProfile(draft, settings.sampleDataPath, settings.inkLimit, settings.saveDynamicPath);
    detectBlackChannel(draft);
}

// -s, else the input's embedded profile, else a default by colour model.
void ColorConverter::loadSourceProfile(Chain& draft, const std::string& srcPath) {
    // Without -s the TIFF's embedded profile comes first; a default by colour model is the
    // fallback.
    if (srcPath.empty()) {
        uint32_t iccSize = 0;
        void* iccData = nullptr;
        // The tag counts only when it yields both a non-null pointer and a non-zero size.
        if (TIFFGetField(inputTiff.get(), TIFFTAG_ICCPROFILE, &iccSize, &iccData) && iccData && iccSize > 0) {
            say("使用输入 TIFF 的内置 ICC 作为第一步源 ICC");
            draft.srcProfile.reset(cmsOpenProfileFromMem(iccData, iccSize));
            if (!draft.srcProfile) {
                // The path stays empty because the profile came from the file's own tag, not from
                // a path.
                facts->failedProfile = {"source", ""};
                throw TiffproofError("加载第一步源 ICC 失败");
            }
            // A device link describes no colour space for the input's samples, so it is refused as
            // a source even though it opened.
            if (isDeviceLink(draft.srcProfile.get())) {
                throw TiffproofError("输入 TIFF 的内置 ICC 是设备链接，不能作为第一步源 ICC");
            }
        } else {
            // If no default is found, srcProfile stays null and the shared check at the end
            // reports the failure.
            chooseDefaultSource(draft);
        }
    } else {
        say("使用指定的第一步源 ICC: ", srcPath);
        draft.srcProfile = openProfileFile(srcPath);
        // Only a profile that opened is tested; a null one falls through to the shared failure
        // below.
        if (draft.srcProfile && isDeviceLink(draft.srcProfile.get())) {
            throw TiffproofError("第一步源 ICC " + srcPath + " 是设备链接，不能描述输入的颜色；设备链接请用 -d 指定");
        }
    }
    // One check for both branches: a -s file that failed to open is named by srcPath, a missing
    // default by an empty path.
    if (!draft.srcProfile) {
        facts->failedProfile = {"source", srcPath};
        throw TiffproofError("加载第一步源 ICC 失败");
    }
}

// The source profile says which samples are colour; the rest are extra
// channels.
void ColorConverter::describeSourceChannels(Chain& draft) {
    draft.sourceChannels = profileChannels(draft.srcProfile.get());
    say("第一步源 ICC 颜色空间: ", signatureNumber(cmsGetColorSpace(draft.srcProfile.get())), " (",
        draft.sourceChannels, " 通道)");
    warnOnPhotometricMismatch(draft);
    // CIELab stores a* and b* signed; the engine takes them offset by half the range.
    draft.signedLab = input->hasPhotometric && input->photometric == PHOTOMETRIC_CIELAB &&
                      cmsGetColorSpace(draft.srcProfile.get()) == cmsSigLabData;
    // Packing takes the first sourceChannels samples of each pixel; fewer
    // samples than that would read colour from the neighbouring pixels.
    if (input->samplesPerPixel < draft.sourceChannels) {
        throw TiffproofError(concat("输入 TIFF 通道数 (", input->samplesPerPixel, ") 少于第一步源 ICC 通道数 (",
                                    draft.sourceChannels, ")"));
    }
    // extras is filled only here; destination loading, spot preparation and the warning set-up all
    // dereference it and so depend on this step running first.
    extras.emplace(describeExtraChannels(*input, draft.sourceChannels));
    say("源通道数: ", draft.sourceChannels, ", 额外通道数: ", extras->count);
}

// -m and -n: the press the first step simulates, and how its result is read.
void ColorConverter::loadMiddleProfiles(Chain& draft, const std::string& midPath, const std::string& secondSrcPath) {
    if (!midPath.empty()) {
        draft.midProfile = openProfileFile(midPath);
        if (!draft.midProfile) {
            facts->failedProfile = {"intermediate", midPath};
            throw TiffproofError("加载中间 ICC 失败: " + midPath);
        }
        // Kept for the channel check against -n below.
        draft.midChannels = profileChannels(draft.midProfile.get());
        say("中间 ICC ", midPath, " 颜色空间: ", signatureNumber(cmsGetColorSpace(draft.midProfile.get())), " (",
            draft.midChannels, " 通道)");
    }
    if (secondSrcPath.empty()) return;
    draft.secondSrcProfile = openProfileFile(secondSrcPath);
    if (!draft.secondSrcProfile) {
        facts->failedProfile = {"second source", secondSrcPath};
        throw TiffproofError("加载第二步源 ICC 失败: " + secondSrcPath);
    }
    const uint16_t secondChannels = profileChannels(draft.secondSrcProfile.get());
    say("第二步源 ICC ", secondSrcPath, " 颜色空间: ", signatureNumber(cmsGetColorSpace(draft.secondSrcProfile.get())),
        " (", secondChannels, " 通道)");
    // -n without -m only warns; the profile stays loaded and is still recorded in the summary.
    if (!draft.midProfile) warn("警告: 未指定 -m，忽略 -n 指定的第二步源 ICC: ", secondSrcPath);
    // The destination chain reads the intermediate row under this profile.
    if (draft.midProfile && secondChannels != draft.midChannels) {
        throw TiffproofError(
            concat("第二步源 ICC 通道数 (", secondChannels, ") 与中间 ICC 通道数 (", draft.midChannels, ") 不一致"));
    }
}

// -d (built-in sRGB when none); the last one decides the preview's channels.
void ColorConverter::loadDestinationProfiles(Chain& draft, const std::vector<std::string>& dstPaths) {
    // With no -d the built-in sRGB is the only destination, so dstProfiles is never empty
    // afterwards, which every later back() call relies on.
    if (dstPaths.empty()) {
        draft.dstProfiles.emplace_back(cmsCreate_sRGBProfile());
        say("未指定目标 ICC，使用默认 sRGB ICC");
    }
    for (const std::string& path : dstPaths) {
        ProfilePtr p = openProfileFile(path);
        if (!p) {
            facts->failedProfile = {"destination", path};
            throw TiffproofError("加载目标 ICC 失败: " + path);
        }
        draft.dstProfiles.push_back(std::move(p));
        cmsHPROFILE d = draft.dstProfiles.back().get();
        say("目标 ICC ", path, " 颜色空间: ", signatureNumber(cmsGetColorSpace(d)), " (", profileChannels(d), " 通道)",
            isDeviceLink(d) ? " [DeviceLink]" : "");
    }
    // outputColorSpace reads the output side, so a device link ending in XYZ is refused the same
    // as an XYZ profile.
    if (outputColorSpace(draft.dstProfiles.back().get()) == cmsSigXYZData) {
        // Names the built-in sRGB when no -d was given, since there is no path to show.
        const std::string last = dstPaths.empty() ? std::string("内置 sRGB") : dstPaths.back();
        throw TiffproofError("最后一个目标 ICC " + last + " 输出 XYZ，预览不支持 XYZ；请以 Lab 或设备 ICC 结尾");
    }
    // The output side's count, so a CMYK-to-RGB device link gives 3.
    draft.finalChannels = profileOutputChannels(draft.dstProfiles.back().get());
    // A TIFF holds at most 65535 samples per pixel; the sum must not wrap.
    const uint32_t outSamples = static_cast<uint32_t>(draft.finalChannels) + extras->count;
    if (outSamples > 65535) throw TiffproofError(concat("输出通道数过多: ", outSamples, " (TIFF 最多 65535)"));
    outSamplesPerPixel = static_cast<uint16_t>(outSamples);
    say("计算输出样本像素数: ", outSamplesPerPixel, " (目标通道数: ", draft.finalChannels,
        " + 额外通道: ", extras->count, ")");
}

// -t: the profile fitted to measured samples, saved with --save-dynamic.
void ColorConverter::loadDynamicProfile(Chain& draft, const std::string& sampleDataPath, double inkLimit,
                                        const std::string& saveDynamicPath) {
    if (!sampleDataPath.empty()) {
        // Fitted to the source profile's colour space and channel count, so the source must
        // already be loaded.
        draft.dynamicProfile = createDynamicICC(
            sampleDataPath, {cmsGetColorSpace(draft.srcProfile.get()), draft.sourceChannels}, inkLimit);
        // Saved only when fitting produced a profile; saveProfile throws on failure rather than
        // returning null.
        if (draft.dynamicProfile && !saveDynamicPath.empty())
            savedDynamic = saveProfile(draft.dynamicProfile.get(), saveDynamicPath);
    }
    // The user asked for that file: not writing it is a failure.
    if (!saveDynamicPath.empty() && !draft.dynamicProfile) {
        throw TiffproofError("没有生成动态 ICC，无法保存到 " + saveDynamicPath + " (需用 -t 指定有效的测量样本文件)");
    }
}

void ColorConverter::detectBlackChannel(Chain& draft) {
    // -1 means no black channel; it stays so unless a usable match is found.
    draft.blackChannelIndex = -1;
    std::vector<Colorant> colorants;
    // Only the last destination's colorant table is read, as that one sets the preview's channels.
    readColorantTable(draft.dstProfiles.back().get(), colorants);
    for (size_t i = 0; i < colorants.size(); ++i) {
        const char* name = colorants[i].name.c_str();
        // Matched case-insensitively on the whole name, so "Black" and "K" count but "Black ink"
        // does not; the first match ends the search.
        if (strcasecmp(name, "black") == 0 || strcasecmp(name, "k") == 0) {
            // A table longer than the channels would make K100 write no ink at all.
            if (i >= draft.finalChannels) {
                if (settings.preserveK100) {
                    warn("警告: 最后一个目标 ICC 的色剂表把黑色 (", name, ") 放在索引 ", i, "，但它只有 ",
                         draft.finalChannels, " 个通道，按无黑通道处理，K100 保留将不可用");
                }
                return;
            }
            draft.blackChannelIndex = static_cast<int32_t>(i);
            say("检测到黑通道: ", printable(name), " 在索引 ", i);
            break;
        }
    }
    // Warned only for destinations of four or more channels, so a three-channel RGB destination
    // without black stays silent.
    if (settings.preserveK100 && draft.blackChannelIndex == -1 && draft.finalChannels >= 4) {
        warn("警告: 最后一个目标 ICC 未定义黑通道，K100 保留将不可用");
    }
}

// Every profile of the chain as far as it was loaded.
void ColorConverter::recordProfiles(const Chain& draft) {
    // Cleared so that a second call does not list each profile twice.
    facts->profiles.clear();
    auto add = [this](cmsHPROFILE p, const char* role, const std::string& path, const std::string& origin) {
        // Profiles not loaded, or options not given, leave null pointers and are skipped, so the
        // list holds only what was loaded.
        if (!p) return;
        RunSummary::Profile r;
        r.role = role;
        r.path = path;
        r.origin = origin;
        // Starts empty so a profile without a description records an empty string.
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
        // The same test loadSourceProfile applies, repeated here to tell an embedded source from a
        // default one.
        const bool embedded = TIFFGetField(inputTiff.get(), TIFFTAG_ICCPROFILE, &size, &data) && data && size > 0;
        const cmsColorSpaceSignature space =
            draft.srcProfile ? cmsGetColorSpace(draft.srcProfile.get()) : cmsSigRgbData;
        // Precedence: embedded tag, then a default profile file, then a built-in chosen by colour
        // space.
        srcOrigin = embedded                           ? "embedded"
                    : !draft.defaultSourceFile.empty() ? "default"
                    : space == cmsSigGrayData          ? "built-in gray"
                    : space == cmsSigLabData           ? "built-in Lab"
                                                       : "built-in sRGB";
    }
    // The path is -s, else the default file; for embedded and built-in sources it is empty.
    add(draft.srcProfile.get(), "source", settings.srcIccPath.empty() ? draft.defaultSourceFile : settings.srcIccPath,
        srcOrigin);
    add(draft.midProfile.get(), "intermediate", settings.midIccPath, "file");
    add(draft.secondSrcProfile.get(), "second source", settings.secondSrcIccPath, "file");
    add(draft.dynamicProfile.get(), "dynamic", settings.sampleDataPath, "generated");
    for (size_t i = 0; i < draft.dstProfiles.size(); ++i) {
        // A destination without a matching path can only be the built-in sRGB added when no -d was
        // given.
        const bool named = i < settings.dstIccPaths.size();
        add(draft.dstProfiles[i].get(), "destination", named ? settings.dstIccPaths[i] : std::string(),
            named ? "file" : "built-in sRGB");
    }
}

std::string ColorConverter::profileLabel(const Chain& draft, cmsHPROFILE profile) const {
    auto label = [](const char* role, const std::string& path) {
        return path.empty() ? std::string(role) : std::string(role) + " " + path;
    };
    // A source without a path is labelled by the origin that recordProfiles stored, so that call
    // must come first; otherwise the plain label below is used.
    for (const RunSummary::Profile& p : facts->profiles) {
        if (p.path.empty() && p.role == "source" && profile == draft.srcProfile.get())
            return "source (" + p.origin + ")";
    }
    if (profile == draft.srcProfile.get()) {
        return label("source", settings.srcIccPath.empty() ? draft.defaultSourceFile : settings.srcIccPath);
    }
    if (profile == draft.midProfile.get()) return label("intermediate", settings.midIccPath);
    if (profile == draft.secondSrcProfile.get()) return label("second source", settings.secondSrcIccPath);
    if (profile == draft.dynamicProfile.get()) return label("dynamic", settings.sampleDataPath);
    for (size_t i = 0; i < draft.dstProfiles.size(); ++i) {
        if (profile == draft.dstProfiles[i].get()) {
            return i < settings.dstIccPaths.size() ? label("destination", settings.dstIccPaths[i])
                                                   : std::string("destination (built-in sRGB)");
        }
    }
    // A pointer that matches no profile of the chain.
    return "?";
}

void ColorConverter::recordStep(const Chain& draft, cmsHPROFILE from, cmsHPROFILE to, uint32_t intent, bool bpc,
                                bool spotOverprint) {
    RunSummary::Step step;
    // A device link carries both sides itself, so it is named as both ends of the step, recorded
    // with intent 0 and without black-point compensation.
    step.deviceLink = isDeviceLink(to);
    step.from = step.deviceLink ? profileLabel(draft, to) : profileLabel(draft, from);
    step.to = profileLabel(draft, to);
    step.intent = step.deviceLink ? 0 : intent;
    step.blackPointCompensation = !step.deviceLink && bpc;
    step.spotOverprint = spotOverprint;
    facts->steps.push_back(step);
}

void ColorConverter::prepareSpots(const Chain& draft) {
    // The spot inks: the extra channels the file does not declare alpha.
    std::vector<uint16_t> spotExtras;
    // e is the index among all extra channels, not among the spots.
    for (uint16_t e = 0; e < extras->count; ++e) {
        if (extras->kinds[e] == ExtraKind::Spot) spotExtras.push_back(e);
    }
    if (!settings.showSpots) {
        // Named in the summary all the same, as the file names them.
        for (size_t i = 0; i < spotExtras.size(); ++i) {
            RunSummary::Spot spot;
            spot.channel = spotExtras[i];
            spot.name = i < input->photoshop.names.size() && !input->photoshop.names[i].empty()
                            ? input->photoshop.names[i]
                            : concat("专色 ", i + 1);
            const ChannelDisplay* display =
                i < input->photoshop.displays.size() ? &input->photoshop.displays[i] : nullptr;
            // Solidity is recorded only when the matching display entry is itself a spot.
            if (display && display->kind == ChannelDisplay::Spot) spot.solidity = display->opacity;
            facts->spots.push_back(spot);
        }
        return;
    }
    // Asking to show spots on a file with none is an error rather than a silent no-op.
    if (spotExtras.empty()) throw TiffproofError("--show-spots: 输入 TIFF 没有专色通道");
    // More Lab colours than spot channels is an error; fewer is allowed to reach resolveSpotInks.
    if (settings.spotLabs.size() > spotExtras.size()) {
        throw TiffproofError(concat("--spot-lab \"", settings.spotLabText, "\": 给出 ", settings.spotLabs.size(),
                                    " 个专色颜色，但输入只有 ", spotExtras.size(), " 个专色通道"));
    }
    const PhotoshopChannels& file = input->photoshop;
    // Damaged resources are reported but do not stop the run.
    for (const std::string& problem : file.problems) warn("警告: 输入的 Photoshop 图像资源损坏: ", problem);
    std::vector<std::string> warnings;
    if (settings.spotOpacities.size() > spotExtras.size()) {
        throw TiffproofError(concat("--spot-opacity \"", settings.spotOpacityText, "\": 给出 ",
                                    settings.spotOpacities.size(), " 个专色不透明度，但输入只有 ", spotExtras.size(),
                                    " 个专色通道"));
    }
    // resolveSpotInks collects its warnings in the vector, which are printed just after.
    spotInks =
        resolveSpotInks(spotExtras, file, settings.spotLabs, draft.srcProfile.get(), warnings, settings.spotOpacities);
    for (const std::string& w : warnings) warn(w);
    // Cleared together so paintedExtras and paintedFlip stay parallel, one entry per painted ink.
    paintedExtras.clear();
    paintedFlip.clear();
    for (const SpotInk& ink : spotInks) {
        RunSummary::Spot spot;
        spot.channel = ink.extra;
        spot.name = ink.name;
        // Lab is recorded only for inks that have a colour and are painted.
        if (ink.painted) spot.lab = std::array<double, 3>{ink.lab.L, ink.lab.a, ink.lab.b};
        spot.source = ink.source;
        spot.solidity = ink.solidity;
        facts->spots.push_back(spot);
        if (ink.painted) {
            paintedExtras.push_back(ink.extra);
            // Carried spot samples are inverted from the fifth sample on;
            // coverage reads every spot as stored 0 = full ink.
            paintedFlip.push_back(!extras->inverted[ink.extra]);
            say("专色 \"", printable(ink.name), "\": Lab ", labText(ink.lab), " (来自 ", ink.source, ")");
        } else {
            say("专色 \"", printable(ink.name), "\": 无颜色，不绘制");
        }
    }
}

void ColorConverter::prepareWarnings() {
    // When neither warning is asked for, overlay stays null, which reportWarnings tests before
    // reporting.
    if (!settings.gamutWarning && settings.inkLimitWarning <= 0) return;
    if (settings.gamutWarning) {
        // The press simulation, else a last destination that is a printer.
        cmsHPROFILE press = chain->midProfile.get();
        gamutProfileName = settings.midIccPath;
        cmsHPROFILE last = chain->dstProfiles.back().get();
        if (!press && cmsGetDeviceClass(last) == cmsSigOutputClass) {
            press = last;
            // Empty when the last destination is the built-in sRGB, which has no path.
            gamutProfileName = settings.dstIccPaths.empty() ? std::string() : settings.dstIccPaths.back();
        }
        if (!press) {
            throw TiffproofError(
                "--gamut-warning: 没有可检查的印刷 ICC (请用 -m 指定，或最后一个目标 ICC 须为输出设备 ICC)");
        }
        // A Lab, abstract or gray "press" has no gamut to check against: the
        // round trip would flag nothing or everything.
        if (cmsGetDeviceClass(press) != cmsSigOutputClass || !isInkSpace(cmsGetColorSpace(press))) {
            throw TiffproofError(concat("--gamut-warning: 印刷 ICC ", gamutProfileName, " 不是油墨的输出设备 ICC (类 ",
                                        signatureText(cmsGetDeviceClass(press)), ", 颜色空间 ",
                                        spaceName(cmsGetColorSpace(press)), ")，无法检查色域"));
        }
        facts->gamut.asked = true;
        facts->gamut.profile = gamutProfileName;
        facts->gamut.threshold = GamutCheck::kThreshold;
        // The step into the press: the first with -m, else the last.
        const size_t step =
            press == chain->midProfile.get()
                ? 0
                : (chain->midProfile ? 1 : 0) + (chain->dynamicProfile ? 1 : 0) + chain->dstProfiles.size() - 1;
        gamutIntent = step < settings.intents.size() ? settings.intents[step] : INTENT_RELATIVE_COLORIMETRIC;
        // Bytes per sample from the input's bit depth: 8 bits give 1, 16 give 2.
        gamut = std::make_unique<GamutCheck>(chain->srcProfile.get(), chain->sourceChannels, press,
                                             static_cast<uint16_t>(input->bitsPerSample / 8), gamutIntent,
                                             settings.blackPointCompensation);
        gamutPress = press;
        say("色域检查: 相对于 ", gamutProfileName, " (往返色差 ΔE2000 > ", GamutCheck::kThreshold, " 视为超出)");
    }
    // Checked whether or not a gamut warning was asked, since total ink is summed from the source
    // samples.
    if (settings.inkLimitWarning > 0 && !isInkSpace(cmsGetColorSpace(chain->srcProfile.get()))) {
        throw TiffproofError(concat("--ink-limit-warning ", settings.inkLimitWarning,
                                    ": 源 ICC 的颜色空间不是油墨 (需要 CMYK 或多色油墨)"));
    }
    // Recorded even when only the gamut warning was asked, then with asked false.
    facts->ink.asked = settings.inkLimitWarning > 0;
    facts->ink.limit = settings.inkLimitWarning;
    // Total ink counts the spot inks too (not alpha, not masks), each read
    // as stored 0 = full ink whatever its position.
    std::vector<WarningOverlay::SpotSample> spotSamples;
    for (uint16_t e = 0; e < extras->count; ++e) {
        // Masks and non-spot extras add no ink.
        if (extras->kinds[e] != ExtraKind::Spot || extras->isMask[e]) continue;
        // Extras follow the colour samples, so a CMYK source's second extra (e = 1) is sample 5.
        spotSamples.push_back({static_cast<uint16_t>(chain->sourceChannels + e), !extras->inverted[e]});
    }
    // Made whenever either warning is asked; it takes the last destination, its channel count and
    // the input's bit depth.
    overlay = std::make_unique<WarningOverlay>(settings.warningColor, chain->dstProfiles.back().get(),
                                               chain->finalChannels, input->bitsPerSample, settings.inkLimitWarning,
                                               chain->sourceChannels, spotSamples);
}

// One line per warning asked for: the share of preview pixels flagged.
void ColorConverter::reportWarnings() const {
    const WarningOverlay::Tally& t = warningTally;
    // No overlay, or no preview pixels to divide by, leaves the summary's counts as they were and
    // prints nothing.
    if (!overlay || t.previewPixels == 0) return;
    facts->gamut.flaggedPixels = t.gamutPixels;
    facts->gamut.previewPixels = t.previewPixels;
    facts->ink.flaggedPixels = t.inkPixels;
    facts->ink.previewPixels = t.previewPixels;
    facts->ink.largest = t.largestInk;
    auto share = [&](uint64_t n) {
        char text[32];
        // For example, 250 flagged pixels of 10000 give "2.50%".
        std::snprintf(text, sizeof text, "%.2f%%", 100.0 * static_cast<double>(n) / t.previewPixels);
        return std::string(text);
    };
    // Only when a gamut check was set up; gamutPress is set nowhere else.
    if (gamutPress) say("色域警告: ", share(t.gamutPixels), " 的预览像素超出印刷色域");
    if (settings.inkLimitWarning > 0) {
        char largest[32];
        std::snprintf(largest, sizeof largest, "%.1f%%", t.largestInk);
        say("墨量警告: ", share(t.inkPixels), " 的预览像素总墨量超过 ", settings.inkLimitWarning, "%，最大总墨量 ",
            largest);
    }
}

}  // namespace tiffproof
