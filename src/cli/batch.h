#pragma once

#include <string>
#include <vector>

#include "../convert/source/settings.h"
#include "options.h"

namespace tiffproof {

// A folder run (--batch): every input converted with the same settings, each
// in a worker process of its own, so that one file's failure, crash or
// memory stays its own. With -j N and at least N files, N files run at once
// on one thread each; otherwise one at a time on N threads. --json names a
// JSON Lines file: one summary per input, in input order, and a closing line
// with the totals. Returns the exit status: 0 only when every file succeeded.
int runBatch(const Settings& settings, const BatchRequest& request, const std::vector<std::string>& commandLine);

}  // namespace tiffproof
