// Folder runs (--batch) and default source profiles by colour model: one
// command line over a mixed folder gives, file by file, the preview a
// single-file run gives; bad files are reported on their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures.h"

using namespace fixtures;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* const kWideRgb = "/usr/share/color/icc/ghostscript/a98.icc";
const char* const kPressCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

RunResult runProgram(const std::vector<std::string>& args) { return runChild(TIFFPROOF_BINARY, args, 300); }

std::vector<json> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<json> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(json::parse(line));
    return lines;
}

// Every file below dir, relative, sorted.
std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One input of the mixed folder: how it is made, and the source profile a
// single-file run must name to give the same preview ("" for none: the
// file's own).
struct MixedFile {
    std::string name;
    std::function<void(const std::string& path, const Workspace& ws)> make;
    std::string source;  // @cmyk, @gray or the wide RGB profile; "" embedded; "-" a bad file
    std::string error;   // what a bad file is reported with
};

std::vector<MixedFile> mixedFolder() {
    auto cmyk = [](uint16_t samples, uint16_t bits, TiffOptions options = {}) {
        return [=](const std::string& path, const Workspace&) {
            writeTiff(path, noiseImage(30, 20, samples, bits, samples * 7 + bits), options);
        };
    };
    return {
        {"cmyk-tagged.tif",
         [](const std::string& path, const Workspace&) {
             TiffOptions o;
             o.icc = readFile(kPressCmyk);
             writeTiff(path, noiseImage(30, 20, 4, 8, 1), o);
         },
         "", ""},
        {"cmyk-untagged.tif", cmyk(4, 8), "@cmyk", ""},
        {"cmyk-spots.tif", cmyk(6, 8), "@cmyk", ""},
        {"cmyk16.tif", cmyk(4, 16, tiffOptions([](TiffOptions& o) { o.compression = COMPRESSION_LZW; })), "@cmyk", ""},
        {"rgb.tif", [](const std::string& path, const Workspace&) { writeTiff(path, noiseImage(30, 20, 3, 8, 2)); },
         kWideRgb, ""},
        {"rgba.tif",
         [](const std::string& path, const Workspace&) {
             Image img = noiseImage(30, 20, 4, 8, 3);
             img.photometric = PHOTOMETRIC_RGB;
             img.extraSamples = {EXTRASAMPLE_UNASSALPHA};
             writeTiff(path, img);
         },
         kWideRgb, ""},
        {"gray.tif", [](const std::string& path, const Workspace&) { writeTiff(path, noiseImage(30, 20, 1, 8, 4)); },
         "@gray", ""},
        {"jpeg.tif",
         [](const std::string& path, const Workspace&) {
             writeTiff(path, noiseImage(32, 32, 3, 8, 5), tiffOptions([](TiffOptions& o) { o.jpegYCbCr = true; }));
         },
         kWideRgb, ""},
        {"palette.tif",
         [](const std::string& path, const Workspace&) {
             Image img = noiseImage(30, 20, 1, 8, 7);
             img.photometric = PHOTOMETRIC_PALETTE;
             writeTiff(path, img);
         },
         kWideRgb, ""},
        {"damaged.tif", [](const std::string& path, const Workspace&) { writeFile(path, "II*\0garbage"); }, "-",
         "无法打开输入 TIFF: "},
        {"float.tif",
         [](const std::string& path, const Workspace&) {
             writeTiff(path, noiseImage(8, 8, 3, 32, 6), tiffOptions([](TiffOptions& o) { o.sampleFormat = 3; }));
         },
         "-", "不支持浮点样本 (SampleFormat 3)"},
    };
}

std::vector<std::string> withDefaults(const Workspace& ws, std::vector<std::string> args) {
    for (const char* a :
         {"--default-cmyk", ws.cmyk.c_str(), "--default-rgb", kWideRgb, "--default-gray", ws.gray.c_str()}) {
        args.push_back(a);
    }
    return args;
}

bool haveDebianProfiles() { return fs::exists(kWideRgb) && fs::exists(kPressCmyk); }

}  // namespace

