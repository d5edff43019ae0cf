#pragma once

#include <string>
#include <vector>

#include "input.h"
#include "run_summary.h"
#include "settings.h"

namespace tiffproof {

// The files --separations DIR/STEM names: every STEM(INK).tif or .tiff in
// DIR, sorted; TiffproofError when there is none.
std::vector<std::string> separationFiles(const std::string& stem);

// The ink a plate prints: its InkNames when they name one ink, else the
// text in the file name's last parentheses, else the name's last word
// (split at _ - .) before the extension.
std::string plateInk(TIFF* tif, const std::string& path);

// The composite a separated job makes: Cyan, Magenta, Yellow and Black
// (whichever have plates), then the spots in the order given, each a plate
// checked against the first (one channel, same size and resolution, one ink
// each). Says and records the process inks with no plate.
Input readPlateSet(const Settings& settings, RunSummary::Input& summary);

}  // namespace tiffproof
