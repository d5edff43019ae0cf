#pragma once

#include <string>

#include "../convert/run_summary.h"

namespace tiffproof {

// The run's summary as a JSON document (indented, UTF-8, ending in a newline).
std::string summaryJson(const RunSummary& summary);

}  // namespace tiffproof