// The whole folder with one command line: every good file as its own
// single-file run with the source its colour model calls for; the bad ones
// reported, the rest converted, status 1, one JSON line per file.
TEST(Batch, MixedFolderMatchesSingleFileRuns) {
    if (!haveDebianProfiles()) GTEST_SKIP() << "libgs-common's profiles are missing";
    Workspace ws;
    const std::vector<MixedFile> files = mixedFolder();
    fs::create_directories(ws.path("in/sub"));
    for (size_t i = 0; i < files.size(); ++i) {
        // Half of them a folder down, to be mirrored.
        files[i].make(ws.path(i % 2 ? "in/sub/" : "in/") + files[i].name, ws);
    }
    const RunResult r =
        runProgram(withDefaults(ws, {"--batch", ws.path("in"), "-o", ws.path("out"), "--json", ws.path("run.jsonl")}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("错误: 2 个文件转换失败"), std::string::npos) << r.err;

    const std::vector<json> lines = readLines(ws.path("run.jsonl"));
    ASSERT_EQ(lines.size(), files.size() + 1);
    std::map<std::string, json> byInput;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["batch"]["index"], i);
        byInput[fs::path(lines[i]["input"]["path"].get<std::string>()).filename().string()] = lines[i];
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const MixedFile& f = files[i];
        SCOPED_TRACE(f.name);
        const std::string rel = (i % 2 ? "sub/" : "") + f.name;
        const json& line = byInput.at(f.name);
        if (f.source == "-") {
            EXPECT_EQ(line["batch"]["status"], "failed");
            EXPECT_NE(line["error"].get<std::string>().find(f.error), std::string::npos) << line["error"];
            EXPECT_NE(r.err.find(f.name), std::string::npos);
            EXPECT_FALSE(fs::exists(ws.path("out/" + rel)));
            continue;
        }
        EXPECT_EQ(line["batch"]["status"], "converted");
        EXPECT_EQ(line["exitStatus"], 0);
        EXPECT_EQ(line["output"]["path"], ws.path("out/" + rel));
        std::vector<std::string> single = {"-i", ws.path("in/" + rel), "-o", ws.path("single.tif")};
        if (!f.source.empty()) {
            single.push_back("-s");
            single.push_back(ws.expand(f.source));
        }
        const RunResult one = runProgram(single);
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(readFile(ws.path("out/" + rel)), readFile(ws.path("single.tif")));
        EXPECT_EQ(line["profiles"][0]["origin"], f.source.empty() ? "embedded" : "default");
    }
    const json& totals = lines.back()["totals"];
    EXPECT_EQ(totals, json::parse(R"({"files": 11, "converted": 9, "incomplete": 0, "skipped": 0, "failed": 2})"));
    EXPECT_EQ(lines.back()["exitStatus"], 1);
}

// Spread over two worker processes the files come out byte for byte as with
// one, and the JSON Lines in the same order with the same facts.
TEST(Batch, TwoWorkersEqualOne) {
    Workspace ws;
    fs::create_directories(ws.path("in"));
    for (int i = 0; i < 6; ++i) {
        writeTiff(ws.path("in/f" + std::to_string(i) + ".tif"), noiseImage(40, 30, i % 2 ? 4 : 6, 8, i + 10));
    }
    auto runWith = [&](const std::string& threads) {
        const RunResult r = runProgram({"--batch", ws.path("in"), "-o", ws.path("out" + threads), "--default-cmyk",
                                        ws.cmyk, "-j", threads, "--json", ws.path(threads + ".jsonl")});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<json> lines = readLines(ws.path(threads + ".jsonl"));
        for (json& line : lines) {
            // What differs between the runs by nature: when, how long, how asked.
            for (const char* key : {"startTime", "totalSeconds", "timings", "commandLine"}) line.erase(key);
            if (line["output"].is_object() && line["output"]["path"].is_string()) {
                line["output"]["path"] = fs::path(line["output"]["path"].get<std::string>()).filename().string();
            }
            line["settings"].erase("threads");
        }
        return lines;
    };
    const std::vector<json> one = runWith("1"), two = runWith("2");
    EXPECT_EQ(one, two);
    ASSERT_EQ(filesBelow(ws.path("out1")), filesBelow(ws.path("out2")));
    for (const std::string& f : filesBelow(ws.path("out1"))) {
        EXPECT_EQ(readFile(ws.path("out1/" + f)), readFile(ws.path("out2/" + f))) << f;
    }
}

