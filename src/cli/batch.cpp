// The folder run: plans, starts one worker process per file, collects each
// worker's summary, reports progress and writes the JSON Lines file.
#include "batch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "../common/atomic_file.h"
#include "../common/elapsed.h"
#include "../common/error.h"
#include "../common/interrupt.h"
#include "../common/messages.h"
#include "../common/output_target.h"
#include "../common/printable.h"
#include "../common/worker_threads.h"
#include "../convert/source/default_sources.h"
#include "batch_plan.h"
#include "conversion.h"
#include "summary.h"

namespace tiffproof {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

enum class Outcome { Converted, Skipped, Failed };

const char* outcomeName(Outcome o) {
    return o == Outcome::Converted ? "converted" : o == Outcome::Skipped ? "skipped" : "failed";
}

// An output at least as new as its input is kept by --skip-existing.
bool upToDate(const std::string& input, const std::string& output) {
    struct stat in, out;
    if (stat(input.c_str(), &in) != 0 || stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
    if (out.st_mtim.tv_sec != in.st_mtim.tv_sec) return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
    return out.st_mtim.tv_nsec > in.st_mtim.tv_nsec;
}

// A summary for a file that never reached a converter of its own.
std::string plainLine(const BatchItem& item, int status, const std::string& error) {
    RunSummary s;
    s.exitStatus = status;
    s.error = error;
    s.input.path = item.input;
    s.output.path = item.output;
    return summaryLine(s);
}

// The progress display: on a terminal one line rewritten in place, into a
// pipe or file one line per finished file.
class Progress {
public:
    // The line rewritten in place goes straight to the terminal, which only
    // standard streams have.
    Progress(size_t total, Clock::time_point start)
        : total_(total), start_(start), terminal_(&currentSink() == &standardStreams() && isatty(STDOUT_FILENO)) {}

    void started(const std::string& input) {
        current_ = input;
        redraw();
    }

    void finished(const BatchItem& item, Outcome outcome, const std::string& error) {
        ++done_;
        const std::string count = concat("[", done_, "/", total_, "] ");
        clear();
        if (outcome == Outcome::Failed) {
            warn(count, "失败: ", printable(item.input), ": ", error);
        } else if (!terminal_) {
            if (outcome == Outcome::Converted) {
                say(count, "完成: ", printable(item.input), " → ", printable(item.output));
            } else {
                say(count, "跳过 (输出已是最新): ", printable(item.input));
            }
        }
        redraw();
    }

    void end() { clear(); }

private:
    void clear() {
        if (terminal_ && shown_) std::cout << "\r\033[K" << std::flush;
        shown_ = false;
    }
    void redraw() {
        if (!terminal_) return;
        const double elapsed = secondsSince(start_);
        std::string line = concat("\r\033[K已完成 ", done_, "/", total_);
        if (!current_.empty() && done_ < total_) line += "，当前: " + printable(current_);
        line += concat("，用时 ", std::lround(elapsed), " 秒");
        if (done_ > 0 && done_ < total_) {
            line += concat("，预计剩余 ", std::lround(elapsed / done_ * (total_ - done_)), " 秒");
        }
        std::cout << line << std::flush;
        shown_ = true;
    }

    size_t total_, done_ = 0;
    Clock::time_point start_;
    bool terminal_;
    bool shown_ = false;
    std::string current_;
};

// A worker process converting one file; its summary comes back through an
// unnamed temporary file, so nothing is left if anyone is interrupted.
struct Worker {
    size_t index = 0;
    FILE* result = nullptr;
};

// Starts the conversion of item in a new process; returns its id, or -1
// with why in error.
pid_t startWorker(const Settings& base, const BatchItem& item, uint32_t threads,
                  const std::vector<std::string>& commandLine, FILE* result) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    addInterruptSignals(&blocked);
    // An interrupt between fork and registration would miss this worker.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::cout << std::flush;
    std::cerr << std::flush;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        forgetInheritedRegistrations();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        // Its lines would interleave with the others'; the summary holds
        // what a reader needs (warnings, error).
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        const auto start = Clock::now();
        Settings s = base;
        s.inputPath = item.input;
        s.outputPath = item.output;
        s.threads = threads;
        s.jsonPath.clear();
        RunSummary summary;
        describeRun(summary, commandLine);
        describeSettings(summary, s);
        const int status = runConversion(s, summary);
        summary.exitStatus = status;
        summary.run.totalSeconds = secondsSince(start);
        const std::string line = summaryLine(summary);
        const int fd = fileno(result);
        size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = write(fd, line.data() + written, line.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        _exit(status);
    }
    if (pid > 0) registerChildProcess(pid);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

// What the worker left: its summary line, else a failure saying how it ended.
std::string collect(const BatchItem& item, FILE* result, int waitStatus, Outcome& outcome, std::string& error) {
    std::string text;
    std::rewind(result);
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, result)) > 0) text.append(buffer, n);
    json doc = json::parse(text, nullptr, false);
    const bool exited = WIFEXITED(waitStatus);
    if (!doc.is_discarded() && doc.is_object() && exited) {
        const int status = WEXITSTATUS(waitStatus);
        outcome = status == 0 ? Outcome::Converted : Outcome::Failed;
        error = doc["error"].is_string() ? doc["error"].get<std::string>() : std::string();
        if (outcome == Outcome::Failed && error.empty()) error = concat("退出状态 ", status);
        return text;
    }
    outcome = Outcome::Failed;
    error = WIFSIGNALED(waitStatus) ? concat("转换进程异常终止 (信号 ", WTERMSIG(waitStatus), ")")
                                    : concat("转换进程异常终止 (退出状态 ", WEXITSTATUS(waitStatus), ")");
    return plainLine(item, 1, error);
}

