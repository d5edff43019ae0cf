#pragma once

#include <string>

#include "../convert/source/run_summary.h"

namespace tiffproof {

// How the run ended, as the summary's "status" says it: "failed" for a
// nonzero exit status, "incomplete" for a preview written with rows read as
// zeros or from an input that changed meanwhile, else "ok".
const char* runStatus(const RunSummary& summary);

// The run's summary as a JSON document (indented, UTF-8, ending in a newline).
std::string summaryJson(const RunSummary& summary);
// The same on one line, as a line of a JSON Lines file (ends in a newline).
std::string summaryLine(const RunSummary& summary);

}  // namespace tiffproof
