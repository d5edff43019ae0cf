// A folder run's worker process: one file converted as a single-file run
// converts it, its summary handed back to the parent.
#include "batch_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "../common/atomic_file.h"
#include "../common/elapsed.h"
#include "../common/error.h"
#include "../common/file_stamp.h"
#include "../common/interrupt.h"
#include "../common/messages.h"
#include "conversion.h"
#include "made_record.h"
#include "summary.h"

namespace tiffproof {

namespace {

using nlohmann::json;

// Writes all of text to fd, as far as it goes.
void writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
}

// The worker's whole life after fork: never returns.
[[noreturn]] void runWorker(const WorkerSetup& setup, const BatchItem& item, int resultFd) {
    const auto start = std::chrono::steady_clock::now();
    Settings s = setup.base;
    s.inputPath = item.input;
    s.outputPath = item.output;
    s.threads = setup.threads;
    s.jsonPath.clear();
    RunSummary summary;
    describeRun(summary, setup.commandLine);
    describeSettings(summary, s);
    // A record left from before would speak for whatever this run leaves.
    if (setup.recipe) unlink(madeRecordPath(item.output).c_str());
    const std::optional<FileStamp> before = stampOf(item.input);
    const int status = runConversion(s, summary);
    // A file still being copied or replaced may have been read in part old,
    // in part new, or cut short after the rows were read.
    if (status == 0 && stampOf(item.input) != before) {
        summary.inputChanged = true;
        summary.warnings.push_back("警告: 输入在转换过程中被改动，预览可能不完整");
    }
    if (setup.recipe && before && std::string(runStatus(summary)) == "ok") {
        try {
            writeMadeRecord(*setup.recipe, item, *before);
        } catch (const TiffproofError& e) {
            // The preview stands; the next run makes it again.
            summary.warnings.push_back(std::string("警告: ") + e.what());
        }
    }
    summary.exitStatus = status;
    summary.run.totalSeconds = secondsSince(start);
    writeAll(resultFd, summaryLine(summary));
    _exit(status);
}

// Why an incomplete file is incomplete, for its progress line.
std::string incompleteReason(const json& doc) {
    const json& rows = doc["failedRows"]["read"];
    if (rows.is_array() && !rows.empty()) return concat(rows.size(), " 行读取失败，预览不完整");
    return "输入在转换过程中被改动，预览可能不完整";
}

}  // namespace

const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Converted:
            return "converted";
        case Outcome::Incomplete:
            return "incomplete";
        case Outcome::Skipped:
            return "skipped";
        default:
            return "failed";
    }
}

std::string plainLine(const BatchItem& item, int status, const std::string& error) {
    RunSummary s;
    s.exitStatus = status;
    s.error = error;
    s.input.path = item.input;
    s.output.path = item.output;
    return summaryLine(s);
}

bool startWorker(const WorkerSetup& setup, const BatchItem& item, size_t index, Worker& worker) {
    worker.index = index;
    worker.result.reset(std::tmpfile());
    worker.journal.reset(std::tmpfile());
    if (!worker.result || !worker.journal) return false;
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    addInterruptSignals(&blocked);
    // An interrupt between fork and registration would miss this worker.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::cout << std::flush;
    std::cerr << std::flush;
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        becomeWorkerProcess(parent);
        recordTemporaryFilesIn(fileno(worker.journal.get()));
        // Its lines would interleave with the others'; the summary holds
        // what a reader needs (warnings, error).
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        runWorker(setup, item, fileno(worker.result.get()));
    }
    const int error = errno;
    if (pid > 0) registerChildProcess(pid);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    worker.pid = pid;
    errno = error;
    return pid > 0;
}

WorkerEnd collectWorker(const BatchItem& item, Worker& worker, int waitStatus) {
    removeRecordedTemporaryFiles(worker.journal.get());
    WorkerEnd end;
    std::string text;
    std::FILE* result = worker.result.get();
    std::rewind(result);
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, result)) > 0) text.append(buffer, n);
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_discarded() && doc.is_object() && WIFEXITED(waitStatus)) {
        const int status = WEXITSTATUS(waitStatus);
        end.line = text;
        if (status != 0) {
            end.outcome = Outcome::Failed;
            end.reason = doc["error"].is_string() ? doc["error"].get<std::string>() : std::string();
            if (end.reason.empty()) end.reason = concat("退出状态 ", status);
        } else if (doc["status"] == "incomplete") {
            end.outcome = Outcome::Incomplete;
            end.reason = incompleteReason(doc);
        } else {
            end.outcome = Outcome::Converted;
        }
        return end;
    }
    end.outcome = Outcome::Failed;
    end.reason = WIFSIGNALED(waitStatus) ? concat("转换进程异常终止 (信号 ", WTERMSIG(waitStatus), ")")
                                         : concat("转换进程异常终止 (退出状态 ", WEXITSTATUS(waitStatus), ")");
    end.line = plainLine(item, 1, end.reason);
    return end;
}

}  // namespace tiffproof
