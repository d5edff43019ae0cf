#pragma once

#include <string>

#include "../convert/source/run_summary.h"

namespace tiffproof {

// The run's summary as a JSON document (indented, UTF-8, ending in a newline).
std::string summaryJson(const RunSummary& summary);
// The same on one line, as a line of a JSON Lines file (ends in a newline).
std::string summaryLine(const RunSummary& summary);

}  // namespace tiffproof
