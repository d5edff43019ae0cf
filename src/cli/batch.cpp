// The folder run: plans, starts one worker process per file, collects each
// worker's summary, reports progress and writes the JSON Lines file.
#include "batch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "../common/atomic_file.h"
#include "../common/elapsed.h"
#include "../common/error.h"
#include "../common/interrupt.h"
#include "../common/messages.h"
#include "../common/output_target.h"
#include "../common/printable.h"
#include "../common/worker_threads.h"
#include "../convert/source/default_sources.h"
#include "batch_lines.h"
#include "batch_plan.h"
#include "batch_worker.h"
#include "conversion.h"
#include "made_record.h"

namespace tiffproof {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string shown(const std::string& path) { return pathText(path, TextFor::Terminal); }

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

    // Failed and incomplete files get a line of their own on a terminal too.
    void finished(const BatchItem& item, Outcome outcome, const std::string& reason) {
        ++done_;
        const std::string count = concat("[", done_, "/", total_, "] ");
        clear();
        if (outcome == Outcome::Failed) {
            warn(count, "失败: ", shown(item.input), ": ", messageText(reason, TextFor::Terminal));
        } else if (outcome == Outcome::Incomplete) {
            warn(count, "不完整: ", shown(item.input), " → ", shown(item.output), ": ", reason);
        } else if (!terminal_) {
            if (outcome == Outcome::Converted) {
                say(count, "完成: ", shown(item.input), " → ", shown(item.output));
            } else {
                say(count, "跳过 (输出已是最新): ", shown(item.input));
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
        if (!current_.empty() && done_ < total_) line += "，当前: " + shown(current_);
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

// The JSON Lines file must not replace an input, a preview or its record.
void checkJsonTarget(const Settings& s, const BatchPlan& plan, bool records) {
    std::vector<std::string> read = runInputs(s);
    for (const BatchItem& item : plan.items) {
        if (sameOutputTarget(s.jsonPath, item.output) ||
            (records && sameOutputTarget(s.jsonPath, madeRecordPath(item.output)))) {
            throw TiffproofError("与另一个输出文件相同");
        }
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
    BatchResults(const BatchPlan& plan, Progress& progress, JsonLines* lines)
        : plan_(plan),
          progress_(progress),
          lines_(lines),
          finishedLines_(plan.items.size()),
          ready_(plan.items.size(), false) {
        totals.files = plan.items.size();
    }

    void finish(size_t index, const std::string& line, Outcome outcome, const std::string& reason) {
        totals.add(outcome);
        progress_.finished(plan_.items[index], outcome, reason);
        if (!lines_) return;
        finishedLines_[index] = withBatchFacts(line, index, outcome);
        ready_[index] = true;
        while (nextToWrite_ < ready_.size() && ready_[nextToWrite_]) {
            if (jsonError.empty()) {
                try {
                    lines_->append(finishedLines_[nextToWrite_]);
                } catch (const TiffproofError& e) {
                    jsonError = e.what();
                }
            }
            std::string().swap(finishedLines_[nextToWrite_]);
            ++nextToWrite_;
        }
    }
    void fail(size_t index, const std::string& why) {
        finish(index, plainLine(plan_.items[index], 1, why), Outcome::Failed, why);
    }

    Totals totals;
    std::string jsonError;  // the first failure to write a line

private:
    const BatchPlan& plan_;
    Progress& progress_;
    JsonLines* lines_;
    std::vector<std::string> finishedLines_;
    std::vector<bool> ready_;
    size_t nextToWrite_ = 0;
};

// An item that needs no worker: refused by the plan, up to date, or whose
// output folder cannot be made. True when it was settled here.
bool settleWithoutWorker(const BatchItem& item, size_t index, const json* recipe, BatchResults& results) {
    if (!item.problem.empty()) {
        results.fail(index, item.problem);
        return true;
    }
    if (recipe && madeAsRecorded(*recipe, item)) {
        results.finish(index, plainLine(item, 0, ""), Outcome::Skipped, "");
        return true;
    }
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(item.output).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (!ec) return false;
    results.fail(index, "无法创建输出文件夹: " + folder.string() + reasonText(ec.value()));
    return true;
}

// How the files are run side by side.
struct WorkerPlan {
    size_t workers = 1;        // processes at once
    uint32_t threadsEach = 1;  // -j of each
};

// Workers reaped by someone else: how they ended is not known, so none
// counts as converted.
void failLostWorkers(std::map<pid_t, Worker>& running, BatchResults& results) {
    const std::string why = "无法得知转换进程的结果" + reasonText(errno);
    for (const auto& [lost, worker] : running) {
        unregisterChildProcess(lost);
        removeRecordedTemporaryFiles(worker.journal.get());
        results.fail(worker.index, why);
    }
    running.clear();
}

// Every item through a worker process (or settled without one), at most
// shape.workers at a time.
void runWorkers(const Settings& base, const BatchRequest& request, const BatchPlan& plan,
                const std::vector<std::string>& commandLine, WorkerPlan shape, Progress& progress,
                BatchResults& results) {
    // Hashed once: the profiles are every file's.
    const json recipe = request.skipExisting ? runRecipe(base) : json();
    const WorkerSetup setup{base, shape.threadsEach, commandLine, request.skipExisting ? &recipe : nullptr};
    const size_t total = plan.items.size();
    std::map<pid_t, Worker> running;
    size_t next = 0;
    while (next < total || !running.empty()) {
        while (next < total && running.size() < shape.workers) {
            const size_t index = next++;
            const BatchItem& item = plan.items[index];
            if (settleWithoutWorker(item, index, setup.recipe, results)) continue;
            Worker worker;
            if (!startWorker(setup, item, index, worker)) {
                results.fail(index, "无法启动转换进程" + reasonText(errno));
                continue;
            }
            const pid_t pid = worker.pid;
            running.emplace(pid, std::move(worker));
            progress.started(item.input);
        }
        if (running.empty()) continue;
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            // The files not started yet still run.
            if (errno != EINTR) failLostWorkers(running, results);
            continue;
        }
        const auto it = running.find(pid);
        if (it == running.end()) continue;
        unregisterChildProcess(pid);
        Worker worker = std::move(it->second);
        running.erase(it);
        const WorkerEnd end = collectWorker(plan.items[worker.index], worker, status);
        results.finish(worker.index, end.line, end.outcome, end.reason);
    }
}

// Before any file: the summary target checked, and a summary saying the run
// did not finish put in place, then the JSON Lines file opened. False, after
// the error, when that fails.
bool openJsonLines(const Settings& base, const BatchRequest& request, const BatchPlan& plan, const RunSummary& facts,
                   JsonLines& lines) {
    try {
        checkJsonTarget(base, plan, request.skipExisting);
    } catch (const TiffproofError& e) {
        warn("错误: ", "--json " + base.jsonPath + ": " + e.what());
        return false;
    }
    try {
        // An interrupted run leaves a file saying so, not an earlier run's.
        RunSummary unfinished = facts;
        unfinished.error = "运行未完成 (被中断或异常终止)";
        Totals none;
        none.files = plan.items.size();
        writeFileAtomically(base.jsonPath, closingLine(unfinished, none), "--json 文件无法写入");
        lines.open(base.jsonPath, "--json 文件无法写入");
    } catch (const TiffproofError& e) {
        warn("错误: ", e.what());
        return false;
    }
    return true;
}

// Why a run that did not do all it was asked failed, as its last line says.
std::string batchError(const Totals& t) {
    std::string why;
    if (t.failed > 0 || t.incomplete == 0) why = concat(t.failed, " 个文件转换失败");
    if (t.incomplete > 0) why += concat(why.empty() ? "" : "，", t.incomplete, " 个文件预览不完整");
    return why;
}

// A run refused before anything is written: the summary says why.
int refuse(const Settings& base, const BatchRequest& request, RunSummary& facts, const std::string& why,
           Clock::time_point start) {
    if (!base.jsonPath.empty()) {
        try {
            facts.error = why;
            facts.run.totalSeconds = secondsSince(start);
            checkJsonTarget(base, BatchPlan{}, request.skipExisting);
            writeFileAtomically(base.jsonPath, closingLine(facts, Totals{}), "--json 文件无法写入");
        } catch (const TiffproofError&) {
            // The run is refused all the same.
        }
    }
    warn("错误: ", messageText(why, TextFor::Terminal));
    return 1;
}

// The line that ends every folder run.
void sayTotals(const Totals& t, double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    const std::string incomplete = t.incomplete > 0 ? concat("不完整 ", t.incomplete, " 个，") : std::string();
    say("批量转换结束: 共 ", t.files, " 个文件，成功 ", t.converted, " 个，", incomplete, "跳过 ", t.skipped,
        " 个，失败 ", t.failed, " 个，用时 ", text, " 秒");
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
        return refuse(base, request, facts, e.what(), start);
    }
    for (const std::string& w : plan.warnings) warn(w);

    JsonLines lines;
    if (withJson && !openJsonLines(base, request, plan, facts, lines)) return 1;

    const size_t total = plan.items.size();
    const uint32_t asked = base.threads != 0 ? base.threads : usableCores();
    // Files side by side when there are enough of them, else bands of one.
    const bool perFile = asked > 1 && total >= asked;
    const WorkerPlan shape{perFile ? asked : 1, perFile ? 1 : asked};

    Progress progress(total, start);
    BatchResults results(plan, progress, withJson ? &lines : nullptr);
    runWorkers(base, request, plan, commandLine, shape, progress, results);
    progress.end();

    const Totals& totals = results.totals;
    const bool allGood = totals.allGood();
    facts.exitStatus = allGood ? 0 : 1;
    facts.error = allGood ? std::string() : batchError(totals);
    facts.run.totalSeconds = secondsSince(start);
    int exitStatus = facts.exitStatus;
    if (withJson) {
        try {
            if (!results.jsonError.empty()) throw TiffproofError(results.jsonError);
            lines.commit(closingLine(facts, totals));
        } catch (const TiffproofError& e) {
            warn("错误: ", e.what());
            exitStatus = 1;
        }
    }
    sayTotals(totals, facts.run.totalSeconds);
    if (!allGood) warn("错误: ", facts.error);
    return exitStatus;
}

}  // namespace tiffproof
