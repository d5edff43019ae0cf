#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../common/handles.h"
#include "../convert/source/settings.h"
#include "batch_plan.h"

namespace tiffproof {

// How a file of a folder run ended.
enum class Outcome { Converted, Incomplete, Skipped, Failed };
// As the JSON Lines' batch.status says it.
const char* outcomeName(Outcome outcome);

// A summary line for a file that never reached a run of its own.
std::string plainLine(const BatchItem& item, int status, const std::string& error);

// What every worker of one run is given.
struct WorkerSetup {
    const Settings& base;
    uint32_t threads;  // -j of each worker
    const std::vector<std::string>& commandLine;
    // With --skip-existing: what made a preview, for the record written
    // beside a complete one (the one there before is removed first).
    const nlohmann::json* recipe = nullptr;
};

// One file converted in a process of its own, which writes its summary to
// an unnamed temporary file, so that nothing is left if anyone is
// interrupted, and the names of the temporary files it opens to another.
struct Worker {
    size_t index = 0;
    pid_t pid = -1;
    FilePtr result;
    FilePtr journal;
};

// Starts the worker for item (plan index index); false, with errno set, when
// it cannot be started. Call with no other thread running.
bool startWorker(const WorkerSetup& setup, const BatchItem& item, size_t index, Worker& worker);

// What worker left once it ended with waitStatus: its summary line, how it
// ended, and for a failed or incomplete file why. Whatever temporary file
// it left (killed outright) is removed first.
struct WorkerEnd {
    std::string line;
    Outcome outcome = Outcome::Failed;
    std::string reason;
};
WorkerEnd collectWorker(const BatchItem& item, Worker& worker, int waitStatus);

}  // namespace tiffproof
