#pragma once

// What every row of a run reads: the set-up's products, fixed before the
// first row and shared by every worker, which only reads them.

#include <tiffio.h>

#include <cstddef>
#include <cstdint>

#include "../chain/chain.h"
#include "../chain/profile_set.h"
#include "../source/input.h"
#include "../source/settings.h"
#include "../source/spot_inks.h"
#include "../stages/k100_rule.h"
#include "../stages/plate_selection.h"
#include "../stages/sample_fixup.h"
#include "../stages/warning_setup.h"

namespace tiffproof {

struct RunContext {
    const Settings& settings;
    TIFF* tiff;  // the set-up's input handle: for the calling thread only
    const Input& input;
    const ExtraChannels& extras;
    const ProfileSet& profiles;
    const Chain& chain;
    const SampleFixup& fixup;
    const K100Rule& k100;
    const PlateSelection* plates;  // --plates: the inks left out read as no ink
    const SpotSet& spots;
    const WarningSetup& warnings;

    size_t bytes() const { return input.bitsPerSample / 8; }
    uint16_t outSamplesPerPixel() const { return profiles.outSamplesPerPixel; }
    // One preview row as written.
    size_t previewRowBytes() const { return static_cast<size_t>(input.outWidth) * outSamplesPerPixel() * bytes(); }
    const WarningOverlay* overlay() const { return warnings.overlay.get(); }
    bool gamutOn() const { return warnings.gamutPress != nullptr; }
    bool inkWarningOn() const { return warnings.overlay && settings.inkLimitWarning > 0; }
    // Full black in the source is made the destination's pure black.
    bool k100Active() const {
        return settings.preserveK100 && chain.blackChannelIndex != -1 && chain.sourceChannels >= 4;
    }
};

}  // namespace tiffproof