// A line with the batch's own facts added to a file's summary.
std::string withBatchFacts(const std::string& line, size_t index, Outcome outcome) {
    json doc = json::parse(line, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) doc = json::object();
    doc["batch"] = {{"index", index}, {"status", outcomeName(outcome)}};
    return doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The closing line: the totals and the run's own facts.
std::string closingLine(RunSummary facts, size_t files, size_t converted, size_t skipped, size_t failed) {
    json doc = json::parse(summaryLine(facts));
    json closing = {{"totals", {{"files", files}, {"converted", converted}, {"skipped", skipped}, {"failed", failed}}},
                    {"exitStatus", facts.exitStatus},
                    {"error", doc["error"]},
                    {"tool", doc["tool"]},
                    {"commandLine", doc["commandLine"]},
                    {"settings", doc["settings"]},
                    {"startTime", doc["startTime"]},
                    {"totalSeconds", doc["totalSeconds"]}};
    return closing.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The JSON Lines file must not replace an input or a preview.
void checkJsonTarget(const Settings& s, const BatchPlan& plan) {
    std::vector<std::string> read = runInputs(s);
    for (const BatchItem& item : plan.items) {
        if (sameOutputTarget(s.jsonPath, item.output)) throw TiffproofError("与另一个输出文件相同");
        read.push_back(item.input);
    }
    refuseSameFile(s.jsonPath, read);
    resolveOutputTarget(s.jsonPath);
}

// The files' outcomes as they come in: counted, shown, and with --json
// written to the JSON Lines file in input order whatever order the workers
// finish in.
class BatchResults {
public:
    BatchResults(const BatchPlan& plan, Progress& progress, AtomicFile* lines)
        : plan_(plan),
          progress_(progress),
          lines_(lines),
          finishedLines_(plan.items.size()),
          ready_(plan.items.size(), false) {}

    void finish(size_t index, const std::string& line, Outcome outcome, const std::string& error) {
        (outcome == Outcome::Converted ? converted : outcome == Outcome::Skipped ? skipped : failed) += 1;
        progress_.finished(plan_.items[index], outcome, error);
        if (!lines_) return;
        finishedLines_[index] = withBatchFacts(line, index, outcome);
        ready_[index] = true;
        while (nextToWrite_ < ready_.size() && ready_[nextToWrite_]) {
            if (jsonError.empty()) {
                try {
                    lines_->write(finishedLines_[nextToWrite_]);
                } catch (const TiffproofError& e) {
                    jsonError = e.what();
                }
            }
            std::string().swap(finishedLines_[nextToWrite_]);
            ++nextToWrite_;
        }
    }

    size_t converted = 0, skipped = 0, failed = 0;
    std::string jsonError;  // the first failure to write a line

private:
    const BatchPlan& plan_;
    Progress& progress_;
    AtomicFile* lines_;
    std::vector<std::string> finishedLines_;
    std::vector<bool> ready_;
    size_t nextToWrite_ = 0;
};

// An item that needs no worker: refused by the plan, up to date, or whose
// output folder cannot be made. True when it was settled here.
bool settleWithoutWorker(const BatchItem& item, size_t index, const BatchRequest& request, BatchResults& results) {
    if (!item.problem.empty()) {
        results.finish(index, plainLine(item, 1, item.problem), Outcome::Failed, item.problem);
        return true;
    }
    if (request.skipExisting && upToDate(item.input, item.output)) {
        results.finish(index, plainLine(item, 0, ""), Outcome::Skipped, "");
        return true;
    }
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(item.output).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (!ec) return false;
    const std::string why = "无法创建输出文件夹: " + folder.string() + reasonText(ec.value());
    results.finish(index, plainLine(item, 1, why), Outcome::Failed, why);
    return true;
}

// How the files are run side by side.
struct WorkerPlan {
    size_t workers = 1;        // processes at once
    uint32_t threadsEach = 1;  // -j of each
};

// Every item through a worker process (or settled without one), at most
// shape.workers at a time.
void runWorkers(const Settings& base, const BatchRequest& request, const BatchPlan& plan,
                const std::vector<std::string>& commandLine, WorkerPlan shape, Progress& progress,
                BatchResults& results) {
    const size_t total = plan.items.size();
    std::map<pid_t, Worker> running;
    size_t next = 0;
    while (next < total || !running.empty()) {
        while (next < total && running.size() < shape.workers) {
            const size_t index = next++;
            const BatchItem& item = plan.items[index];
            if (settleWithoutWorker(item, index, request, results)) continue;
            FILE* result = std::tmpfile();
            const pid_t pid = result ? startWorker(base, item, shape.threadsEach, commandLine, result) : -1;
            if (pid < 0) {
                if (result) std::fclose(result);
                const std::string why = "无法启动转换进程" + reasonText(errno);
                results.finish(index, plainLine(item, 1, why), Outcome::Failed, why);
                continue;
            }
            running[pid] = {index, result};
            progress.started(item.input);
        }
        if (running.empty()) continue;
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            // Someone else reaped them: how they ended is not known, so none
            // counts as converted; the files not started yet still run.
            const std::string why = "无法得知转换进程的结果" + reasonText(errno);
            for (const auto& [lost, worker] : running) {
                unregisterChildProcess(lost);
                std::fclose(worker.result);
                results.finish(worker.index, plainLine(plan.items[worker.index], 1, why), Outcome::Failed, why);
            }
            running.clear();
            continue;
        }
        const auto it = running.find(pid);
        if (it == running.end()) continue;
        unregisterChildProcess(pid);
        const Worker worker = it->second;
        running.erase(it);
        Outcome outcome = Outcome::Failed;
        std::string error;
        const std::string line = collect(plan.items[worker.index], worker.result, status, outcome, error);
        std::fclose(worker.result);
        results.finish(worker.index, line, outcome, error);
    }
}

// Before any file: the summary target checked, and a summary saying the run
// did not finish put in place, then the JSON Lines file opened. False, after
// the error, when that fails.
bool openJsonLines(const Settings& base, const BatchPlan& plan, const RunSummary& facts, AtomicFile& lines) {
    try {
        checkJsonTarget(base, plan);
    } catch (const TiffproofError& e) {
        warn("错误: ", "--json " + base.jsonPath + ": " + e.what());
        return false;
    }
    try {
        // An interrupted run leaves a file saying so, not an earlier run's.
        RunSummary unfinished = facts;
        unfinished.error = "运行未完成 (被中断或异常终止)";
        writeFileAtomically(base.jsonPath, closingLine(unfinished, plan.items.size(), 0, 0, 0), "--json 文件无法写入");
        lines.open(base.jsonPath, "--json 文件无法写入");
    } catch (const TiffproofError& e) {
        warn("错误: ", e.what());
        return false;
    }
    return true;
}

}  // namespace

