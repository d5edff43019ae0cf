// The folder run's JSON Lines: the files' lines, the closing line, and the
// file they gather in.
#include "batch_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "../common/atomic_file.h"
#include "../common/error.h"
#include "../common/output_target.h"
#include "summary.h"

namespace tiffproof {

using nlohmann::json;

// The chained conditional picks which counter to increment, and any outcome other than Converted,
// Incomplete or Skipped counts as failed; files is not touched here.
void Totals::add(Outcome o) {
    (o == Outcome::Converted    ? converted
     : o == Outcome::Incomplete ? incomplete
     : o == Outcome::Skipped    ? skipped
                                : failed) += 1;
}

std::string withBatchFacts(const std::string& line, size_t index, Outcome outcome) {
    // Parsing does not throw, and a line that is not a JSON object becomes an empty object, so
    // every file still gets a line carrying batch.index and batch.status.
    json doc = json::parse(line, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) doc = json::object();
    doc["batch"] = {{"index", index}, {"status", outcomeName(outcome)}};
    // The replace handler substitutes invalid UTF-8 instead of throwing, and the newline ends the
    // JSON Lines record.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string closingLine(const RunSummary& facts, const Totals& t) {
    json doc = json::parse(summaryLine(facts));
    // A nonzero exit counts as failed only when no file is incomplete: with failed 0, incomplete 2
    // and exit 1 the status is "incomplete"; with incomplete 0 and exit 1 it is "failed".
    const bool failed = t.failed > 0 || (facts.exitStatus != 0 && t.incomplete == 0);
    json closing = {{"totals",
                     {{"files", t.files},
                      {"converted", t.converted},
                      {"incomplete", t.incomplete},
                      {"skipped", t.skipped},
                      {"failed", t.failed}}},
                    {"status", failed             ? "failed"
                               : t.incomplete > 0 ? "incomplete"
                                                  : "ok"},
                    {"exitStatus", facts.exitStatus},
                    {"error", doc["error"]},
                    {"tool", doc["tool"]},
                    {"commandLine", doc["commandLine"]},
                    {"settings", doc["settings"]},
                    {"startTime", doc["startTime"]},
                    {"totalSeconds", doc["totalSeconds"]}};
    return closing.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

void JsonLines::open(const std::string& path, const std::string& failure) {
    path_ = path;
    failure_ = failure;
    const std::string target = resolveOutputTarget(path);
    const size_t slash = target.rfind('/');
    // The unnamed file is made in the target's folder, so "/run.jsonl" gives "/" and "run.jsonl"
    // gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    // When fdopen fails, closing fd keeps it from leaking before the std::tmpfile fallback.
    if (fd >= 0 && !file) close(fd);
    pending_.reset(file ? file : std::tmpfile());
    if (!pending_) throw TiffproofError(failure_ + ": " + path_ + reasonText(errno));
}

void JsonLines::append(const std::string& line) {
    if (std::fwrite(line.data(), 1, line.size(), pending_.get()) != line.size()) {
        // fwrite may fail without setting errno, and ENOSPC stands in for the reason then.
        throw TiffproofError(failure_ + ": " + path_ + reasonText(errno ? errno : ENOSPC));
    }
}

void JsonLines::commit(const std::string& closing) {
    // Flushing here surfaces buffered write errors before the target is opened.
    if (std::fflush(pending_.get()) != 0) throw TiffproofError(failure_ + ": " + path_ + reasonText(errno));
    AtomicFile file;
    file.open(path_, failure_);
    // Rewinding lets the gathered lines be read from the start, after which the closing line is
    // written last.
    std::rewind(pending_.get());
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pending_.get())) > 0) file.write(std::string(buffer, n));
    if (std::ferror(pending_.get())) throw TiffproofError(failure_ + ": " + path_ + reasonText(EIO));
    file.write(closing);
    file.commit();
    // Closing the unnamed file lets the system discard it.
    pending_.reset();
}

}  // namespace tiffproof
