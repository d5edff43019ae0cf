#pragma once

#include <lcms2.h>

#include <memory>
#include <string>

#include "../chain/profile_set.h"
#include "../source/input.h"
#include "../source/run_summary.h"
#include "../source/settings.h"
#include "gamut_check.h"
#include "warning_overlay.h"

namespace tiffproof {

// The warnings asked for, as set up before the run: the overlay that paints
// them, and for the gamut warning the press profile checked against.
struct WarningSetup {
    std::unique_ptr<WarningOverlay> overlay;              // null when no warning is asked for
    cmsHPROFILE gamutPress = nullptr;                     // set when the gamut warning is on
    uint32_t gamutIntent = INTENT_RELATIVE_COLORIMETRIC;  // of the chain's step into gamutPress
    std::string gamutProfileName;
    // A check made here, where a failure shows before the run: the first
    // worker's. Each worker needs one of its own (a check keeps working rows).
    std::unique_ptr<GamutCheck> firstCheck;
};

// The press the gamut warning checks against (-m, else a last destination
// that is a printer), the intent of the chain's step into it, and the ink
// limit's samples; refuses a warning the source or the profiles cannot give.
// Records the asked warnings in facts.
WarningSetup prepareWarnings(const Input& input, const ExtraChannels& extras, const ProfileSet& profiles,
                             const Settings& settings, RunSummary& facts);

// A gamut check for one more worker, as the set-up's.
std::unique_ptr<GamutCheck> gamutCheckFor(const WarningSetup& warnings, const ProfileSet& profiles, const Input& input,
                                          const Settings& settings);

}  // namespace tiffproof