int runBatch(const Settings& base, const BatchRequest& request, const std::vector<std::string>& commandLine) {
    const auto start = Clock::now();
    // Started with SIGCHLD ignored (some service managers and shells leave
    // it so), the workers would be reaped by the kernel and never reported.
    struct sigaction childDefault {};
    childDefault.sa_handler = SIG_DFL;
    sigemptyset(&childDefault.sa_mask);
    sigaction(SIGCHLD, &childDefault, nullptr);
    RunSummary facts;
    describeRun(facts, commandLine);
    describeSettings(facts, base);
    facts.exitStatus = 1;
    const bool withJson = !base.jsonPath.empty();

    BatchPlan plan;
    try {
        checkDefaultSources(base);
        plan = planBatch(request, base);
    } catch (const TiffproofError& e) {
        // Refused before anything is written; the summary says why.
        if (withJson) {
            try {
                facts.error = e.what();
                facts.run.totalSeconds = secondsSince(start);
                checkJsonTarget(base, plan);
                writeFileAtomically(base.jsonPath, closingLine(facts, 0, 0, 0, 0), "--json 文件无法写入");
            } catch (const TiffproofError&) {
                // The run is refused all the same.
            }
        }
        warn("错误: ", e.what());
        return 1;
    }
    for (const std::string& w : plan.warnings) warn(w);

    AtomicFile lines;
    if (withJson && !openJsonLines(base, plan, facts, lines)) return 1;

    const size_t total = plan.items.size();
    const uint32_t asked = base.threads != 0 ? base.threads : usableCores();
    // Files side by side when there are enough of them, else bands of one.
    const bool perFile = asked > 1 && total >= asked;
    const WorkerPlan shape{perFile ? asked : 1, perFile ? 1 : asked};

    Progress progress(total, start);
    BatchResults results(plan, progress, withJson ? &lines : nullptr);
    runWorkers(base, request, plan, commandLine, shape, progress, results);
    progress.end();

    const size_t converted = results.converted, skipped = results.skipped, failed = results.failed;
    const bool allGood = failed == 0 && converted + skipped == total;
    facts.exitStatus = allGood ? 0 : 1;
    facts.error = allGood ? std::string() : concat(failed, " 个文件转换失败");
    facts.run.totalSeconds = secondsSince(start);
    int exitStatus = facts.exitStatus;
    if (withJson) {
        try {
            if (!results.jsonError.empty()) throw TiffproofError(results.jsonError);
            lines.write(closingLine(facts, total, converted, skipped, failed));
            lines.commit();
        } catch (const TiffproofError& e) {
            warn("错误: ", e.what());
            exitStatus = 1;
        }
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", facts.run.totalSeconds);
    say("批量转换结束: 共 ", total, " 个文件，成功 ", converted, " 个，跳过 ", skipped, " 个，失败 ", failed,
        " 个，用时 ", seconds, " 秒");
    if (!allGood) warn("错误: ", facts.error);
    return exitStatus;
}

}  // namespace tiffproof
