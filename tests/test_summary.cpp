// --json: the run's facts for programs, for a success and for a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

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
