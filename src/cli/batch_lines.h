#pragma once

#include <cstddef>
#include <string>

#include "../common/handles.h"
#include "../convert/source/run_summary.h"
#include "batch_worker.h"

namespace tiffproof {

// How many files of a folder run ended which way; each file counts once.
struct Totals {
    size_t files = 0, converted = 0, incomplete = 0, skipped = 0, failed = 0;

    void add(Outcome outcome);
    bool allGood() const { return failed == 0 && incomplete == 0 && converted + skipped == files; }
};

// A file's summary line with the batch's own facts added (batch.index,
// batch.status).
std::string withBatchFacts(const std::string& line, size_t index, Outcome outcome);

// The closing line: the totals, the run's status and its own facts.
std::string closingLine(const RunSummary& facts, const Totals& totals);

// The JSON Lines file of a run: its lines gather in a file without a name
// (in the target's folder where the file system allows, else the system's
// temporary folder) and go into place, behind an AtomicFile, only with the
// closing line, so that a run killed outright leaves no temporary file.
class JsonLines {
public:
    // Throws TiffproofError: failure, ": ", path and the system's reason.
    void open(const std::string& path, const std::string& failure);
    // Throws as open does.
    void append(const std::string& line);
    void commit(const std::string& closing);

private:
    std::string path_, failure_;
    FilePtr pending_;
};

}  // namespace tiffproof
