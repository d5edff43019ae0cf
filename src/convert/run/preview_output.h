#pragma once

#include <memory>
#include <string>

#include "../../output/preview_format.h"
#include "../../output/preview_writer.h"
#include "../source/run_summary.h"
#include "run_context.h"

namespace tiffproof {

// True when path ends in ".png", in any case: the preview is then a PNG.
bool isPngPath(const std::string& path);

// What a preview writer needs: size, colour space, extra channels, names, the
// embedded profile (outputProfileFor), orientation and resolution scaled to
// the preview.
PreviewFormat previewFormatOf(const RunContext& ctx);

// The preview's writer: the settings' previewTo, else a PNG or TIFF at the
// output path (a temporary file until it is finished); said, and recorded in
// facts.output.
std::unique_ptr<PreviewWriter> createPreviewWriter(const RunContext& ctx, RunSummary& facts);

}  // namespace tiffproof
