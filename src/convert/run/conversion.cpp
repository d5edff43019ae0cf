/*
 * Runs one preview conversion: sets the run up, then drives a PreviewPass.
 */
#include "conversion.h"

#include "preview_pass.h"

namespace tiffproof {

void convertPreview(const Settings& settings, RunSummary& facts) {
    PreviewPass pass(setUpRun(settings, facts), settings, &facts);
    pass.convert();
}

}  // namespace tiffproof
