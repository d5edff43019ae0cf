#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace tiffproof {

// One file of a folder run and where its preview goes.
struct BatchItem {
    std::string input;
    std::string output;
    // Why it cannot run (a folder that could not be read); empty when it can.
    std::string problem;
};

struct BatchPlan {
    std::vector<BatchItem> items;
    std::vector<std::string> warnings;  // folders without a TIFF, among others that have one
};

// The inputs of a folder run in order: each argument as given; a folder
// searched recursively (symbolic links to folders are not followed, so a
// loop cannot arise) for .tif and .tiff in any case, in sorted order; a
// folder met below it that is the run's own output tree (-o, or the folders
// of a pattern before its first %) is left out, so that last run's previews
// are not taken for inputs.
// The output of each: below an output folder at the input's path relative
// to the folder argument it came from (a file argument: its name alone), or
// a pattern where %s is the base name, %d the relative folder and %% a %.
// Throws TiffproofError, before anything is written, when no TIFF is found,
// the pattern is malformed, two inputs map to one output, or an output is
// one of the run's inputs.
BatchPlan planBatch(const BatchRequest& request, const Settings& settings);

// The output for an input whose base name is stem (no extension) in the
// relative folder dir ("" at the top), by pattern; throws on a % other than
// %s, %d or %%.
std::string expandPattern(const std::string& pattern, const std::string& stem, const std::string& dir);

// Whether outputPath is a pattern rather than a folder.
bool isOutputPattern(const std::string& outputPath);

}  // namespace tiffproof
