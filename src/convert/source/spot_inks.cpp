/*
 * Decides which extra channels are spot inks, what colour each is painted in the preview, and what
 * the run summary records for them. prepareSpots picks the channels marked Spot and checks the
 * --spot-lab and --spot-opacity counts. givenLabs merges positional and by-name Lab colours, and
 * resolveSpotInks settles each ink's name, opacity and colour. For the colour, decideColour
 * prefers the command line's Lab, then the file's Photoshop DisplayInfo, which displayLab converts
 * through Little CMS. Warnings are collected during resolution and printed afterwards, and only
 * painted inks enter paintedExtras. Without --show-spots the spots are only named in the summary.
 */
#include "spot_inks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../../common/builtin_profiles.h"
#include "../../common/error.h"
#include "../../common/messages.h"
#include "../../common/printable.h"

namespace tiffproof {

namespace {

// The display colour of a Photoshop channel as PCS Lab; false for colour
// spaces it cannot be taken from.
bool displayLab(const ChannelDisplay& d, cmsHPROFILE sourceProfile, cmsCIELab& lab, std::string& why) {
    // Every conversion targets a built-in Lab v4 profile as double Lab, with relative colorimetric
    // intent and no flags, and through writes straight into lab.
    ProfilePtr labProfile(cmsCreateLab4Profile(nullptr));
    auto through = [&](cmsHPROFILE profile, cmsUInt32Number format, const void* pixel) {
        TransformPtr t(
            cmsCreateTransform(profile, format, labProfile.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
        if (!t) return false;
        cmsDoTransform(t.get(), pixel, &lab, 1);
        return true;
    };
    const uint16_t* c = d.components;
    switch (d.colorSpace) {
        case ChannelDisplay::Lab:
            // DisplayInfo Lab stores L as 0 to 10000 and a and b as signed 16-bit hundredths. For
            // example components 5000, 0xFE0C and 1000 give L 50, a -5 and b 10.
            lab = {c[0] / 100.0, static_cast<int16_t>(c[1]) / 100.0, static_cast<int16_t>(c[2]) / 100.0};
            return true;
        case ChannelDisplay::Rgb:
        case ChannelDisplay::Hsb: {
            uint16_t rgb[3] = {c[0], c[1], c[2]};
            if (d.colorSpace == ChannelDisplay::Hsb) {
                // Hue is a fraction of 65536 scaled to 0 to 6, picking one of six sectors. For
                // example hue 32768 at full saturation and value gives h 3, sector 3 and f 0, so
                // the row {p, q, v} yields RGB 0, 65535, 65535, which is cyan.
                const double h = c[0] / 65536.0 * 6.0, s = c[1] / 65535.0, v = c[2] / 65535.0;
                const int sector = static_cast<int>(h) % 6;
                const double f = h - std::floor(h), p = v * (1 - s), q = v * (1 - s * f), u = v * (1 - s * (1 - f));
                const double table[6][3] = {{v, u, p}, {q, v, p}, {p, v, u}, {p, q, v}, {u, p, v}, {v, p, q}};
                for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint16_t>(std::lround(table[sector][i] * 65535.0));
            }
            // Both RGB and converted HSB colours are read as sRGB.
            ProfilePtr srgb(cmsCreate_sRGBProfile());
            return through(srgb.get(), TYPE_RGB_16, rgb);
        }
        case ChannelDisplay::Cmyk: {
            // CMYK display colours are converted through the source profile, so they are usable
            // only when that profile is CMYK. Otherwise the ink stays unpainted and why says so.
            if (cmsGetColorSpace(sourceProfile) != cmsSigCmykData) {
                why = "CMYK 显示颜色需要 CMYK 源 ICC";
                return false;
            }
            // Photoshop stores CMYK as 0 = full ink.
            const uint16_t ink[4] = {static_cast<uint16_t>(65535 - c[0]), static_cast<uint16_t>(65535 - c[1]),
                                     static_cast<uint16_t>(65535 - c[2]), static_cast<uint16_t>(65535 - c[3])};
            // The inverted values follow Little CMS's 16-bit CMYK, where 0 is no ink, so a stored
            // 0 becomes 65535, which is full ink.
            return through(sourceProfile, TYPE_CMYK_16, ink);
        }
        case ChannelDisplay::Gray: {
            // Percent of black ink, 0..10000, on a gray with the sRGB tone curve.
            ProfilePtr gray = builtInGrayProfile();
            // Ink percent maps to gray inversely, with values above 10000 clamped to full black.
            // For example 2500 (25%) gives 0.75 x 65535, rounded to 49151, and 10000 gives 0.
            const uint16_t g =
                static_cast<uint16_t>(std::lround((1.0 - std::min<int>(c[0], 10000) / 10000.0) * 65535.0));
            return gray && through(gray.get(), TYPE_GRAY_16, &g);
        }
        default:
            why = concat("不支持的显示颜色空间 ", d.colorSpace);
            return false;
    }
}

// Whether a DisplayInfo colour lies where a colour can: Lab with L* 0..100
// and a*, b* within +-200, as the sample files are held to. The other
// spaces cannot leave their range.
bool displayInRange(const ChannelDisplay& d) {
    // Only Lab can be out of range. L above 10000, or a or b beyond 20000 hundredths, makes the
    // whole entry unusable.
    if (d.colorSpace != ChannelDisplay::Lab) return true;
    const uint16_t* c = d.components;
    return c[0] <= 10000 && std::abs(static_cast<int16_t>(c[1])) <= 20000 &&
           std::abs(static_cast<int16_t>(c[2])) <= 20000;
}

}  // namespace

// Two decimals, comma-separated, for example "50.00, -5.00, 10.00".
std::string labText(const cmsCIELab& lab) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", lab.L, lab.a, lab.b);
    return text;
}

namespace {

// The ink's colour: the given one, else the file's DisplayInfo when usable
// and a spot's, else none (with a warning saying why).
void decideColour(const LabPiece& given, const ChannelDisplay* display, bool usable, bool colourOk,
                  cmsHPROFILE sourceProfile, SpotInk& ink, std::vector<std::string>& warnings) {
    // Order of precedence: a --spot-lab colour wins even over a damaged or mask entry, then comes
    // the damage warning, then the mask, then DisplayInfo, then nothing. A damaged entry names the
    // colour when its colour is out of range, even if its opacity is bad too. Only the first and
    // the successful DisplayInfo cases set painted.
    if (given) {
        const auto& v = *given;
        ink.lab = {v[0], v[1], v[2]};
        ink.painted = true;
        ink.source = "--spot-lab";
    } else if (!usable) {
        // A damaged entry: as if the file gave no colour for this channel.
        warnings.push_back(concat("警告: 专色 \"", printable(ink.name), "\" 的 DisplayInfo ",
                                  colourOk ? "不透明度" : "颜色", "超出范围，已忽略"));
    } else if (display && display->kind != ChannelDisplay::Spot) {
        // A mask's colour is never used, even when its DisplayInfo converts.
        warnings.push_back(concat("警告: 通道 \"", printable(ink.name), "\" 在文件中是蒙版而非专色，不绘制"));
    } else if (display) {
        std::string why;
        if (displayLab(*display, sourceProfile, ink.lab, why)) {
            ink.painted = true;
            ink.source = "DisplayInfo";
        } else {
            warnings.push_back(
                concat("警告: 专色 \"", printable(ink.name), "\" 的显示颜色无法使用 (", why, ")，不绘制"));
        }
    } else {
        warnings.push_back(concat("警告: 专色 \"", printable(ink.name), "\" 没有颜色信息，不绘制"));
    }
}

// --spot-lab's colours by spot: in order, then by name. Plates carry no
// colour of their own, so a plate's spot left out is said.
std::vector<LabPiece> givenLabs(const Settings& settings, const std::vector<std::string>& names, bool plates) {
    // Positional entries come first, padded with empty entries to the spot count. A by-name entry
    // overrides the first spot whose name matches exactly (case-sensitive), and an unknown name
    // only warns. With spots Gold and Silver, "Gold=..." replaces any positional colour given for
    // Gold.
    std::vector<LabPiece> given = settings.spotLabs;
    given.resize(std::max(given.size(), names.size()));
    for (const auto& [name, lab] : settings.spotLabsByName) {
        const auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end()) {
            warn("警告: --spot-lab 的 \"", printable(name), "\" 不是输入的专色，已忽略");
        } else {
            given[static_cast<size_t>(at - names.begin())] = lab;
        }
    }
    // This runs only for plate jobs: plates carry no DisplayInfo, so a spot without an entry would
    // stay unpainted, and the warning shows how to name it.
    for (size_t i = 0; plates && i < names.size(); ++i) {
        if (!given[i]) {
            warn("警告: 专色 \"", printable(names[i]), "\" 没有 --spot-lab 条目，用 --spot-lab \"", printable(names[i]),
                 "=L,a,b\" 给出颜色");
        }
    }
    return given;
}

}  // namespace

// Spot i is paired by position with names[i], file.displays[i], given[i] and opacities[i], and an
// absent entry means none. An empty or missing name becomes a numbered default starting at 1.
std::vector<SpotInk> resolveSpotInks(const std::vector<uint16_t>& spotExtras, const std::vector<std::string>& names,
                                     const PhotoshopChannels& file, const std::vector<LabPiece>& given,
                                     cmsHPROFILE sourceProfile, std::vector<std::string>& warnings,
                                     const std::vector<std::optional<double>>& opacities) {
    std::vector<SpotInk> inks;
    for (size_t i = 0; i < spotExtras.size(); ++i) {
        SpotInk ink;
        ink.extra = spotExtras[i];
        ink.name = i < names.size() && !names[i].empty() ? names[i] : concat("专色 ", i + 1);
        const ChannelDisplay* display = i < file.displays.size() ? &file.displays[i] : nullptr;
        // A missing display counts as in range, so the ink is still usable and falls to the "no
        // colour information" warning.
        const bool colourOk = !display || displayInRange(*display);
        const bool opacityOk = !display || (display->opacity >= 0 && display->opacity <= 100);
        const bool usable = colourOk && opacityOk;
        // The file's opacity is taken only from a usable Spot entry, and a mask's opacity is
        // ignored. --spot-opacity overrides it and is rounded into solidity, so 37.6 gives opacity
        // 37.6 and solidity 38. A solidity of -1 means unknown and leaves opacity at its default.
        if (display && usable && display->kind == ChannelDisplay::Spot) ink.solidity = display->opacity;
        if (i < opacities.size() && opacities[i]) {
            ink.opacity = *opacities[i];
            ink.solidity = static_cast<int>(std::lround(ink.opacity));
        } else if (ink.solidity >= 0) {
            ink.opacity = ink.solidity;
        }
        // An empty piece stands for spots beyond the given list, and decideColour then looks at
        // the file.
        const LabPiece none;
        decideColour(i < given.size() ? given[i] : none, display, usable, colourOk, sourceProfile, ink, warnings);
        inks.push_back(ink);
    }
    return inks;
}

SpotSet prepareSpots(const Input& input, const ExtraChannels& extras, cmsHPROFILE source, const Settings& settings,
                     RunSummary& facts) {
    SpotSet made;
    // The spot inks: the extra channels the file does not declare alpha.
    std::vector<uint16_t> spotExtras;
    // Only extras marked Spot are kept, and alpha kinds are skipped. The values are extra-channel
    // indices, not positions among the spots.
    for (uint16_t e = 0; e < extras.count; ++e) {
        if (extras.kinds[e] == ExtraKind::Spot) spotExtras.push_back(e);
    }
    if (!settings.showSpots) {
        // Named in the summary all the same, as the file names them.
        for (size_t i = 0; i < spotExtras.size(); ++i) {
            RunSummary::Spot spot;
            spot.channel = spotExtras[i];
            spot.name = extras.label(spotExtras[i]);
            // Display i pairs with the i-th spot, not with extra index e, the same pairing
            // resolveSpotInks uses.
            const ChannelDisplay* display =
                i < input.photoshop.displays.size() ? &input.photoshop.displays[i] : nullptr;
            if (display && display->kind == ChannelDisplay::Spot) spot.solidity = display->opacity;
            facts.spots.push_back(spot);
        }
        return made;
    }
    // With --show-spots, a file without spots is an error, and so is a list of colours longer than
    // the spot count. A shorter list is fine: the remaining spots fall to by-name entries or the
    // file.
    if (spotExtras.empty()) throw TiffproofError("--show-spots: 输入 TIFF 没有专色通道");
    if (settings.spotLabs.size() > spotExtras.size()) {
        throw TiffproofError(concat("--spot-lab \"", settings.spotLabText, "\": 给出 ", settings.spotLabs.size(),
                                    " 个专色颜色，但输入只有 ", spotExtras.size(), " 个专色通道"));
    }
    const PhotoshopChannels& file = input.photoshop;
    // Damaged Photoshop resources are only warned about, and the spots are still resolved from
    // whatever was parsed.
    for (const std::string& problem : file.problems) warn("警告: 输入的 Photoshop 图像资源损坏: ", problem);
    std::vector<std::string> warnings;
    if (settings.spotOpacities.size() > spotExtras.size()) {
        throw TiffproofError(concat("--spot-opacity \"", settings.spotOpacityText, "\": 给出 ",
                                    settings.spotOpacities.size(), " 个专色不透明度，但输入只有 ", spotExtras.size(),
                                    " 个专色通道"));
    }
    std::vector<std::string> names(spotExtras.size());
    for (size_t i = 0; i < spotExtras.size(); ++i) names[i] = extras.label(spotExtras[i]);
    // A plate job is recognised by input.plates being non-empty, which turns on the missing-entry
    // warnings in givenLabs.
    const std::vector<LabPiece> given = givenLabs(settings, names, !input.plates.empty());
    made.inks = resolveSpotInks(spotExtras, names, file, given, source, warnings, settings.spotOpacities);
    // Warnings are gathered during resolution and printed together, in spot order.
    for (const std::string& w : warnings) warn(w);
    for (const SpotInk& ink : made.inks) {
        RunSummary::Spot spot;
        spot.channel = ink.extra;
        spot.name = ink.name;
        if (ink.painted) spot.lab = std::array<double, 3>{ink.lab.L, ink.lab.a, ink.lab.b};
        spot.source = ink.source;
        spot.solidity = ink.solidity;
        facts.spots.push_back(spot);
        if (ink.painted) {
            // paintedExtras and paintedFlip are parallel, so entry j of each describes the same
            // painted ink.
            made.paintedExtras.push_back(ink.extra);
            // Carried spot samples are inverted from the fifth sample on;
            // coverage reads every spot as stored 0 = full ink.
            made.paintedFlip.push_back(!extras.inverted[ink.extra]);
            say("专色 \"", printable(ink.name), "\": Lab ", labText(ink.lab), " (来自 ", ink.source, ")");
        } else {
            say("专色 \"", printable(ink.name), "\": 无颜色，不绘制");
        }
    }
    return made;
}

}  // namespace tiffproof
