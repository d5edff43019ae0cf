// The warnings' set-up: which press the gamut is checked against, through
// which step's intent, and which samples count as ink.
#include "warning_setup.h"

#include "../../common/error.h"
#include "../../common/messages.h"
#include "../../common/profile_text.h"
#include "../../common/signature_text.h"

namespace tiffproof {

WarningSetup prepareWarnings(const Input& input, const ExtraChannels& extras, const ProfileSet& profiles,
                             const Settings& settings, RunSummary& facts) {
    WarningSetup made;
    if (!settings.gamutWarning && settings.inkLimitWarning <= 0) return made;
    if (settings.gamutWarning) {
        // The press simulation, else a last destination that is a printer.
        cmsHPROFILE press = profiles.midProfile.get();
        made.gamutProfileName = settings.midIccPath;
        cmsHPROFILE last = profiles.dstProfiles.back().get();
        if (!press && cmsGetDeviceClass(last) == cmsSigOutputClass) {
            press = last;
            made.gamutProfileName = settings.dstIccPaths.empty() ? std::string() : settings.dstIccPaths.back();
        }
        if (!press) {
            throw TiffproofError(
                "--gamut-warning: 没有可检查的印刷 ICC (请用 -m 指定，或最后一个目标 ICC 须为输出设备 ICC)");
        }
        // A Lab, abstract or gray "press" has no gamut to check against: the
        // round trip would flag nothing or everything.
        if (cmsGetDeviceClass(press) != cmsSigOutputClass || !isInkSpace(cmsGetColorSpace(press))) {
            throw TiffproofError(concat("--gamut-warning: 印刷 ICC ", made.gamutProfileName,
                                        " 不是油墨的输出设备 ICC (类 ", signatureText(cmsGetDeviceClass(press)),
                                        ", 颜色空间 ", spaceName(cmsGetColorSpace(press)), ")，无法检查色域"));
        }
        facts.gamut.asked = true;
        facts.gamut.profile = made.gamutProfileName;
        facts.gamut.threshold = GamutCheck::kThreshold;
        // The step into the press: the first with -m, else the last.
        const size_t step =
            press == profiles.midProfile.get()
                ? 0
                : (profiles.midProfile ? 1 : 0) + (profiles.dynamicProfile ? 1 : 0) + profiles.dstProfiles.size() - 1;
        made.gamutIntent = step < settings.intents.size() ? settings.intents[step] : INTENT_RELATIVE_COLORIMETRIC;
        made.gamutPress = press;
        made.firstCheck = gamutCheckFor(made, profiles, input, settings);
        say("色域检查: 相对于 ", made.gamutProfileName, " (往返色差 ΔE2000 > ", GamutCheck::kThreshold, " 视为超出)");
    }
    if (settings.inkLimitWarning > 0 && !isInkSpace(cmsGetColorSpace(profiles.srcProfile.get()))) {
        throw TiffproofError(concat("--ink-limit-warning ", settings.inkLimitWarning,
                                    ": 源 ICC 的颜色空间不是油墨 (需要 CMYK 或多色油墨)"));
    }
    facts.ink.asked = settings.inkLimitWarning > 0;
    facts.ink.limit = settings.inkLimitWarning;
    // Total ink counts the spot inks too (not alpha, not masks), each read
    // as stored 0 = full ink whatever its position.
    std::vector<WarningOverlay::SpotSample> spotSamples;
    for (uint16_t e = 0; e < extras.count; ++e) {
        if (extras.kinds[e] != ExtraKind::Spot || extras.isMask[e]) continue;
        spotSamples.push_back({static_cast<uint16_t>(profiles.sourceChannels + e), !extras.inverted[e]});
    }
    made.overlay = std::make_unique<WarningOverlay>(settings.warningColor, profiles.dstProfiles.back().get(),
                                                    profiles.finalChannels, input.bitsPerSample,
                                                    settings.inkLimitWarning, profiles.sourceChannels, spotSamples);
    return made;
}

std::unique_ptr<GamutCheck> gamutCheckFor(const WarningSetup& warnings, const ProfileSet& profiles, const Input& input,
                                          const Settings& settings) {
    return std::make_unique<GamutCheck>(profiles.srcProfile.get(), profiles.sourceChannels, warnings.gamutPress,
                                        static_cast<uint16_t>(input.bitsPerSample / 8), warnings.gamutIntent,
                                        settings.blackPointCompensation);
}

}  // namespace tiffproof
