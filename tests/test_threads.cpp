#include <gtest/gtest.h>
#include <sched.h>
#include <tiffio.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <thread>

#include "cli/options.h"
#include "common/error.h"
#include "convert/evaluator/chain_evaluator.h"
#include "convert/run/band_runner.h"
#include "convert/run/preview_pass.h"
#include "convert/run/thread_budget.h"
#include "fixtures.h"

using namespace fixtures;

namespace {

// The nth allocation from now on this thread throws std::bad_alloc; 0: none.
thread_local int allocationsBeforeFailure = 0;

}  // namespace

// Every allocation of the test program passes here, so a test can make one
// fail where it likes.
void* operator new(std::size_t size) {
    if (allocationsBeforeFailure > 0 && --allocationsBeforeFailure == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The pair of the above; GCC cannot see that the two match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Breaks the strips holding the given rows (one row per strip), so reading
// them fails and the run reports them.
void breakRows(const std::string& path, const std::vector<uint32_t>& rows) {
    std::vector<uint64_t> offsets;
    {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint64_t* all = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &all));
        for (uint32_t r : rows) offsets.push_back(all[r]);
        TIFFClose(tif);
    }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t o : offsets) {
        f.seekp(static_cast<std::streamoff>(o));
        f.write("\xff\xff\xff\xff", 4);
    }
}

// The thread table's inputs: each its own test, so they run side by side.
struct ThreadCase {
    const char* id;  // the test's name
    const char* name;
    uint32_t w, h;
    uint16_t samples, bits;
    TiffOptions options;
    std::vector<uint32_t> broken;         // rows whose strip is damaged (one row per strip)
    std::vector<std::string> extra = {};  // @name: the workspace's profile (Workspace::expand)
    // -j 0 (one per core; 2 here, as -j 2) and no -j (the same) on one input
    // only: they only pick the count.
    bool everyWayToCount = false;
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

const ThreadCase kThreadCases[] = {
    {"ContiguousStrips", "contiguous strips", 310, 170, 6, 8, {}, {}, {}, true},
    {"SixteenBits", "16 bits", 170, 310, 4, 16, {}, {}},
    // The warnings keep tallies per worker: the shares printed must match.
    // Over painted spots the gamut check sees the colour alone; rows that
    // fail are counted once.
    {"BothWarningsSpotsDamagedRows",
     "both warnings, spots, 16 bits, damaged rows",
     280,
     190,
     6,
     16,
     tiffOptions([](TiffOptions& o) {
         o.compression = COMPRESSION_ADOBE_DEFLATE;
         o.rowsPerStrip = 1;
     }),
     {3, 40, 41, 120},
     {"--gamut-warning", "--ink-limit-warning", "240", "--spot-lab", "55,70,-10;80,-30,60"}},
    {"GamutWarningRgbThroughAPress",
     "gamut warning, RGB through a press",
     260,
     180,
     3,
     8,
     {},
     {},
     {"-m", "@cmyk", "--gamut-warning"}},
    {"PaintedSpots",
     "spots painted over the process colour",
     240,
     160,
     6,
     8,
     {},
     {},
     {"--spot-lab", "55,70,-10;80,-30,60"}},
    {"DeflateStripsOf16Rows",
     "deflate strips of 16 rows",
     900,
     640,
     6,
     8,
     tiffOptions([](TiffOptions& o) {
         o.compression = COMPRESSION_ADOBE_DEFLATE;
         o.rowsPerStrip = 16;
     }),
     {}},
    {"Tiles", "tiles", 400, 300, 6, 8, tiffOptions([](TiffOptions& o) { o.tileSize = 32; }), {}},
    {"SeparatePlanesLzw",
     "separate planes, LZW",
     300,
     260,
     5,
     16,
     tiffOptions([](TiffOptions& o) {
         o.separatePlanes = true;
         o.compression = COMPRESSION_LZW;
         o.rowsPerStrip = 9;
     }),
     {}},
    {"RgbDamagedRows",
     "RGB, damaged rows",
     300,
     200,
     3,
     8,
     tiffOptions([](TiffOptions& o) {
         o.compression = COMPRESSION_ADOBE_DEFLATE;
         o.rowsPerStrip = 1;
     }),
     {3, 40, 41, 120, 199}},
};

class ThreadTable : public ::testing::TestWithParam<ThreadCase> {};

}  // namespace

