#pragma once

#include <lcms2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../../imaging/photoshop_resources.h"
#include "input.h"
#include "run_summary.h"
#include "settings.h"

namespace tiffproof {

// One spot channel and the colour its ink is painted in.
struct SpotInk {
    uint16_t extra = 0;  // index among the extra channels
    std::string name;
    bool painted = false;
    cmsCIELab lab{0, 0, 0};  // PCS Lab (D50) at full coverage
    std::string source;      // where the colour came from; empty when unpainted
    int solidity = -1;       // the file's solidity 0..100, -1 when it gives none
    double opacity = 0;      // used when painting: --spot-opacity, else the file's solidity, else 0 (percent)
};

using LabPiece = std::optional<std::array<double, 3>>;

// Decides each spot channel's colour, first found wins: the given pieces (one
// per spot channel, an empty one defers to the file), then the file's
// DisplayInfo (RGB as sRGB, CMYK through the source profile, Lab as is, gray
// as black ink), else none. A DisplayInfo entry out of range (Lab L* beyond
// 0..100, a* or b* beyond +-200, opacity beyond 0..100) counts as none, with
// a warning. spotExtras: the extra channels that are spots; names: theirs
// (an empty one is numbered).
// Problems are added to warnings, one text each.
std::vector<SpotInk> resolveSpotInks(const std::vector<uint16_t>& spotExtras, const std::vector<std::string>& names,
                                     const PhotoshopChannels& file, const std::vector<LabPiece>& given,
                                     cmsHPROFILE sourceProfile, std::vector<std::string>& warnings,
                                     const std::vector<std::optional<double>>& opacities = {});

// "L, a, b" with two decimals.
std::string labText(const cmsCIELab& lab);

// The spots as a run shows them: with --show-spots each spot channel's ink
// (colour and where it came from); the painted ones' extra channels in order.
struct SpotSet {
    std::vector<SpotInk> inks;
    std::vector<uint16_t> paintedExtras;  // extra channel of each painted ink, in order
    std::vector<bool> paintedFlip;        // its carried sample is stored 0 = full ink: invert for coverage
};

// Resolves the spots (see resolveSpotInks) when settings show them, says each
// and records them in facts; without --show-spots only records their names.
SpotSet prepareSpots(const Input& input, const ExtraChannels& extras, cmsHPROFILE source, const Settings& settings,
                     RunSummary& facts);

}  // namespace tiffproof
