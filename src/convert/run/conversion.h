#pragma once

#include "../source/run_summary.h"
#include "../source/settings.h"

namespace tiffproof {

// One conversion to a preview file: the input set up (read, profiles loaded,
// chain built), the driver the settings ask for run over it, the preview and
// the saved profile put in place. Its facts go into facts as they are found.
// Throws TiffproofError.
void convertPreview(const Settings& settings, RunSummary& facts);

}  // namespace tiffproof