// Every thread count gives the -j 1 file byte for byte and the same messages
// in the same order, for every layout, depth and both resamplers.
TEST_P(ThreadTable, EveryThreadCountGivesTheSingleThreadedPreview) {
    const ThreadCase& c = GetParam();
    Workspace ws;
    const std::string in = ws.path("in.tif");
    writeTiff(in, noiseImage(c.w, c.h, c.samples, c.bits, c.w + c.samples), c.options);
    if (!c.broken.empty()) breakRows(in, c.broken);
    for (const char* resample : {"bilinear", "area"}) {
        for (const char* size : {"1000", "77"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + resample + ", --size " + size);
            std::vector<std::string> base = {"-i", in, "--resample", resample, "--size", size};
            if (c.samples >= 4) base.insert(base.end(), {"-s", ws.cmyk, "-m", ws.cmykPlain});
            for (const std::string& arg : c.extra) base.push_back(ws.expand(arg));
            RunResult single;
            std::vector<uint8_t> expected;
            std::vector<const char*> counts = {"1", "2", "5"};
            if (c.everyWayToCount) counts.insert(counts.end(), {"0", "default"});
            for (const char* threads : counts) {
                std::vector<std::string> args = base;
                const std::string out = ws.path(std::string("out-") + threads + ".tif");
                const std::string summary = ws.path(std::string("summary-") + threads + ".json");
                args.insert(args.end(), {"-o", out, "--json", summary});
                if (std::string(threads) != "default") args.insert(args.end(), {"-j", threads});
                const RunResult r = run(args);
                ASSERT_EQ(r.status, 0) << r.err;
                // Every line on standard error, libtiff's included, is a
                // warning of the summary, in order.
                std::vector<std::string> lines;
                std::istringstream err(r.err);
                for (std::string line; std::getline(err, line);) lines.push_back(line);
                std::ifstream json(summary);
                EXPECT_EQ(nlohmann::json::parse(json)["warnings"].get<std::vector<std::string>>(), lines);
                if (expected.empty()) {
                    single = r;
                    expected = readFile(out);
                    if (!c.broken.empty() && std::string(size) == "1000") {
                        EXPECT_NE(r.err.find("读取第 41 行失败\n"), std::string::npos) << r.err;
                    }
                    continue;
                }
                SCOPED_TRACE(std::string("-j ") + threads);
                EXPECT_TRUE(readFile(out) == expected);
                // Only the output name differs in the messages.
                std::string o = r.out;
                for (size_t at; (at = o.find(out)) != std::string::npos;)
                    o.replace(at, out.size(), ws.path("out-1.tif"));
                EXPECT_EQ(o, single.out);
                EXPECT_EQ(r.err, single.err);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadTable, ::testing::ValuesIn(kThreadCases),
                         [](const ::testing::TestParamInfo<ThreadCase>& p) { return std::string(p.param.id); });

// A copy cut short: the rows next to the lost ones are blended alike
// whichever worker reads the last whole row, and however often it has read
// it before: every run at every thread count gives the -j 1 bytes.
TEST(Threads, ACutShortInputGivesTheSingleThreadedBytesEveryRun) {
    Workspace ws;
    const std::string in = ws.path("cut.tif");
    writeFile(in, directoryFirstTiff(noiseImage(40, 60, 4, 8, 13), 15));
    for (const char* resample : {"bilinear", "area"}) {
        SCOPED_TRACE(resample);
        auto preview = [&](const char* threads) {
            const RunResult r =
                run({"-i", in, "-o", ws.path("out.tif"), "-s", ws.cmyk, "--resample", resample, "-j", threads});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("警告: 45 行读取失败，预览不完整\n"), std::string::npos) << r.err;
            return readFile(ws.path("out.tif"));
        };
        const std::vector<uint8_t> expected = preview("1");
        for (const char* threads : {"2", "3", "4", "8", "15"}) {
            for (int run = 0; run < 8; ++run) {
                SCOPED_TRACE(std::string("-j ") + threads + ", run " + std::to_string(run));
                ASSERT_TRUE(preview(threads) == expected);
            }
        }
    }
}

TEST(Threads, RefusesABadThreadCount) {
    for (const char* value : {"-1", "abc", "1025", "", "2.5", " 2", "+2", "99999999999"}) {
        SCOPED_TRACE(value);
        const RunResult r = run({"-i", "in.tif", "-o", "out.tif", "-j", value});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("错误: 线程数必须是 0 到 1024 之间的整数: ") + value + "\n");
        const RunResult longForm = run({"-i", "in.tif", "-o", "out.tif", "--threads", value});
        EXPECT_EQ(longForm.err, r.err);
    }
    const RunResult missing = run({"-i", "in.tif", "-o", "out.tif", "-j"});
    EXPECT_EQ(missing.err, "错误: 选项 -j 缺少参数值\n");
}

// The thread count: -j, else TIFFPROOF_THREADS (checked as -j is, empty
// as unset), else one per core (0).
TEST(Threads, CountFromTheOptionThenTheEnvironment) {
    const char* before = std::getenv("TIFFPROOF_THREADS");
    const std::string saved = before ? before : "";
    struct Case {
        const char* environment;  // nullptr: unset
        std::vector<std::string> options;
        uint32_t threads;     // when accepted
        const char* refused;  // the message, when refused
    } cases[] = {
        {nullptr, {}, 0, nullptr},
        {"", {}, 0, nullptr},
        {"3", {}, 3, nullptr},
        {"0", {}, 0, nullptr},
        {"3", {"-j", "1"}, 1, nullptr},
        {"abc", {"--threads", "2"}, 2, nullptr},
        {"abc", {}, 0, "错误: 环境变量 TIFFPROOF_THREADS 必须是 0 到 1024 之间的整数: abc"},
        {"1025", {}, 0, "错误: 环境变量 TIFFPROOF_THREADS 必须是 0 到 1024 之间的整数: 1025"},
        {"-1", {}, 0, "错误: 环境变量 TIFFPROOF_THREADS 必须是 0 到 1024 之间的整数: -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.environment ? c.environment : "(unset)") + " " +
                     (c.options.empty() ? "" : c.options[1]));
        if (c.environment) {
            setenv("TIFFPROOF_THREADS", c.environment, 1);
        } else {
            unsetenv("TIFFPROOF_THREADS");
        }
        std::vector<std::string> args = {"-i", "in.tif", "-o", "out.tif"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const tiffproof::ScanResult scan = tiffproof::scanOptions(args);
        if (c.refused) {
            EXPECT_EQ(scan.outcome, tiffproof::ScanResult::Fail);
            EXPECT_EQ(scan.message, c.refused);
        } else {
            EXPECT_EQ(scan.message, "");
            EXPECT_EQ(scan.settings.threads, c.threads);
        }
    }
    if (before) {
        setenv("TIFFPROOF_THREADS", saved.c_str(), 1);
    } else {
        unsetenv("TIFFPROOF_THREADS");
    }
}

// A band that fails: the bands before it are replayed in order, its own
// output up to the failure too, then its exception reaches the caller, with
// every worker stopped and nothing after it replayed.
TEST(Threads, AWorkersFailureReachesTheCallingThread) {
    for (unsigned workers : {1u, 2u, 5u}) {
        SCOPED_TRACE(workers);
        std::atomic<int> running{0};
        std::vector<uint32_t> replayed;
        std::vector<std::string> messages;
        try {
            tiffproof::runBands(
                workers, 200,
                [&](unsigned, uint32_t band, tiffproof::BandOutput& out) {
                    ++running;
                    const uint8_t row[3] = {static_cast<uint8_t>(band), 1, 2};
                    out.addRow(band, row, 3);
                    if (band == 37) {
                        out.addMessage("before the failure");
                        --running;
                        throw tiffproof::TiffproofError("band 37 failed");
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(band % 7 * 50));
                    --running;
                },
                [&](uint32_t band, const tiffproof::BandOutput& out) {
                    replayed.push_back(band);
                    for (const auto& e : out.events()) {
                        if (e.isRow) {
                            EXPECT_EQ(e.y, band);
                            EXPECT_EQ(out.rowData(e)[0], static_cast<uint8_t>(band));
                        } else {
                            messages.push_back(e.text);
                        }
                    }
                });
            ADD_FAILURE() << "no exception";
        } catch (const tiffproof::TiffproofError& e) {
            EXPECT_STREQ(e.what(), "band 37 failed");
        }
        EXPECT_EQ(running.load(), 0);  // no worker still inside a band
        ASSERT_EQ(replayed.size(), 38u);
        for (uint32_t b = 0; b < replayed.size(); ++b) EXPECT_EQ(replayed[b], b);
        EXPECT_EQ(messages, std::vector<std::string>{"before the failure"});
    }
}

// Memory running out in the band runner's own bookkeeping on a worker:
// either allocation of a row's copy into the band's output, or the entry
// that keeps the finished band for replay. The std::bad_alloc reaches the
// caller instead of ending the process, and no replayed row points past the
// bytes kept.
TEST(Threads, AllocationFailureInTheBandRunnerReachesTheCallingThread) {
    struct Case {
        const char* name;
        int failAt;       // the failing band's nth allocation from the arming on
        bool afterRow;    // armed once the row is recorded, so the band's entry fails
        size_t replayed;  // bands replayed: the failing one too, up to its failure
    } cases[] = {
        {"the first allocation of a row's copy", 1, false, 6},
        {"the second allocation of a row's copy", 2, false, 6},
        {"the finished band's entry", 1, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<uint32_t, size_t>> replayed;  // band, rows
        EXPECT_THROW(tiffproof::runBands(
                         2, 12,
                         [&](unsigned, uint32_t band, tiffproof::BandOutput& out) {
                             const std::vector<uint8_t> row(64, static_cast<uint8_t>(band));
                             if (band == 5 && !c.afterRow) allocationsBeforeFailure = c.failAt;
                             out.addRow(band, row.data(), row.size());
                             if (band == 5 && c.afterRow) allocationsBeforeFailure = c.failAt;
                         },
                         [&](uint32_t band, const tiffproof::BandOutput& out) {
                             replayed.emplace_back(band, out.events().size());
                             if (band == 5) return;  // its row is not to be read: it may not be there
                             for (const auto& e : out.events()) EXPECT_EQ(out.rowData(e)[63], band);
                         }),
                     std::bad_alloc);
        ASSERT_EQ(replayed.size(), c.replayed);
        for (uint32_t b = 0; b < replayed.size(); ++b) {
            EXPECT_EQ(replayed[b].first, b);
            EXPECT_EQ(replayed[b].second, b == 5 ? 0u : 1u) << b;
        }
    }
}

// A worker that cannot open its own input handle ends the run with the
// usual message and the system's reason, and leaves no output behind.
TEST(Threads, AFailedWorkerEndsTheRunAndWritesNothing) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    writeTiff(in, noiseImage(200, 150, 4, 8, 3));
    const size_t entries = ws.dir.entries().size();
    tiffproof::Settings s;
    s.inputPath = in;
    s.outputPath = out;
    s.srcIccPath = ws.cmyk;
    s.threads = 2;
    {
        CapturedMessages quiet;
        tiffproof::PreviewPass converter(s);
        std::remove(in.c_str());  // the converter's own handle stays open; the workers' cannot be opened
        try {
            converter.convert();
            ADD_FAILURE() << "no exception";
        } catch (const tiffproof::TiffproofError& e) {
            EXPECT_EQ(std::string(e.what()), "无法打开输入 TIFF: " + in + " (No such file or directory)");
        }
    }
    EXPECT_EQ(ws.dir.entries().size(), entries - 1);  // in.tif gone, no output or temporary file
}

// One transform handle and one fast evaluator used by several threads at
// once give what each gives alone: the engine copies its one-pixel cache
// per call, and the evaluator keeps its scratch on the stack.
TEST(Threads, OneTransformIsSafeToShareAcrossThreads) {
    tiffproof::ProfilePtr cmyk = makeCmykProfile(), srgb(cmsCreate_sRGBProfile());
    const cmsUInt32Number inFormat = CHANNELS_SH(4) | BYTES_SH(1), outFormat = CHANNELS_SH(3) | BYTES_SH(1);
    tiffproof::TransformPtr t(
        cmsCreateTransform(cmyk.get(), inFormat, srgb.get(), outFormat, 1, cmsFLAGS_BLACKPOINTCOMPENSATION));
    ASSERT_TRUE(t);
    std::string reason;
    auto fast = tiffproof::ChainEvaluator::create(t.get(), 4, 3, 1, reason);
    ASSERT_TRUE(fast) << reason;
    constexpr int kThreads = 4;
    constexpr size_t kPixels = 200000;
    std::vector<std::vector<uint8_t>> inputs(kThreads), alone(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        std::mt19937 random(100 + i);
        inputs[i].resize(kPixels * 4);
        // Runs of repeated pixels exercise the engine's one-pixel cache.
        for (size_t p = 0; p < kPixels; ++p) {
            if (p % 3 == 0) {
                const uint32_t v = static_cast<uint32_t>(random());
                std::memcpy(&inputs[i][p * 4], &v, 4);
            } else {
                std::memcpy(&inputs[i][p * 4], &inputs[i][(p - p % 3) * 4], 4);
            }
        }
        alone[i].resize(kPixels * 3);
        cmsDoTransform(t.get(), inputs[i].data(), alone[i].data(), kPixels);
    }
    std::vector<std::vector<uint8_t>> engine(kThreads, std::vector<uint8_t>(kPixels * 3));
    std::vector<std::vector<uint8_t>> ours = engine;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Small calls, many of them, so the threads interleave.
            for (size_t p = 0; p < kPixels; p += 97) {
                const size_t n = std::min<size_t>(97, kPixels - p);
                cmsDoTransform(t.get(), &inputs[i][p * 4], &engine[i][p * 3], static_cast<cmsUInt32Number>(n));
                fast->run(&inputs[i][p * 4], &ours[i][p * 3], n);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(engine[i] == alone[i]) << i;
        EXPECT_TRUE(ours[i] == alone[i]) << i;
    }
}

// With no count asked for, a run takes one worker per core it may run on:
// pinned to one core (as taskset or a cpuset pins a process), one.
TEST(Threads, DefaultCountFollowsTheCpuAffinity) {
    Workspace ws;
    const std::string in = ws.path("in.tif");
    writeTiff(in, noiseImage(40, 30, 3, 8, 1));
    const char* before = std::getenv("TIFFPROOF_THREADS");
    const std::string saved = before ? before : "";
    unsetenv("TIFFPROOF_THREADS");
    auto threadsUsed = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"-i", in, "-o", ws.path("out.tif"), "--json", ws.path("summary.json")};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::ifstream json(ws.path("summary.json"));
        return nlohmann::json::parse(json)["settings"]["threads"].get<int>();
    };
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(threadsUsed({}), CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int pinned = threadsUsed({}), asked = threadsUsed({"-j", "3"});
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(pinned, 1);
    EXPECT_EQ(asked, 3);
    if (before) setenv("TIFFPROOF_THREADS", saved.c_str(), 1);
}

// Workers each hold decoded data of their own; where one holds much (a huge
// tile, a band of many separate planes), fewer of them keep the total within
// the budget, never fewer than one.
TEST(Threads, BudgetBoundsWorkersByWhatEachHoldsDecoded) {
    using tiffproof::DecodeHold;
    using tiffproof::ThreadBudget;
    const uint64_t MiB = 1u << 20;
    struct Case {
        const char* name;
        DecodeHold hold;
        unsigned asked, threads;
        bool tiles;
    } cases[] = {
        {"contiguous strips: no bound", {}, 64, 64, false},
        {"64 MiB tiles: 512 MiB of them", {64 * MiB, 0}, 16, 8, true},
        {"64 MiB tiles, fewer asked", {64 * MiB, 0}, 4, 4, false},
        {"small tiles", {256 << 10, 0}, 64, 64, false},
        {"256 MiB tiles: two", {256 * MiB, 0}, 4, 2, true},
        {"more than the whole budget: still one", {600 * MiB, 0}, 4, 1, true},
        {"a full 16 MiB band of planes: one", {0, 16 * MiB}, 8, 1, false},
        {"8 MiB bands of planes: three", {0, 8 * MiB}, 8, 3, false},
        {"small bands of planes", {0, 384 << 10}, 64, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThreadBudget b = ThreadBudget::fit(c.hold, c.asked);
        EXPECT_EQ(b.threads, c.threads);
        EXPECT_EQ(b.tiles, c.tiles);
        const uint64_t each = c.hold.tileBytes ? c.hold.tileBytes : c.hold.planeBandBytes;
        EXPECT_EQ(b.heldBytes, b.threads < c.asked ? each : 0);
    }
}

// What a worker holds of a file in separate planes: the rows of a strip it
// keeps, each the columns read of every plane, as many as a band holds.
TEST(Threads, BandOfSeparatePlanesIsWhatTheReaderKeeps) {
    Workspace ws;
    const std::string in = ws.path("in.tif");
    struct Case {
        uint32_t rowsPerStrip;
        size_t readColumns;
        uint64_t bytes;
    } cases[] = {
        {16, 50, 16 * 50 * 40},
        {16, 7, 16 * 7 * 40},
        {500, 50, 30 * 50 * 40},        // a strip beyond the image: its rows
        {16, 100000, 4 * 100000 * 40},  // rows of 4 MB: four fill a band
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowsPerStrip);
        writeTiff(in, noiseImage(50, 30, 40, 8, 2), tiffOptions([&](TiffOptions& o) {
                      o.separatePlanes = true;
                      o.rowsPerStrip = c.rowsPerStrip;
                  }));
        TIFF* tif = TIFFOpen(in.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(tiffproof::DecodeHold::of(tif, c.readColumns, 40, 8).planeBandBytes, c.bytes);
        EXPECT_EQ(tiffproof::DecodeHold::of(tif, c.readColumns, 40, 8).tileBytes, 0u);
        TIFFClose(tif);
    }
    writeTiff(in, noiseImage(50, 30, 40, 8, 2));
    TIFF* tif = TIFFOpen(in.c_str(), "r");
    EXPECT_EQ(tiffproof::DecodeHold::of(tif, 50, 40, 8).planeBandBytes, 0u);  // contiguous
    TIFFClose(tif);
}

// The evaluator's set-up spread over threads (the output curves' step search
// and proof, the comparison with the engine) takes the same transforms and
// gives the engine's bytes, as the one-thread set-up does.
TEST(Threads, EvaluatorSetUpOnSeveralThreadsGivesTheEnginesBytes) {
    tiffproof::ProfilePtr cmyk = makeCmykProfile(), srgb(cmsCreate_sRGBProfile());
    for (uint32_t bytes : {1u, 2u}) {
        SCOPED_TRACE(bytes == 1 ? "8 bits" : "16 bits");
        const cmsUInt32Number inFormat = CHANNELS_SH(4) | BYTES_SH(bytes), outFormat = CHANNELS_SH(3) | BYTES_SH(bytes);
        tiffproof::TransformPtr t(cmsCreateTransform(cmyk.get(), inFormat, srgb.get(), outFormat, 1, 0));
        ASSERT_TRUE(t);
        std::string whyAlone, whySpread;
        auto alone = tiffproof::ChainEvaluator::create(t.get(), 4, 3, bytes, whyAlone, true, 1);
        auto spread = tiffproof::ChainEvaluator::create(t.get(), 4, 3, bytes, whySpread, true, 3);
        ASSERT_TRUE(alone) << whyAlone;
        ASSERT_TRUE(spread) << whySpread;
        constexpr size_t kPixels = 50000;
        std::vector<uint8_t> in(kPixels * 4 * bytes);
        std::mt19937 random(7);
        for (uint8_t& b : in) b = static_cast<uint8_t>(random());
        std::vector<uint8_t> engine(kPixels * 3 * bytes), ours(engine.size());
        cmsDoTransform(t.get(), in.data(), engine.data(), kPixels);
        spread->run(in.data(), ours.data(), kPixels);
        EXPECT_TRUE(ours == engine);
    }
}
