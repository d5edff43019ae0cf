#pragma once

#include <memory>
#include <optional>

#include "../../common/atomic_file.h"
#include "../../common/handles.h"
#include "../chain/chain.h"
#include "../chain/profile_set.h"
#include "../source/input.h"
#include "../source/run_summary.h"
#include "../source/settings.h"
#include "../source/spot_inks.h"
#include "../stages/ink_layout.h"
#include "../stages/k100_rule.h"
#include "../stages/plate_selection.h"
#include "../stages/sample_fixup.h"

namespace tiffproof {

// What a run is set up from, each product made once from those before it
// (setUpRun); passes over the input only read it, so several may share one.
struct RunSetup {
    TiffPtr tiff;  // the input, open
    Input input;
    ProfileSet profiles;
    // --save-dynamic, renamed into place by the pass that takes it on success.
    std::unique_ptr<AtomicFile> savedDynamic;
    ExtraChannels extras;
    SampleFixup fixup;
    K100Rule k100;
    std::optional<PlateSelection> plates;  // --plates: the inks left out read as no ink
    SpotSet spots;
    Chain chain;
};

// Opens and reads the input, loads the profiles, saves the dynamic one
// (beside its path until the run succeeds), describes the extra channels,
// makes the row stages, resolves the spots and builds the chain: in that
// order, each said and recorded in facts as it is made.
std::unique_ptr<RunSetup> setUpRun(const Settings& settings, RunSummary& facts);

// The input's inks as the row stages see them, before any chain is built:
// the input read and the profiles loaded (said as a run says them).
InkLayout probeInkLayout(const Settings& settings);

// The inks of a set-up input.
InkLayout inkLayoutOf(const RunSetup& setup, const Settings& settings);

}  // namespace tiffproof
