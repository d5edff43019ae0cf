/*
 * Runs the converter end to end on small noise TIFFs and checks what it reports while it builds
 * its transform chain. Each table case writes an input image, puts its own arguments after -i and
 * -o, expands @name into workspace profile paths, and compares standard output or standard error
 * with the expected text. Separate tests cover a profile that follows a device link, the colour
 * engine's own reason printed before the tool's failure, failure messages repeated at the end of
 * standard error, and the black point compensation switch. All cases in a test share one workspace
 * and overwrite the same input and output paths.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

using namespace fixtures;

namespace {

struct ChainCase {
    const char* name;
    // Channel count and bit depth of the generated noise input, which set the input format the
    // tool reports for its first conversion.
    uint16_t samples, bits;
    std::vector<std::string> args;    // @name stands for a workspace profile
    std::vector<std::string> lines;   // expected on standard output, in order (@name expanded)
    std::vector<std::string> absent;  // must not appear
};

TEST(Chain, BuildsAndReportsEveryStep) {
    // In these cases -r values go to the steps that are built, in order, with the first step
    // included when there is one. Steps past the list show intent 1. For example, "-r 0,2" with a
    // first step gives it intent 0, destination 0 intent 2, and destination 1 intent 1.
    const ChainCase cases[] = {
        {"source to built-in sRGB",
         3,
         8,
         {},
         {"开始创建转换...\n", "创建转换 0: 输入格式=25, 输出格式=25\n", "尝试创建多通道转换...\n",
          "目标 ICC 转换 0: 3 通道 -> 3 通道 (渲染意图: 1)\n", "转换创建完成\n"},
         {"第一步转换"}},
        {"intent of step 0", 3, 8, {"-r", "3"}, {"目标 ICC 转换 0: 3 通道 -> 3 通道 (渲染意图: 3)\n"}, {}},
        {"first step and two destinations",
         4,
         8,
         {"-s", "@cmyk", "-m", "@cmykPlain", "-d", "@cmyk,@srgb", "-r", "0,2"},
         {"第一步转换格式 - 输入: 33, 输出: 33\n", "第一步转换: 4 通道 -> 4 通道 (渲染意图: 0)\n",
          "创建转换 0: 输入格式=33, 输出格式=33\n", "目标 ICC 转换 0: 4 通道 -> 4 通道 (渲染意图: 2)\n",
          "创建转换 1: 输入格式=33, 输出格式=25\n", "目标 ICC 转换 1: 4 通道 -> 3 通道 (渲染意图: 1)\n"},
         {}},
        {"second-step source starts the destinations",
         3,
         8,
         {"-m", "@cmyk", "-n", "@cmykPlain"},
         {"第二步源 ICC @cmykPlain 颜色空间: 1129142603 (4 通道)\n", "第一步转换格式 - 输入: 25, 输出: 33\n",
          "第一步转换: 3 通道 -> 4 通道 (渲染意图: 1)\n", "创建转换 0: 输入格式=33, 输出格式=25\n",
          "目标 ICC 转换 0: 4 通道 -> 3 通道 (渲染意图: 1)\n"},
         {}},
        {"second-step source alone takes no part",
         3,
         8,
         {"-n", "@cmyk", "-r", "2"},
         {"第二步源 ICC @cmyk 颜色空间: 1129142603 (4 通道)\n", "创建转换 0: 输入格式=25, 输出格式=25\n",
          "目标 ICC 转换 0: 3 通道 -> 3 通道 (渲染意图: 2)\n"},
         {"第一步转换"}},
        {"16 bits", 6, 16, {"-s", "@cmyk"}, {"创建转换 0: 输入格式=34, 输出格式=26\n"}, {}},
        {"gray",
         1,
         8,
         {},
         {"创建转换 0: 输入格式=9, 输出格式=25\n", "目标 ICC 转换 0: 1 通道 -> 3 通道 (渲染意图: 1)\n"},
         {}},
        {"gray destination", 3, 16, {"-d", "@gray"}, {"创建转换 0: 输入格式=26, 输出格式=10\n"}, {}},
        {"device link first",
         3,
         8,
         {"-d", "@rgblink", "-r", "2"},
         {"创建转换 0: 输入格式=25, 输出格式=33\n", "尝试创建 DeviceLink 转换...\n",
          "目标 ICC 转换 0: 3 通道 -> 4 通道 (渲染意图: 2) [DeviceLink]\n"},
         {}},
        // A profile right after a link reads the link's output: no
        // conversion into it; the chain goes on from it.
        {"device link in the middle",
         4,
         8,
         {"-s", "@cmyk", "-d", "@link,@link,@cmyk,@srgb"},
         {"目标 ICC 转换 0: 4 通道 -> 4 通道 (渲染意图: 1) [DeviceLink]\n",
          "目标 ICC 转换 1: 4 通道 -> 4 通道 (渲染意图: 1) [DeviceLink]\n", "目标 ICC 2: @cmyk 解读设备链接的输出\n",
          "创建转换 3: 输入格式=33, 输出格式=25\n", "目标 ICC 转换 3: 4 通道 -> 3 通道 (渲染意图: 1)\n"},
         {"目标 ICC 转换 2"}},
        {"device link last",
         3,
         8,
         {"-d", "@cmyk,@link", "-r", "0,3"},
         {"目标 ICC 转换 0: 3 通道 -> 4 通道 (渲染意图: 0)\n", "尝试创建 DeviceLink 转换...\n",
          "目标 ICC 转换 1: 4 通道 -> 4 通道 (渲染意图: 3) [DeviceLink]\n"},
         {}},
    };
    Workspace ws;
    for (const ChainCase& c : cases) {
        // All cases share one test body, so the trace names the failing case.
        SCOPED_TRACE(c.name);
        const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
        // The input is rewritten for each case with the case's own channel count and depth, always
        // with seed 11.
        writeTiff(in, noiseImage(24, 16, c.samples, c.bits, 11));
        std::vector<std::string> args = {"-i", in, "-o", out};
        // Expansion is applied to the arguments and to the expected lines alike, because the tool
        // prints profiles by the same @name-expanded text that was passed to it.
        for (const std::string& a : c.args) args.push_back(ws.expand(a));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        for (const std::string& l : c.lines) lines.push_back(ws.expand(l));
        EXPECT_TRUE(containsInOrder(r.out, lines));
        // Each forbidden string is searched for in the whole of standard output, and the string
        // itself is streamed so a failure shows which one matched.
        for (const std::string& a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << a;
    }
}

// A profile after a link names what the link writes: the pixels are the
// link's, and the preview carries that profile instead of none.
TEST(Chain, ProfileAfterALinkReadsItsOutput) {
    Workspace ws;
    const std::string in = ws.path("in.tif");
    writeTiff(in, noiseImage(24, 16, 4, 8, 5));
    std::vector<Image> previews;
    // The first run is the link alone and the second is the same link followed by the CMYK
    // profile, so the two runs differ only by that trailing profile.
    for (const std::string& chain : {ws.cmykLink, ws.cmykLink + "," + ws.cmyk}) {
        // -k 0: the link names no black channel, the profile does.
        const RunResult r =
            run({"-i", in, "-o", ws.path("out.tif"), "-s", ws.cmyk, "-d", chain, "--size", "24", "-k", "0"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The no-embedded-ICC note must appear on the link-only run and be absent once a profile
        // follows the link.
        EXPECT_EQ(r.out.find("预览不嵌入 ICC") == std::string::npos, previews.size() == 1) << r.out;
        previews.push_back(readTiff(ws.path("out.tif")));
    }
    EXPECT_EQ(previews[0].samples, 4);
    // Identical pixels on both runs show that the trailing profile adds no conversion of its own.
    EXPECT_EQ(previews[0].data, previews[1].data);
}

// A profile the engine refuses: its own reason comes before the failure.
TEST(Chain, TheEnginesReasonPrecedesTheFailure) {
    Workspace ws;
    writeTiff(ws.path("in.tif"), noiseImage(8, 8, 3, 8, 1));
    const RunResult r = run({"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "-s", ws.garbage});
    EXPECT_EQ(r.status, 1);
    // The engine's message must come first on standard error, followed by the tool's load failure
    // for the first-step source.
    EXPECT_TRUE(containsInOrder(r.err, {"Little CMS: ", "错误: 加载第一步源 ICC 失败\n"})) << r.err;
}

TEST(Chain, FailuresAreReportedTwice) {
    struct Case {
        const char* name;
        uint16_t samples;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"first step", 3, {"-m", "@cmykIn"}, "创建第一步转换失败"},
        {"destination",
         3,
         {"-d", "@srgb,@cmykIn"},
         "创建目标 ICC 转换失败: @cmykIn (可能由于输入/输出格式不兼容或 ICC 配置不支持直接转换)"},
        {"built-in destination",
         4,
         {"-s", "@cmykOut"},
         "创建目标 ICC 转换失败: 内置 sRGB (可能由于输入/输出格式不兼容或 ICC 配置不支持直接转换)"},
        {"device link after RGB", 3, {"-d", "@link"}, "设备链接 ICC @link 前后通道数必须一致: 3 != 4"},
        {"a profile after a link that does not read its output",
         4,
         {"-s", "@cmyk", "-d", "@link,@srgb"},
         "设备链接 ICC @link 输出 CMYK，其后的 ICC @srgb 的颜色空间为 RGB，无法衔接"},
        {"a link after a link that does not read its output",
         3,
         {"-d", "@rgblink,@rgblink"},
         "设备链接 ICC @rgblink 前后通道数必须一致: 4 != 3"},
    };
    Workspace ws;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
        writeTiff(in, noiseImage(24, 16, c.samples, 8, 11));
        std::vector<std::string> args = {"-i", in, "-o", out};
        for (const std::string& a : c.args) args.push_back(ws.expand(a));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        const std::string message = ws.expand(c.message);
        // The message is expected twice at the very end of standard error: first under the
        // creation-error prefix, then under the plain error prefix.
        const std::string tail = "创建转换时出错: " + message + "\n错误: " + message + "\n";
        // This guard keeps the substr call below from being handed an out-of-range start when
        // standard error is shorter than the expected tail.
        ASSERT_GE(r.err.size(), tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
        // A failed build must never print the line announcing that the conversion was created.
        EXPECT_EQ(r.out.find("转换创建完成"), std::string::npos);
        EXPECT_EQ(ws.dir.entries().size(), 12u) << "no output and no temporary file";
    }
}

// Black point compensation maps the press's black onto sRGB black.
TEST(Chain, BlackPointCompensationSwitch) {
    Workspace ws;
    Image img = makeImage(8, 8, 4, 8);
    // Pixels are 8-bit interleaved CMYK, four bytes each. Every pixel carries full C, M and Y with
    // K at 250, giving a near-maximum-ink black.
    for (size_t i = 0; i < img.data.size(); i += 4) {
        img.data[i] = img.data[i + 1] = img.data[i + 2] = 255;
        img.data[i + 3] = 250;
    }
    const std::string in = ws.path("in.tif");
    writeTiff(in, img);
    auto darkest = [&](const char* bpc) {
        const std::string out = ws.path(std::string("out") + bpc + ".tif");
        const RunResult r = run({"-i", in, "-o", out, "-s", ws.cmyk, "-b", bpc});
        EXPECT_EQ(r.status, 0) << r.err;
        const Image p = readTiff(out);
        // Reads a single sample from channel 1 of the converted output.
        return p.at(500, 500, 1);
    };
    // Each setting writes its own file, out1.tif and out0.tif, so the two runs do not overwrite
    // each other.
    const uint32_t withBpc = darkest("1"), without = darkest("0");
    // With compensation on, the sample must be more than 10 levels darker than without it.
    EXPECT_LT(withBpc + 10, without);
}

}  // namespace
