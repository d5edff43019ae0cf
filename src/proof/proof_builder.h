#pragma once

#include <string>
#include <vector>

#include "../convert/source/run_summary.h"
#include "../convert/source/settings.h"
#include "proof_model.h"

namespace tiffproof {

// Makes the proof page's pictures and facts for the run the user asked
// for: every picture through the same chain as the preview, area-averaged,
// at the preview's size. run: the run's summary when no -o preview was
// made: the page's composite then speaks for the run (its messages, its
// facts), and views the user asked for by their own option fail as they
// would for -o. Null when -o has been made and said all that. warnings:
// the run's warnings as they are kept (the composite's are added there when
// it speaks for the run); the legend lists them and the page's own.
// version: the tool's and engine's versions. Throws TiffproofError.
ProofPage buildProofPage(const Settings& user, RunSummary* run, const std::vector<std::string>& warnings,
                         const std::string& version);

}  // namespace tiffproof
