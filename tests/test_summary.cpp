// --json: the run's facts for programs, for a success and for a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiffio.h>

#include <ctime>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "fixtures.h"

using namespace fixtures;
using nlohmann::json;

namespace {

const char* const kPressCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

json readJson(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// CMYK + 2 spots; the file names both and gives a colour for the first.
std::string spotInput(const Workspace& ws) {
    Image img = makeImage(40, 20, 6, 8);
    for (uint32_t y = 0; y < 20; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            const uint32_t ink = x < 20 ? 204 : 51;  // 320 % and 80 % total ink
            for (uint16_t s = 0; s < 4; ++s) img.set(x, y, s, ink);
            img.set(x, y, 4, 0);  // spot A full
            img.set(x, y, 5, 255);
        }
    }
    TiffOptions options;
    options.photoshop =
        joined({unicodeNamesResource({u"Gold", u"Varnish"}), displayInfoResource({{7, {7000, 500, 6000, 0}, 90, 2}})});
    writeTiff(ws.path("in.tif"), img, options);
    return ws.path("in.tif");
}

TEST(JsonSummary, SuccessHoldsEveryFact) {
    Workspace ws;
    const std::string in = spotInput(ws);
    const RunResult r = run({"-i", in, "-o", ws.path("out.tif"), "-s", kPressCmyk, "--show-spots",
                             "--ink-limit-warning", "300", "--json", ws.path("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = readJson(ws.path("run.json"));
    EXPECT_EQ(j["exitStatus"], 0);
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_EQ(j["input"], json::parse(R"({"path": ")" + in + R"(", "width": 40, "height": 20,
        "samplesPerPixel": 6, "bitsPerSample": 8, "photometric": "separated", "compression": "None",
        "layout": {"organisation": "strips", "planarConfig": "contiguous"}})"));
    ASSERT_EQ(j["profiles"].size(), 2u);
    EXPECT_EQ(j["profiles"][0]["role"], "source");
    EXPECT_EQ(j["profiles"][0]["path"], kPressCmyk);
    EXPECT_EQ(j["profiles"][0]["origin"], "file");
    EXPECT_EQ(j["profiles"][0]["colorSpace"], "CMYK");
    EXPECT_EQ(j["profiles"][0]["class"], "prtr");
    EXPECT_TRUE(j["profiles"][0]["description"].is_string());
    EXPECT_GT(j["profiles"][0]["version"].get<double>(), 2.0);
    EXPECT_EQ(j["profiles"][1]["role"], "destination");
    EXPECT_TRUE(j["profiles"][1]["path"].is_null());
    EXPECT_EQ(j["profiles"][1]["origin"], "built-in sRGB");
    EXPECT_EQ(j["profiles"][1]["colorSpace"], "RGB");
    EXPECT_EQ(j["steps"], json::parse(R"([{"from": "source )" + std::string(kPressCmyk) + R"x(",
        "to": "destination (built-in sRGB)", "intent": 1, "blackPointCompensation": true, "deviceLink": false,
        "spotOverprint": true}])x"));
    EXPECT_EQ(j["output"]["path"], ws.path("out.tif"));
    EXPECT_EQ(j["output"]["format"], "tiff");
    EXPECT_EQ(j["output"]["width"], 1000);
    EXPECT_EQ(j["output"]["height"], 500);
    EXPECT_EQ(j["output"]["samplesPerPixel"], 5);
    EXPECT_EQ(j["output"]["bitsPerSample"], 8);
    EXPECT_TRUE(j["output"].contains("embeddedProfile"));
    EXPECT_EQ(j["resampler"], "bilinear");
    EXPECT_EQ(j["spots"], json::parse(R"([
        {"channel": 0, "name": "Gold", "lab": [70.0, 5.0, 60.0], "source": "DisplayInfo", "solidity": 90},
        {"channel": 1, "name": "Varnish", "lab": null, "source": null, "solidity": null}])"));
    EXPECT_TRUE(j["gamutWarning"].is_null());
    const json& ink = j["inkLimitWarning"];
    EXPECT_EQ(ink["limitPercent"], 300.0);
    // 320 % process ink under spot A at full ink: 420 % in all.
    EXPECT_NEAR(ink["largestPercent"].get<double>(), 420.0, 1e-9);
    EXPECT_EQ(ink["previewPixels"], 500000);
    // Preview column d reads source column d * 39 / 1000 and the next: the
    // 513 columns from 0 to 512 read the 320 % half.
    EXPECT_EQ(ink["flaggedPixels"], 513 * 500);
    EXPECT_DOUBLE_EQ(ink["share"].get<double>(), 0.513);
    EXPECT_EQ(j["failedRows"], json::parse(R"({"read": [], "write": []})"));
    EXPECT_EQ(j["warnings"], json::parse(R"(["警告: 专色 \"Varnish\" 没有颜色信息，不绘制"])"));
    for (const char* t : {"setupSeconds", "conversionSeconds", "writingSeconds"}) {
        EXPECT_GE(j["timings"][t].get<double>(), 0.0) << t;
    }
}

// Without --show-spots the summary still lists the spot channels, named as
// the file names them.
TEST(JsonSummary, SpotsAreListedWithoutShowSpots) {
    Workspace ws;
    const std::string in = spotInput(ws);
    const RunResult r = run({"-i", in, "-o", ws.path("out.tif"), "-s", kPressCmyk, "--json", ws.path("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readJson(ws.path("run.json"))["spots"], json::parse(R"([
        {"channel": 0, "name": "Gold", "lab": null, "source": null, "solidity": 90},
        {"channel": 1, "name": "Varnish", "lab": null, "source": null, "solidity": null}])"));
}

// A failed run still writes its summary, with the error as printed and the
// facts found before it; the preview is not written.
TEST(JsonSummary, FailureHoldsTheErrorAndWhatWasFound) {
    Workspace ws;
    const std::string in = spotInput(ws);
    const RunResult r = run({"-i", in, "-o", ws.path("out.tif"), "-s", kPressCmyk, "-d", ws.expand("@missing"),
                             "--json", ws.path("run.json")});
    ASSERT_EQ(r.status, 1);
    EXPECT_FALSE(std::ifstream(ws.path("out.tif")).good());
    const json j = readJson(ws.path("run.json"));
    EXPECT_EQ(j["exitStatus"], 1);
    ASSERT_TRUE(j["error"].is_string());
    EXPECT_NE(r.err.find("错误: " + j["error"].get<std::string>() + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(j["input"]["width"], 40);
    ASSERT_EQ(j["profiles"].size(), 1u);
    EXPECT_EQ(j["profiles"][0]["role"], "source");
    EXPECT_TRUE(j["steps"].empty());
    EXPECT_EQ(j["output"], json::parse(R"({"path": ")" + ws.path("out.tif") + R"("})"));

    // An input that cannot be opened: only the paths are known.
    const RunResult missing = run({"-i", ws.path("none.tif"), "-o", ws.path("out.tif"), "--json", ws.path("run.json")});
    EXPECT_EQ(missing.status, 1);
    const json m = readJson(ws.path("run.json"));
    EXPECT_EQ(m["error"], "无法打开输入 TIFF: " + ws.path("none.tif"));
    EXPECT_EQ(m["input"], json::parse(R"({"path": ")" + ws.path("none.tif") + R"("})"));
}

// A summary that cannot be written is an error of its own, on standard
// error with status 1; the preview stands. One that would replace an input
// or the preview is refused before anything is written.
TEST(JsonSummary, UnwritableOrClashingPathIsAnError) {
    Workspace ws;
    const std::string in = spotInput(ws);
    const std::string nowhere = ws.path("no/such/folder/run.json");
    const RunResult r = run({"-i", in, "-o", ws.path("out.tif"), "-s", kPressCmyk, "--json", nowhere});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("错误: --json 文件无法写入: " + nowhere), std::string::npos) << r.err;
    // Found before the conversion: no preview, no success line.
    EXPECT_FALSE(std::ifstream(ws.path("out.tif")).good());
    EXPECT_EQ(r.out.find("转换成功完成"), std::string::npos);

    const std::vector<uint8_t> before = readFile(in);
    for (const std::string& clash : {in, ws.path("out2.tif"), std::string(kPressCmyk)}) {
        SCOPED_TRACE(clash);
        const RunResult c = run({"-i", in, "-o", ws.path("out2.tif"), "-s", kPressCmyk, "--json", clash});
        EXPECT_EQ(c.status, 1);
        EXPECT_NE(c.err.find("错误: --json " + clash + ": "), std::string::npos) << c.err;
        EXPECT_FALSE(std::ifstream(ws.path("out2.tif")).good());
    }
    EXPECT_EQ(readFile(in), before);
}

// A run that ends any way but success never leaves an earlier run's
// successful summary behind: the file says the run failed, and why.
TEST(JsonSummary, FailedRunsNeverLeaveTheOldSuccess) {
    Workspace ws;
    const std::string in = spotInput(ws), out = ws.path("out.tif"), summary = ws.path("run.json");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string error;  // a part of the error the summary gives
    };
    const Case cases[] = {
        {"a bad --size", {"--json", summary, "-i", in, "-o", out, "--size", "0"}, "预览尺寸必须是 1 到 65535"},
        {"an unknown option", {"--json", summary, "-i", in, "-o", out, "--bogus"}, "命令行选项无效"},
        {"a bad --spot-lab", {"--json", summary, "-i", in, "-o", out, "--spot-lab", "x"}, "--spot-lab"},
        {"a set-up failure",
         {"-i", in, "-o", out, "-s", kPressCmyk, "--gamut-warning", "--json", summary},
         "--gamut-warning"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(summary, R"({"exitStatus": 0, "error": null})");
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        const json j = readJson(summary);
        EXPECT_EQ(j["exitStatus"], 1);
        ASSERT_TRUE(j["error"].is_string());
        EXPECT_NE(j["error"].get<std::string>().find(c.error), std::string::npos) << j["error"];
    }
}

// After an option error the rest of the command line was not read: the
// summary never replaces a file another argument names, nor a file that is
// not an earlier summary.
TEST(JsonSummary, OptionErrorsNeverReplaceOtherFiles) {
    Workspace ws;
    const std::string in = spotInput(ws), notes = ws.path("notes.txt");
    writeFile(notes, "not a summary");
    const std::vector<uint8_t> input = readFile(in), profile = readFile(ws.cmyk);
    ASSERT_EQ(mkfifo(ws.path("fifo").c_str(), 0644), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--json", ws.path("fifo"), "--size", "0", "-i", in, "-o", ws.path("out.tif")},  // not opened: it would block
        {"--json", in, "--size", "0", "-i", in, "-o", ws.path("out.tif")},
        {"-i", in, "-o", ws.path("out.tif"), "--json", ws.cmyk, "--bogus", "-s", ws.cmyk},
        {"--json", notes, "--size", "0", "-i", in, "-o", ws.path("out.tif")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1]);
        EXPECT_EQ(run(args).status, 1);
    }
    EXPECT_EQ(readFile(in), input);
    EXPECT_EQ(readFile(ws.cmyk), profile);
    const std::vector<uint8_t> kept = readFile(notes);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "not a summary");
}

// A summary target that cannot hold a regular file is refused before the
// conversion: no preview is written.
TEST(JsonSummary, TargetsThatAreNotFilesFailFirst) {
    Workspace ws;
    const std::string in = spotInput(ws), out = ws.path("out.tif");
    ASSERT_EQ(mkdir(ws.path("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(ws.path("fifo").c_str(), 0644), 0);
    for (const std::string& target : {std::string("/dev/null"), ws.path("folder"), ws.path("fifo")}) {
        SCOPED_TRACE(target);
        const RunResult r = run({"-i", in, "-o", out, "-s", kPressCmyk, "--json", target});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("错误: --json " + target + ": 输出路径不是普通文件"), std::string::npos) << r.err;
        EXPECT_FALSE(std::ifstream(out).good());
    }
}

}  // namespace

// What a back end files with each run: which program and libraries, how it
// was called, when and for how long, the settings in force and which
// evaluator computed each step, the extra channels written, the spot names.
TEST(JsonSummary, RunFactsForABackEnd) {
    Workspace ws;
    Image img = noiseImage(40, 20, 6, 8, 3);
    img.extraSamples = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA};
    TiffOptions options;
    options.photoshop = unicodeNamesResource({u"Gold"});
    options.inkNames = std::string("C\0M\0Y\0K\0Gold\0", 13);
    writeTiff(ws.path("in.tif"), img, options);
    const std::vector<std::string> args = {"-i",
                                           ws.path("in.tif"),
                                           "-o",
                                           ws.path("out.tif"),
                                           "-s",
                                           ws.cmyk,
                                           "-r",
                                           "0",
                                           "-b",
                                           "0",
                                           "--k100",
                                           "pure",
                                           "--resample",
                                           "area",
                                           "--size",
                                           "50",
                                           "-j",
                                           "2",
                                           "--engine",
                                           "lcms",
                                           "--default-rgb",
                                           ws.srgb,
                                           "--json",
                                           ws.path("run.json")};
    const std::time_t before = std::time(nullptr);
    const RunResult r = run(args);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = readJson(ws.path("run.json"));

    const int lcms = cmsGetEncodedCMMversion();
    EXPECT_EQ(j["tool"]["name"], "tiffproof");
    EXPECT_EQ(j["tool"]["version"], TIFFPROOF_VERSION);
    EXPECT_EQ(j["tool"]["littleCms"], std::to_string(lcms / 1000) + "." + std::to_string(lcms / 10 % 100));
    EXPECT_NE(std::string(TIFFGetVersion()).find("Version " + j["tool"]["libtiff"].get<std::string>()),
              std::string::npos);
    std::vector<std::string> commandLine = {"tiffproof"};
    commandLine.insert(commandLine.end(), args.begin(), args.end());
    EXPECT_EQ(j["commandLine"], commandLine);

    const std::string start = j["startTime"];
    ASSERT_TRUE(std::regex_match(start, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << start;
    std::tm utc{};
    strptime(start.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::time_t started = timegm(&utc);
    EXPECT_LE(before, started);
    EXPECT_LE(started, after);
    EXPECT_GT(j["totalSeconds"].get<double>(), 0.0);
    EXPECT_LE(j["totalSeconds"].get<double>(), static_cast<double>(after - before + 1));

    ASSERT_EQ(j["steps"].size(), 1u);
    EXPECT_EQ(j["settings"], json::parse(R"({"intents": [0], "blackPointCompensation": false,
        "k100": {"preserve": true, "rule": "pure"}, "resampler": "area", "previewSize": 50, "threads": 2,
        "engine": "lcms", "evaluators": [{"engine": "lcms", "reason": "--engine lcms"}], "strict": false,
        "defaultProfiles": {"cmyk": null, "rgb": ")" +
                                         ws.srgb + R"(", "gray": null}})"));
    EXPECT_EQ(j["output"]["extraChannels"], json::parse(R"([{"kind": "spot", "name": "Gold"},
        {"kind": "unassociated alpha", "name": "Alpha"}])"));
    // The spot is named though --show-spots was not asked for.
    ASSERT_EQ(j["spots"].size(), 1u);
    EXPECT_EQ(j["spots"][0]["name"], "Gold");
    EXPECT_TRUE(j["failedProfile"].is_null());
    EXPECT_TRUE(j["argumentError"].is_null());

    // The fast evaluator where it applies: each step says which ran, and why
    // when it is the engine.
    ASSERT_EQ(run({"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "-s", ws.cmyk, "-d", ws.srgb, "--json",
                   ws.path("run.json")})
                  .status,
              0);
    const json fast = readJson(ws.path("run.json"));
    ASSERT_EQ(fast["settings"]["evaluators"].size(), fast["steps"].size());
    for (const json& e : fast["settings"]["evaluators"]) {
        EXPECT_EQ(e["engine"] == "fast", e["reason"].is_null()) << e;
        EXPECT_TRUE(e["engine"] == "fast" || (e["engine"] == "lcms" && e["reason"].is_string())) << e;
    }
}

// The profile that failed to load is named with its role.
TEST(JsonSummary, NamesTheProfileThatFailedToLoad) {
    Workspace ws;
    writeTiff(ws.path("in.tif"), noiseImage(8, 8, 4, 8, 1));
    struct Case {
        std::vector<std::string> options;
        std::string role, path;
    };
    const Case cases[] = {
        {{"-s", "@missing"}, "source", "@missing"},
        {{"-s", "@cmyk", "-m", "@garbage"}, "intermediate", "@garbage"},
        {{"-s", "@cmyk", "-m", "@cmyk", "-n", "@missing"}, "second source", "@missing"},
        {{"-s", "@cmyk", "-d", "@srgb,@missing"}, "destination", "@missing"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "--json", ws.path("j")};
        for (const std::string& o : c.options) args.push_back(ws.expand(o));
        SCOPED_TRACE(c.role);
        EXPECT_EQ(run(args).status, 1);
        EXPECT_EQ(readJson(ws.path("j"))["failedProfile"], json({{"role", c.role}, {"path", ws.expand(c.path)}}));
    }
}

// An argument error, with --json before it: which argument, its value, why.
TEST(JsonSummary, ArgumentErrorsSayWhichAndWhy) {
    Workspace ws;
    struct Case {
        std::vector<std::string> args;  // after --json FILE
        json expected;
    };
    const Case cases[] = {
        {{"-i", "in.tif", "-o", "out.tif", "--size", "0"},
         {{"argument", "--size"}, {"value", "0"}, {"reason", "预览尺寸必须是 1 到 65535 之间的整数: 0"}}},
        {{"-i", "in.tif", "-o", "out.tif", "--bogus"},
         {{"argument", "--bogus"}, {"value", nullptr}, {"reason", "未知的选项或多余的参数"}}},
        {{"-i", "in.tif"}, {{"argument", "-o"}, {"value", nullptr}, {"reason", "缺少 -o"}}},
        {{"-i", "in.tif", "-o", "out.tif", "-r"}, {{"argument", "-r"}, {"value", nullptr}, {"reason", "缺少参数值"}}},
        {{"-i", "in.tif", "-o", "out.tif", "--skip-existing"},
         {{"argument", "--skip-existing"}, {"value", nullptr}, {"reason", "--skip-existing 只用于 --batch"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--json", ws.path("j")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(run(args).status, 1);
        const json j = readJson(ws.path("j"));
        EXPECT_EQ(j["argumentError"], c.expected);
        EXPECT_EQ(j["exitStatus"], 1);
        EXPECT_EQ(j["tool"]["name"], "tiffproof");
    }
    // A folder run's file is JSON Lines: the error is its one line.
    EXPECT_EQ(run({"--batch", "--json", ws.path("j.jsonl"), ws.path("in")}).status, 1);
    std::ifstream in(ws.path("j.jsonl"));
    std::string line, rest;
    std::getline(in, line);
    EXPECT_FALSE(std::getline(in, rest));
    EXPECT_EQ(json::parse(line)["argumentError"]["argument"], "-o");
}

// Every summary says how the run ended; a preview with rows read as zeros
// is written and succeeds as before, but is "incomplete", and the proof
// page made beside it names the rows in a banner.
TEST(JsonSummary, StatusSaysHowTheRunEnded) {
    Workspace ws;
    const Image image = noiseImage(40, 60, 3, 8, 21);
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> extra;
        int exitStatus;
        std::string status;
        std::string banner;  // on the page; empty: none
    };
    const Case cases[] = {
        {"whole", directoryFirstTiff(image, 60), {}, 0, "ok", ""},
        {"a copy cut after 15 of 60 rows",
         directoryFirstTiff(image, 15),
         {},
         0,
         "incomplete",
         "校样不完整: 输入有 45 行读取失败 (第 15–59 行)，这些行按全零显示"},
        {"cut short, with --strict", directoryFirstTiff(image, 15), {"--strict"}, 1, "failed", ""},
        {"not a TIFF", "not a TIFF", {}, 1, "failed", ""},
        {"an option error", directoryFirstTiff(image, 60), {"--size", "0"}, 1, "failed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(ws.path("in.tif"), c.input);
        std::vector<std::string> args = {"--json", ws.path("run.json"), "-i",      ws.path("in.tif"),
                                         "-o",     ws.path("out.tif"),  "--proof", ws.path("page.html")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::remove(ws.path("page.html").c_str());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, c.exitStatus) << r.err;
        const json j = readJson(ws.path("run.json"));
        EXPECT_EQ(j["status"], c.status);
        EXPECT_EQ(j["exitStatus"], c.exitStatus);
        if (c.exitStatus != 0) continue;
        std::ifstream in(ws.path("page.html"));
        const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(page.find("\"incomplete\":\"" + c.banner + "\""), std::string::npos) << c.banner;
        const bool cut = c.status == "incomplete";
        EXPECT_EQ(r.err.find("警告: 45 行读取失败，预览不完整\n") != std::string::npos, cut) << r.err;
        EXPECT_NE(r.out.find("转换成功完成！"), std::string::npos);
    }
}