// Equal base names in different folders: the folder form mirrors them, the
// pattern form keeps them apart with %d; the extension picks the format.
TEST(Batch, EqualBaseNamesAreMirrored) {
    Workspace ws;
    fs::create_directories(ws.path("in/a"));
    fs::create_directories(ws.path("in/b/c"));
    for (const char* f : {"in/a/x.tif", "in/b/c/x.tif", "in/x.TIFF"}) writeTiff(ws.path(f), noiseImage(8, 8, 3, 8, 9));
    struct Case {
        std::string output;
        std::vector<std::string> expected;
        std::string magic;  // how every output starts
    };
    const Case cases[] = {
        {"out", {"a/x.tif", "b/c/x.tif", "x.TIFF"}, "II*"},
        {"out/%d/%s.png", {"a/x.png", "b/c/x.png", "x.png"}, "\x89PNG"},
        {"out/%d/100%%-%s.TIF", {"100%-x.TIF", "a/100%-x.TIF", "b/c/100%-x.TIF"}, "II*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        fs::remove_all(ws.path("out"));
        const RunResult r = runProgram({"--batch", ws.path("in"), "-o", ws.path(c.output)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(filesBelow(ws.path("out")), c.expected);
        for (const std::string& f : c.expected) {
            const std::vector<uint8_t> bytes = readFile(ws.path("out/" + f));
            ASSERT_GE(bytes.size(), c.magic.size());
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + c.magic.size()), c.magic) << f;
        }
        // Into a pipe: one line per finished file, then the totals.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    }
}

// Refused before anything is written: no output folder, no JSON file, the
// reason on standard error, status 1.
TEST(Batch, RefusedBeforeAnythingIsWritten) {
    Workspace ws;
    fs::create_directories(ws.path("in/a"));
    fs::create_directories(ws.path("in/b"));
    fs::create_directories(ws.path("empty/deeper"));
    writeFile(ws.path("empty/notes.txt"), "no TIFF here");
    for (const char* f : {"in/a/x.tif", "in/b/x.tif"}) writeTiff(ws.path(f), noiseImage(8, 8, 3, 8, 9));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"two folders, one base name", {"@in/a", "@in/b", "-o", "@out"}, "两个输入对应同一个输出: "},
        {"a pattern without the folder", {"@in", "-o", "@out/%s.tif"}, "两个输入对应同一个输出: "},
        {"outputs onto the inputs", {"@in", "-o", "@in/%d/%s.tif"}, "输出文件与输入文件相同: "},
        {"an output onto a profile", {"@in/a", "-o", "@%s.icc", "-s", "@x.icc"}, "输出文件与输入文件相同: "},
        {"a bad pattern", {"@in", "-o", "@out/%d/%n.tif"}, "-o 模式 "},
        {"no TIFF in the folder", {"@empty", "-o", "@out"}, "没有找到 TIFF 文件 (.tif、.tiff): "},
        {"an RGB profile as the default CMYK",
         {"@in", "-o", "@out", "--default-cmyk", "@srgb"},
         "的颜色空间为 RGB，应为 CMYK"},
        {"a CMYK profile as the default gray",
         {"@in", "-o", "@out", "--default-gray", "@cmyk"},
         "的颜色空间为 CMYK，应为 GRAY"},
        {"a device link as the default RGB", {"@in", "-o", "@out", "--default-rgb", "@rgblink"}, "是设备链接"},
        {"a missing default profile",
         {"@in", "-o", "@out", "--default-rgb", "@missing"},
         "加载 --default-rgb 指定的 ICC 失败: "},
    };
    saveProfile(makeGrayProfile().get(), ws.path("x.icc"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--batch", "--json", ws.path("run.jsonl")};
        for (const std::string& a : c.args) {
            args.push_back(a == "@srgb" || a == "@cmyk" || a == "@rgblink" || a == "@missing" ? ws.expand(a)
                           : a[0] == '@'                                                      ? ws.path(a.substr(1))
                                                                                              : a);
        }
        const std::vector<std::string> before = filesBelow(ws.path(""));
        const RunResult r = runProgram(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("错误: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(ws.path("out")));
        // The JSON Lines file says why, in its one closing line.
        const std::vector<json> lines = readLines(ws.path("run.jsonl"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["exitStatus"], 1);
        EXPECT_NE(lines[0]["error"].get<std::string>().find(c.message), std::string::npos);
        fs::remove(ws.path("run.jsonl"));
        EXPECT_EQ(filesBelow(ws.path("")), before);
    }
}

// The same defaults refused by a single-file run, before it opens anything,
// even for an input that carries its own profile.
TEST(DefaultProfiles, WrongColourModelIsRefusedBeforeTheRun) {
    Workspace ws;
    TiffOptions tagged;
    tagged.icc = profileBytes(makeCmykProfile().get());
    writeTiff(ws.path("in.tif"), noiseImage(8, 8, 4, 8, 1), tagged);
    struct Case {
        const char* option;
        std::string profile;
        std::string message;
    };
    const Case cases[] = {
        {"--default-cmyk", "@srgb", "--default-cmyk @srgb 的颜色空间为 RGB，应为 CMYK"},
        {"--default-rgb", "@gray", "--default-rgb @gray 的颜色空间为 GRAY，应为 RGB"},
        {"--default-gray", "@lab", "--default-gray @lab 的颜色空间为 Lab，应为 GRAY"},
        {"--default-cmyk", "@link", "--default-cmyk @link 是设备链接，不能描述输入的颜色"},
        {"--default-gray", "@garbage", "加载 --default-gray 指定的 ICC 失败: @garbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + std::string(" ") + c.profile);
        const RunResult r = run({"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), c.option, ws.expand(c.profile),
                                 "--json", ws.path("run.json")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("错误: " + ws.expand(c.message)), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("输入 TIFF"), std::string::npos) << r.out;  // the input was never opened
        EXPECT_FALSE(fs::exists(ws.path("out.tif")));
        std::ifstream in(ws.path("run.json"));
        const json j = json::parse(in);
        EXPECT_EQ(j["failedProfile"],
                  json({{"role", std::string(c.option).substr(2)}, {"path", ws.expand(c.profile)}}));
    }
}

// Which profile an input without one of its own is read with: the default
// of its colour model, else what it was before; -s and an embedded profile
// come first. Each preview equals the run that names that profile with -s.
TEST(DefaultProfiles, ChosenByPhotometric) {
    Workspace ws;
    const std::vector<std::string> defaults = {"--default-cmyk", ws.cmyk, "--default-gray", ws.gray};
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::vector<std::string> extra;  // further options of both runs
        std::string expectedSource;      // what -s must name for the same preview; "" none
        std::string origin;
    };
    const Case cases[] = {
        {"untagged CMYK",
         [](const std::string& p) { writeTiff(p, noiseImage(20, 10, 4, 8, 1)); },
         {},
         "@cmyk",
         "default"},
        {"untagged CMYK with spots",
         [](const std::string& p) { writeTiff(p, noiseImage(20, 10, 6, 16, 2)); },
         {},
         "@cmyk",
         "default"},
        {"gray", [](const std::string& p) { writeTiff(p, noiseImage(20, 10, 1, 8, 3)); }, {}, "@gray", "default"},
        {"RGB without --default-rgb",
         [](const std::string& p) { writeTiff(p, noiseImage(20, 10, 3, 8, 4)); },
         {},
         "",
         "built-in sRGB"},
        {"-s wins over the default",
         [](const std::string& p) { writeTiff(p, noiseImage(20, 10, 4, 8, 5)); },
         {"-s", "@cmykPlain"},
         "@cmykPlain",
         "file"},
        {"an embedded profile wins over the default",
         [&ws](const std::string& p) {
             TiffOptions o;
             o.icc = readFile(ws.cmykPlain);
             writeTiff(p, noiseImage(20, 10, 4, 8, 6), o);
         },
         {},
         "",
         "embedded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(ws.path("in.tif"));
        std::vector<std::string> args = {"-i",     ws.path("in.tif"),  "-o", ws.path("default.tif"),
                                         "--json", ws.path("run.json")};
        for (const std::string& e : c.extra) args.push_back(ws.expand(e));
        args.insert(args.end(), defaults.begin(), defaults.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> plain = {"-i", ws.path("in.tif"), "-o", ws.path("plain.tif")};
        if (!c.expectedSource.empty()) {
            plain.push_back("-s");
            plain.push_back(ws.expand(c.expectedSource));
        }
        const RunResult p = run(plain);
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(readFile(ws.path("default.tif")), readFile(ws.path("plain.tif")));
        std::ifstream in(ws.path("run.json"));
        const json j = json::parse(in);
        EXPECT_EQ(j["profiles"][0]["origin"], c.origin);
        if (c.origin == "default") {
            EXPECT_EQ(j["profiles"][0]["path"], ws.expand(c.expectedSource));
        }
    }
}

namespace {

// Temporary files (".tp-XXXXXX") anywhere below dir.
std::vector<std::string> temporaries(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& f : filesBelow(dir)) {
        if (fs::path(f).filename().string().rfind(".tp-", 0) == 0) found.push_back(f);
    }
    return found;
}

}  // namespace

// An interrupt ends every worker and removes every temporary file, the
// JSON Lines file says the run did not finish, and the same --skip-existing
// run again converts only what is missing (what the first made is recorded
// beside it). When the interrupt comes both workers are in the middle of a
// slow file, one of them with its temporary preview open (c.tif starts once
// a.tif is done).
TEST(Batch, InterruptThenSkipExisting) {
    Workspace ws;
    fs::create_directories(ws.path("in"));
    writeTiff(ws.path("in/a.tif"), noiseImage(16, 16, 4, 8, 1));
    writeTiff(ws.path("in/b.tif"), noiseImage(1500, 1500, 4, 8, 2));
    writeTiff(ws.path("c.tif"), noiseImage(1500, 1500, 4, 8, 3));
    const std::vector<std::string> args = {"--batch",
                                           ws.path("in"),
                                           ws.path("c.tif"),
                                           "-o",
                                           ws.path("out"),
                                           "--default-cmyk",
                                           ws.cmyk,
                                           "-j",
                                           "2",
                                           "--engine",
                                           "lcms",
                                           "--size",
                                           "1500",
                                           "--json",
                                           ws.path("run.jsonl"),
                                           "--skip-existing"};
    bool sawTemporary = false;
    const RunResult first = runChild(TIFFPROOF_BINARY, args, 300, 0, [&](int pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            sawTemporary = !temporaries(ws.path("out")).empty();
            // a's record is written after a is in place: wait for both.
            if (sawTemporary && fs::exists(ws.path("out/a.tif.made.json"))) break;
            usleep(1000);
        }
        kill(pid, SIGINT);
    });
    EXPECT_EQ(first.status, 1);
    EXPECT_TRUE(sawTemporary) << "b.tif finished before its temporary file was seen";
    EXPECT_NE(first.err.find("错误: 已中断"), std::string::npos) << first.err;
    EXPECT_EQ(temporaries(ws.path("")), std::vector<std::string>());
    EXPECT_EQ(filesBelow(ws.path("out")), std::vector<std::string>({"a.tif", "a.tif.made.json"}));
    const std::vector<json> unfinished = readLines(ws.path("run.jsonl"));
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0]["error"], "运行未完成 (被中断或异常终止)");

    // Resumed without c: a stays as it was, b is made.
    fs::remove(ws.path("c.tif"));
    const std::vector<uint8_t> a = readFile(ws.path("out/a.tif"));
    const auto aTime = fs::last_write_time(ws.path("out/a.tif"));
    std::vector<std::string> resume = args;
    resume.erase(std::find(resume.begin(), resume.end(), ws.path("c.tif")));
    const RunResult second = runChild(TIFFPROOF_BINARY, resume, 300);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(fs::last_write_time(ws.path("out/a.tif")), aTime);
    EXPECT_EQ(readFile(ws.path("out/a.tif")), a);
    EXPECT_EQ(filesBelow(ws.path("out")),
              std::vector<std::string>({"a.tif", "a.tif.made.json", "b.tif", "b.tif.made.json"}));
    const std::vector<json> lines = readLines(ws.path("run.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["batch"]["status"], "skipped");
    EXPECT_EQ(lines[1]["batch"]["status"], "converted");
    EXPECT_EQ(lines[2]["totals"],
              json::parse(R"({"files": 2, "converted": 1, "incomplete": 0, "skipped": 1, "failed": 0})"));
}

// Files that cannot be read are reported on their own line and the rest
// goes on: a named file that is not there, a name that is not UTF-8.
TEST(Batch, UnreadableEntriesAreReportedPerFile) {
    Workspace ws;
    fs::create_directories(ws.path("in"));
    writeTiff(ws.path("in/good.tif"), noiseImage(8, 8, 3, 8, 1));
    writeTiff(ws.path("in/bad\xff name.tif"), noiseImage(8, 8, 3, 8, 2));
    fs::create_directory_symlink("..", ws.path("in/loop"));      // not followed, so no loop
    ASSERT_EQ(mkfifo(ws.path("in/pipe.tif").c_str(), 0600), 0);  // opening it would block
    fs::create_symlink("nowhere.tif", ws.path("in/dangling.tif"));
    const RunResult r = runProgram(
        {"--batch", ws.path("in"), ws.path("gone.tif"), "-o", ws.path("out"), "--json", ws.path("run.jsonl")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("失败: " + ws.path("gone.tif") + ": 无法打开输入 TIFF: "), std::string::npos) << r.err;
    const std::vector<json> lines = readLines(ws.path("run.jsonl"));
    // In sorted order: the name not UTF-8 (written as given), the dangling
    // link, the good file, the FIFO; then the named file.
    ASSERT_EQ(lines.size(), 6u);
    const char* const expected[] = {"converted", "failed", "converted", "failed", "failed"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i]["batch"]["status"], expected[i]) << lines[i]["input"];
    EXPECT_TRUE(fs::exists(ws.path("out/bad\xff name.tif")));
    EXPECT_EQ(lines[1]["error"], "不是可读取的普通文件: " + ws.path("in/dangling.tif"));
    EXPECT_EQ(lines[3]["error"], "不是可读取的普通文件: " + ws.path("in/pipe.tif"));
    EXPECT_EQ(lines[5]["totals"],
              json::parse(R"({"files": 5, "converted": 2, "incomplete": 0, "skipped": 0, "failed": 3})"));
}

// Started with SIGCHLD ignored, as some service managers and shells leave
// it: every file is still converted and counted.
TEST(Batch, ChildSignalIgnoredAtStart) {
    if (!fs::exists("/usr/bin/env")) GTEST_SKIP() << "no env to start the run with";
    Workspace ws;
    fs::create_directories(ws.path("in"));
    for (int i = 0; i < 4; ++i) writeTiff(ws.path("in/f" + std::to_string(i) + ".tif"), noiseImage(8, 8, 3, 8, i));
    const RunResult r = runChild("/usr/bin/env",
                                 {"--ignore-signal=CHLD", TIFFPROOF_BINARY, "--batch", ws.path("in"), "-o",
                                  ws.path("out"), "-j", "2", "--json", ws.path("run.jsonl")},
                                 300);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("共 4 个文件，成功 4 个，跳过 0 个，失败 0 个"), std::string::npos) << r.out;
    EXPECT_EQ(filesBelow(ws.path("out")), std::vector<std::string>({"f0.tif", "f1.tif", "f2.tif", "f3.tif"}));
    EXPECT_EQ(readLines(ws.path("run.jsonl")).back()["totals"]["converted"], 4);
}

// A copy cut short opens and converts with its last rows as zeros (the
// preview is the single-file run's): the folder run calls it incomplete,
// not converted, in its progress line, totals, JSON Lines and status.
TEST(Batch, CutShortInputIsIncomplete) {
    Workspace ws;
    fs::create_directories(ws.path("in"));
    const Image image = noiseImage(40, 60, 3, 8, 21);
    writeFile(ws.path("in/cut.tif"), directoryFirstTiff(image, 15));
    writeFile(ws.path("in/whole.tif"), directoryFirstTiff(image, 60));
    // One thread: with several, the rows beside a lost one do not always
    // come out the same (a reader's fault of its own).
    const RunResult r =
        runProgram({"--batch", ws.path("in"), "-o", ws.path("out"), "-j", "1", "--json", ws.path("run.jsonl")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[1/2] 不完整: " + ws.path("in/cut.tif") + " → " + ws.path("out/cut.tif") +
                         ": 45 行读取失败，预览不完整\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("[2/2] 完成: " + ws.path("in/whole.tif")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("共 2 个文件，成功 1 个，不完整 1 个，跳过 0 个，失败 0 个"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("错误: 1 个文件预览不完整\n"), std::string::npos) << r.err;

    const std::vector<json> lines = readLines(ws.path("run.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["batch"]["status"], "incomplete");
    EXPECT_EQ(lines[0]["status"], "incomplete");
    EXPECT_EQ(lines[0]["failedRows"]["read"].size(), 45u);
    EXPECT_EQ(lines[1]["batch"]["status"], "converted");
    EXPECT_EQ(lines[1]["status"], "ok");
    EXPECT_EQ(lines[2]["totals"],
              json::parse(R"({"files": 2, "converted": 1, "incomplete": 1, "skipped": 0, "failed": 0})"));
    EXPECT_EQ(lines[2]["status"], "incomplete");
    EXPECT_EQ(lines[2]["exitStatus"], 1);

    const RunResult one = runProgram({"-i", ws.path("in/cut.tif"), "-o", ws.path("single.tif"), "-j", "1"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(readFile(ws.path("out/cut.tif")), readFile(ws.path("single.tif")));
}

// A file that shrinks while it is read (a copy being replaced) is incomplete
// too: cut to a few rows once its worker has begun writing the preview.
TEST(Batch, InputShrinkingWhileReadIsIncomplete) {
    Workspace ws;
    fs::create_directories(ws.path("in"));
    const std::string whole = directoryFirstTiff(noiseImage(1500, 1500, 4, 8, 5), 1500);
    writeFile(ws.path("in/big.tif"), whole);
    bool cutInTime = false;
    const RunResult r =
        runChild(TIFFPROOF_BINARY,
                 {"--batch", ws.path("in"), "-o", ws.path("out"), "--default-cmyk", ws.cmyk, "-j", "1", "--engine",
                  "lcms", "--size", "1500", "--json", ws.path("run.jsonl")},
                 300, 0, [&](int) {
                     const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                     while (std::chrono::steady_clock::now() < deadline && temporaries(ws.path("out")).empty())
                         usleep(500);
                     fs::resize_file(ws.path("in/big.tif"), whole.size() - 1400 * 1500 * 4);
                     cutInTime = !fs::exists(ws.path("out/big.tif"));
                 });
    ASSERT_TRUE(cutInTime) << "the preview was done before the input was cut";
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<json> lines = readLines(ws.path("run.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["batch"]["status"], "incomplete");
    EXPECT_EQ(lines[1]["totals"]["incomplete"], 1);
}

// The output folder inside the input folder: every later run (the resume
// included) leaves last run's previews out of its inputs, whether -o is the
// folder or a pattern below it.
TEST(Batch, OwnOutputTreeInsideTheInputIsNotAnInput) {
    Workspace ws;
    fs::create_directories(ws.path("in/sub"));
    writeTiff(ws.path("in/a.tif"), noiseImage(8, 8, 3, 8, 1));
    writeTiff(ws.path("in/sub/b.tif"), noiseImage(8, 8, 3, 8, 2));
    struct Case {
        std::string output;
        std::vector<std::string> made;  // below in/
    };
    const Case cases[] = {
        {"in/previews", {"a.tif", "previews/a.tif", "previews/sub/b.tif", "sub/b.tif"}},
        {"in/web/%d/%s.png", {"a.tif", "sub/b.tif", "web/a.png", "web/sub/b.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        for (const char* extra : {"", "--skip-existing"}) {
            std::vector<std::string> args = {"--batch", ws.path("in"), "-o", ws.path(c.output)};
            if (*extra) args.push_back(extra);
            const RunResult r = runProgram(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("共 2 个文件"), std::string::npos) << r.out;
            std::vector<std::string> made = filesBelow(ws.path("in"));
            made.erase(std::remove_if(made.begin(), made.end(),
                                      [](const std::string& f) { return f.find(".made.json") != std::string::npos; }),
                       made.end());
            EXPECT_EQ(made, c.made);
        }
        fs::remove_all(ws.path(c.output.substr(0, c.output.find('/', 3))));
    }
}

// File names that are not UTF-8, or hold a backslash or a control, each
// keep a path of their own in the JSON Lines and on the progress lines.
TEST(Batch, EveryFileNameStaysApart) {
    Workspace ws;
    fs::create_directories(ws.path("in"));
    const struct {
        std::string name, json, terminal;
    } names[] = {
        {"x\xff.tif", "x\\xFF.tif", "x\\xFF.tif"},      {"x\xfe.tif", "x\\xFE.tif", "x\\xFE.tif"},
        {"x\\xFF.tif", "x\\\\xFF.tif", "x\\\\xFF.tif"}, {"tab\there.tif", "tab\there.tif", "tab\\x09here.tif"},
        {"金色 ok.tif", "金色 ok.tif", "金色 ok.tif"},
    };
    for (const auto& n : names) writeTiff(ws.path("in/" + n.name), noiseImage(8, 8, 3, 8, 1));
    const RunResult r = runProgram({"--batch", ws.path("in"), "-o", ws.path("out"), "--json", ws.path("run.jsonl")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> inputs, outputs;
    const std::vector<json> lines = readLines(ws.path("run.jsonl"));
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        inputs.insert(lines[i]["input"]["path"].get<std::string>());
        outputs.insert(lines[i]["output"]["path"].get<std::string>());
    }
    for (const auto& n : names) {
        SCOPED_TRACE(n.json);
        EXPECT_EQ(inputs.count(ws.path("in/" + n.json)), 1u);
        EXPECT_EQ(outputs.count(ws.path("out/" + n.json)), 1u);
        EXPECT_NE(r.out.find("完成: " + ws.path("in/" + n.terminal) + " → " + ws.path("out/" + n.terminal) + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(fs::exists(ws.path("out/" + n.name)));
    }
    EXPECT_EQ(lines.back()["commandLine"][2], ws.path("in"));
}

namespace {

// The state letter of process pid ('Z' for a zombie), or 0 when it is gone.
char processState(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// The processes whose parent is pid.
std::vector<int> childrenOf(int pid) {
    std::vector<int> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream rest(stat.substr(end + 2));
        char state = 0;
        int parent = 0;
        if (rest >> state >> parent && parent == pid) children.push_back(std::stoi(name));
    }
    return children;
}

}  // namespace

// A process killed outright cannot clean up after itself: a worker's
// partial preview is removed by the parent, and a parent's death ends its
// workers (each removing its own) and leaves no JSON temporary file. Both
// workers are in the middle of a slow file, at least one with its temporary
// preview open.
TEST(Batch, WhatAKilledProcessStartedIsCleanedUp) {
    for (const bool parent : {false, true}) {
        SCOPED_TRACE(parent ? "the parent killed" : "the workers killed");
        Workspace ws;
        fs::create_directories(ws.path("in"));
        writeTiff(ws.path("in/big.tif"), noiseImage(1500, 1500, 4, 8, 2));
        writeTiff(ws.path("c.tif"), noiseImage(1500, 1500, 4, 8, 3));
        std::vector<int> workers;
        const RunResult r =
            runChild(TIFFPROOF_BINARY,
                     {"--batch", ws.path("in"), ws.path("c.tif"), "-o", ws.path("out"), "--default-cmyk", ws.cmyk, "-j",
                      "2", "--engine", "lcms", "--size", "1500", "--json", ws.path("run.jsonl")},
                     300, 0, [&](int pid) {
                         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                         while (std::chrono::steady_clock::now() < deadline &&
                                (temporaries(ws.path("out")).empty() || childrenOf(pid).size() < 2)) {
                             usleep(1000);
                         }
                         workers = childrenOf(pid);
                         if (parent) {
                             kill(pid, SIGKILL);
                         } else {
                             for (int w : workers) kill(w, SIGKILL);
                         }
                     });
        ASSERT_EQ(workers.size(), 2u);
        if (parent) {
            EXPECT_EQ(r.status, 128 + SIGKILL);
            for (int w : workers) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (std::chrono::steady_clock::now() < deadline && processState(w) != 0 && processState(w) != 'Z') {
                    usleep(1000);
                }
                EXPECT_TRUE(processState(w) == 0 || processState(w) == 'Z') << "worker " << w << " outlived the parent";
            }
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("失败: " + ws.path("in/big.tif") + ": 转换进程异常终止 (信号 9)"), std::string::npos)
                << r.err;
            EXPECT_EQ(readLines(ws.path("run.jsonl")).back()["totals"]["failed"], 2);
        }
        EXPECT_EQ(temporaries(ws.path("")), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(ws.path("out/big.tif")));
    }
}

namespace {

// sha256sum's digest of the file at path.
std::string sha256sum(const std::string& path) {
    const std::string command = "sha256sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char digest[65] = {};
    const size_t n = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    return std::string(digest, n);
}

}  // namespace

// --skip-existing leaves a preview only when the record beside it says it
// was made from this input, as it is now, with these profiles and options,
// and the preview is the one recorded; a copy finished with its old time
// kept (cp -p), a run that was incomplete, a profile's new bytes under the
// old name and time, other options, or a preview replaced since, all make
// it again. The steps run in order on one folder.
TEST(Batch, SkipExistingTrustsOnlyItsRecord) {
    Workspace ws;
    fs::create_directories(ws.path("in"));
    const Image image = noiseImage(40, 60, 4, 8, 3);
    const std::string profile = ws.path("press.icc");
    fs::copy_file(ws.cmyk, profile);
    const auto oldTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    const std::vector<std::string> base = {
        "--batch", ws.path("in"),     "-o",     ws.path("out"),      "--default-cmyk", profile, "-j",
        "1",       "--skip-existing", "--json", ws.path("run.jsonl")};
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> extra;
        std::string status;  // of the one file
    };
    const Step steps[] = {
        {"a copy cut short", [&] { writeFile(ws.path("in/a.tif"), directoryFirstTiff(image, 15)); }, {}, "incomplete"},
        {"the copy finished, its old time kept",
         [&] {
             writeFile(ws.path("in/a.tif"), directoryFirstTiff(image, 60));
             fs::last_write_time(ws.path("in/a.tif"), oldTime);
         },
         {},
         "converted"},
        {"nothing changed", [] {}, {}, "skipped"},
        {"another size", [] {}, {"--size", "500"}, "converted"},
        {"the first options again", [] {}, {}, "converted"},
        {"the profile's bytes changed, its name and time kept",
         [&] {
             const auto time = fs::last_write_time(profile);
             fs::copy_file(ws.cmykPlain, profile, fs::copy_options::overwrite_existing);
             fs::last_write_time(profile, time);
         },
         {},
         "converted"},
        {"nothing changed", [] {}, {}, "skipped"},
        {"the preview replaced by a run without --skip-existing",
         [&] {
             ASSERT_EQ(runProgram({"--batch", ws.path("in"), "-o", ws.path("out"), "--default-cmyk", profile}).status,
                       0);
         },
         {},
         "converted"},
        {"the record gone", [&] { fs::remove(ws.path("out/a.tif.made.json")); }, {}, "converted"},
        {"nothing changed", [] {}, {}, "skipped"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        std::vector<std::string> args = base;
        args.insert(args.end(), step.extra.begin(), step.extra.end());
        const RunResult r = runProgram(args);
        EXPECT_EQ(r.status, step.status == "incomplete" ? 1 : 0) << r.err;
        const std::vector<json> lines = readLines(ws.path("run.jsonl"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["batch"]["status"], step.status);
        EXPECT_EQ(fs::exists(ws.path("out/a.tif.made.json")), step.status != "incomplete");
    }
    // What the record holds: the input as it was read, the preview as it is,
    // the profile by its SHA-256.
    std::ifstream in(ws.path("out/a.tif.made.json"));
    const json record = json::parse(in);
    EXPECT_EQ(record["input"]["size"], fs::file_size(ws.path("in/a.tif")));
    EXPECT_EQ(record["output"]["size"], fs::file_size(ws.path("out/a.tif")));
    EXPECT_EQ(record["profiles"],
              json::parse(R"([{"option": "--default-cmyk", "sha256": ")" + sha256sum(profile) + R"("}])"));
    EXPECT_EQ(record["options"]["previewSize"], 1000);
}
