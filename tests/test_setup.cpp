/*
 * Runs the converter end to end on generated TIFFs in a Workspace and checks its exit status, its
 * report lines and the files it leaves. The cases cover the output-size rule, the full log of a
 * typical run, which source, mid, second and destination profiles load or are refused, that failed
 * runs keep an existing output and leave no temporary file, and the channel tags of the written
 * preview. Every case rewrites in.tif and reuses out.tif in the same Workspace, so the directory
 * counts depend on that fixed set of files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"

using namespace fixtures;

namespace {

// The longer side becomes 1000 and the shorter scales with it, rounded to nearest and never below
// 1: 3000x2000 gives 666.67, so 667; 7x3 gives 428.57, so 429; 60000x2 gives 0.03, raised to 1.
// Small images are enlarged, 500x500 to 1000x1000.
TEST(OutputSize, LongerSideIsThousandAndNoSideIsZero) {
    struct Case {
        uint32_t w, h, ow, oh;
    } cases[] = {
        {3000, 2000, 1000, 667}, {2000, 3000, 667, 1000}, {500, 500, 1000, 1000}, {2000, 1, 1000, 1},
        {1, 2000, 1, 1000},      {1, 2001, 1, 1000},      {1, 1, 1000, 1000},     {7, 3, 1000, 429},
        {60000, 2, 1000, 1},     {3, 2, 1000, 667},
    };
    Workspace ws;
    for (const Case& c : cases) {
        const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
        writeTiff(in, noiseImage(c.w, c.h, 3, 8, c.w * 31 + c.h));
        const RunResult r = run({"-i", in, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string line = "计算输出尺寸: " + std::to_string(c.ow) + "x" + std::to_string(c.oh) + "\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << c.w << "x" << c.h << "\n" << r.out;
        const Image preview = readTiff(out);
        EXPECT_EQ(preview.width, c.ow);
        EXPECT_EQ(preview.height, c.oh);
    }
}

TEST(Setup, ReportsEveryStepOfATypicalRun) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    // Six 8-bit samples under a CMYK source profile split into 4 colour channels and 2 extras,
    // which go on to the default sRGB output as 3 + 2 = 5 samples; the log is compared whole, so
    // any added or reworded line fails this test.
    writeTiff(in, noiseImage(300, 200, 6, 8, 1));
    const RunResult r = run({"-i", in, "-o", out, "-s", ws.cmyk, "-m", ws.cmykPlain});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "输入 TIFF: 300x200, 6 通道, 8 位\n"
              "计算输出尺寸: 1000x667\n"
              "使用指定的第一步源 ICC: " +
                  ws.cmyk +
                  "\n"
                  "第一步源 ICC 颜色空间: 1129142603 (4 通道)\n"
                  "源通道数: 4, 额外通道数: 2\n"
                  "中间 ICC " +
                  ws.cmykPlain +
                  " 颜色空间: 1129142603 (4 通道)\n"
                  "未指定目标 ICC，使用默认 sRGB ICC\n"
                  "计算输出样本像素数: 5 (目标通道数: 3 + 额外通道: 2)\n"
                  "开始创建转换...\n"
                  "第一步转换格式 - 输入: 33, 输出: 33\n"
                  "第一步转换: 4 通道 -> 4 通道 (渲染意图: 1)\n"
                  "创建转换 0: 输入格式=33, 输出格式=25\n"
                  "尝试创建多通道转换...\n"
                  "目标 ICC 转换 0: 4 通道 -> 3 通道 (渲染意图: 1)\n"
                  "转换创建完成\n"
                  "颜色计算: 快速求值器 (已与 Little CMS 逐像素核对)\n"
                  "输出 TIFF 初始化: 1000x667, 5 通道\n"
                  "ColorConverter 构造完成\n"
                  "开始转换...\n"
                  "转换完成: 667 行已处理\n"
                  "转换成功完成！\n");
    // Eleven profiles, in.tif and out.tif make 13.
    EXPECT_EQ(ws.dir.entries().size(), 13u);  // the profiles, in.tif and out.tif: no temporary file left
}

struct LoadCase {
    const char* name;
    uint16_t samples;
    uint16_t bits;
    // "broken" is 200 bytes of value 7, set in the loop below.
    std::string embedded;           // "" none, "gray", "cmyk", "broken"
    std::vector<std::string> args;  // @name placeholders, see Workspace::expand
    int status;
    std::vector<std::string> out;  // lines expected in this order on standard output
    std::string errTail;           // expected end of standard error
    uint16_t photometric = 0;      // 0: what writeTiff guesses from the sample count
};

TEST(Setup, LoadsAndReportsProfiles) {
    // Extras are the samples the source profile leaves over: a gray profile on 3-sample input uses
    // 1 and leaves 2, while a profile needing more channels than the input has is refused, e.g.
    // CMYK on RGB as 3 < 4. A -d value of "," yields an empty piece, reported with an empty name.
    const LoadCase cases[] = {
        {"rgb",
         3,
         8,
         "",
         {},
         0,
         {"未找到内置 ICC，使用默认 sRGB ICC 作为第一步源 ICC\n", "第一步源 ICC 颜色空间: 1380401696 (3 通道)\n",
          "源通道数: 3, 额外通道数: 0\n", "计算输出样本像素数: 3 (目标通道数: 3 + 额外通道: 0)\n"},
         ""},
        {"rgba",
         4,
         8,
         "",
         {"-s", "@srgb"},
         0,
         {"源通道数: 3, 额外通道数: 1\n", "计算输出样本像素数: 4 (目标通道数: 3 + 额外通道: 1)\n"},
         ""},
        {"cmyk+2 spots",
         6,
         16,
         "",
         {"-s", "@cmyk"},
         0,
         {"第一步源 ICC 颜色空间: 1129142603 (4 通道)\n", "源通道数: 4, 额外通道数: 2\n",
          "计算输出样本像素数: 5 (目标通道数: 3 + 额外通道: 2)\n"},
         ""},
        {"5-sample rgb", 5, 8, "", {}, 0, {"源通道数: 3, 额外通道数: 2\n"}, "", PHOTOMETRIC_RGB},
        {"gray input",
         1,
         8,
         "",
         {},
         0,
         {"未找到内置 ICC，使用默认灰度 ICC 作为第一步源 ICC\n", "第一步源 ICC 颜色空间: 1196573017 (1 通道)\n",
          "源通道数: 1, 额外通道数: 0\n"},
         ""},
        {"gray + alpha", 2, 8, "", {}, 0, {"源通道数: 1, 额外通道数: 1\n"}, ""},
        {"gray profile on rgb", 3, 8, "", {"-s", "@gray"}, 0, {"源通道数: 1, 额外通道数: 2\n"}, ""},
        {"embedded",
         6,
         8,
         "cmyk",
         {},
         0,
         {"使用输入 TIFF 的内置 ICC 作为第一步源 ICC\n", "第一步源 ICC 颜色空间: 1129142603 (4 通道)\n"},
         ""},
        {"embedded beats gray default", 1, 8, "gray", {}, 0, {"使用输入 TIFF 的内置 ICC 作为第一步源 ICC\n"}, ""},
        {"broken embedded",
         3,
         8,
         "broken",
         {},
         1,
         {"使用输入 TIFF 的内置 ICC 作为第一步源 ICC\n"},
         "错误: 加载第一步源 ICC 失败\n"},
        {"missing source",
         3,
         8,
         "",
         {"-s", "@missing"},
         1,
         {"使用指定的第一步源 ICC: "},
         "错误: 加载第一步源 ICC 失败\n"},
        {"unreadable source", 3, 8, "", {"-s", "@garbage"}, 1, {}, "错误: 加载第一步源 ICC 失败\n"},
        {"cmyk source on rgb",
         3,
         8,
         "",
         {"-s", "@cmyk"},
         1,
         {"第一步源 ICC 颜色空间: 1129142603 (4 通道)\n"},
         "错误: 输入 TIFF 通道数 (3) 少于第一步源 ICC 通道数 (4)\n"},
        {"sRGB on gray", 1, 8, "", {"-s", "@srgb"}, 1, {}, "错误: 输入 TIFF 通道数 (1) 少于第一步源 ICC 通道数 (3)\n"},
        {"missing mid", 3, 8, "", {"-m", "@missing"}, 1, {}, "错误: 加载中间 ICC 失败: @missing\n"},
        {"missing second", 3, 8, "", {"-n", "@missing"}, 1, {}, "错误: 加载第二步源 ICC 失败: @missing\n"},
        {"second differs from mid",
         3,
         8,
         "",
         {"-m", "@srgb", "-n", "@cmyk"},
         1,
         {},
         "错误: 第二步源 ICC 通道数 (4) 与中间 ICC 通道数 (3) 不一致\n"},
        {"second dst missing",
         3,
         8,
         "",
         {"-d", "@srgb,@missing"},
         1,
         {"目标 ICC @srgb 颜色空间: 1380401696 (3 通道)\n"},
         "错误: 加载目标 ICC 失败: @missing\n"},
        {"empty dst piece", 3, 8, "", {"-d", ","}, 1, {}, "错误: 加载目标 ICC 失败: \n"},
        {"device link reported",
         4,
         8,
         "",
         {"-s", "@cmyk", "-d", "@link"},
         0,
         {"目标 ICC @link 颜色空间: 1129142603 (4 通道) [DeviceLink]\n",
          "计算输出样本像素数: 4 (目标通道数: 4 + 额外通道: 0)\n"},
         ""},
    };
    Workspace ws;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
        TiffOptions options;
        if (c.embedded == "cmyk") options.icc = readFile(ws.cmyk);
        if (c.embedded == "gray") options.icc = readFile(ws.gray);
        if (c.embedded == "broken") options.icc = std::vector<uint8_t>(200, 7);
        Image img = noiseImage(40, 30, c.samples, c.bits, 3);
        img.photometric = c.photometric;
        writeTiff(in, img, options);
        // Removed first, so the stat check below sees only this case's result.
        std::remove(out.c_str());
        std::vector<std::string> args = {"-i", in, "-o", out};
        for (const std::string& a : c.args) args.push_back(ws.expand(a));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> lines;
        for (const std::string& l : c.out) lines.push_back(ws.expand(l));
        EXPECT_TRUE(containsInOrder(r.out, lines));
        const std::string tail = ws.expand(c.errTail);
        // Guards the substr below, which would throw if the expected tail were longer than the
        // error text.
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
        struct stat st;
        // An output file must exist exactly when the run succeeds.
        EXPECT_EQ(stat(out.c_str(), &st) == 0, c.status == 0);
    }
}

TEST(Setup, RefusesInputsItCannotConvert) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    // A missing input fails before anything is printed to standard output.
    RunResult r = run({"-i", ws.path("none.tif"), "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(containsInOrder(r.err, {"错误: 无法打开输入 TIFF: " + ws.path("none.tif") + "\n"}));

    writeTiff(in, makeImage(4, 4, 1, 32));
    r = run({"-i", in, "-o", out});
    EXPECT_EQ(r.status, 1);
    // The size line is printed before the depth check refuses 32 bits.
    EXPECT_EQ(r.out, "输入 TIFF: 4x4, 1 通道, 32 位\n");
    EXPECT_EQ(r.err, "错误: 不支持的位深度: 32 位 (仅支持 8 位和 16 位)\n");

    // Neither refused run left out.tif or any other file beside the fixed profiles and in.tif.
    EXPECT_EQ(ws.dir.entries(),
              (std::vector<std::string>{"cmyk.icc", "cmyk_in.icc", "cmyk_k.icc", "cmyk_out.icc", "cmyk_plain.icc",
                                        "garbage.icc", "gray.icc", "in.tif", "lab.icc", "link_cmyk.icc",
                                        "link_rgb_cmyk.icc", "srgb.icc"}));

    // Without SamplesPerPixel and BitsPerSample the TIFF defaults apply: 1
    // sample of 1 bit, which is line art widened to 8-bit gray.
    Image bitmap = makeImage(16, 2, 1, 8);
    // 16 pixels of 1 bit are 2 bytes per row, so 2 rows need 4 bytes.
    bitmap.data.resize(4);
    TiffOptions noTags;
    noTags.omitSamplesTags = true;
    writeTiff(in, bitmap, noTags);
    r = run({"-i", in, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(containsInOrder(r.out, {"输入 TIFF: 16x2, 1 通道, 1 位\n", "输入为 1 位灰度，展开为 8 位\n"}));
}

TEST(Setup, FailedRunLeavesAnExistingOutputUntouched) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    writeTiff(in, noiseImage(20, 10, 3, 8, 9));
    writeFile(out, "previous preview");
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"-d", ws.path("missing.icc")}, {"-d", ws.cmykInputOnly}, {"-s", ws.cmyk}}) {
        std::vector<std::string> args = {"-i", in, "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readFile(out), std::vector<uint8_t>(
                                     {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's', ' ', 'p', 'r', 'e', 'v', 'i', 'e', 'w'}));
        EXPECT_EQ(ws.dir.entries().size(), 13u) << "a temporary file was left behind";
    }
    // An output folder that does not exist: the system's reason is given.
    const RunResult r = run({"-i", in, "-o", ws.path("no/such/dir/out.tif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(containsInOrder(
        r.err, {"错误: 无法创建输出 TIFF: " + ws.path("no/such/dir/out.tif") + " (No such file or directory)\n"}));
}

TEST(Setup, OutputTiffDescribesItsChannels) {
    struct Case {
        const char* name;
        uint16_t samples;
        std::vector<std::string> args;  // @name placeholders
        uint16_t outSamples, photometric, inkSet;
        size_t extras;
    } cases[] = {
        {"rgb", 3, {}, 3, 2, 0, 0},
        {"rgba", 4, {"-s", "@srgb"}, 4, 2, 0, 1},
        {"cmyk+2 to srgb", 6, {"-s", "@cmyk"}, 5, 2, 0, 2},
        {"cmyk+2 to cmyk", 6, {"-s", "@cmyk", "-d", "@cmyk"}, 6, 5, 1, 2},
        {"to gray", 3, {"-d", "@gray"}, 1, 1, 0, 0},
        {"rgb to cmyk link", 3, {"-d", "@rgblink"}, 4, 5, 1, 0},
        {"to lab", 3, {"-d", "@lab"}, 3, PHOTOMETRIC_ICCLAB, 0, 0},
    };
    Workspace ws;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
        writeTiff(in, noiseImage(30, 20, c.samples, 8, 5));
        std::vector<std::string> args = {"-i", in, "-o", out};
        for (const std::string& a : c.args) args.push_back(ws.expand(a));
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Image img = readTiff(out);
        EXPECT_EQ(img.samples, c.outSamples);
        EXPECT_EQ(img.photometric, c.photometric);
        EXPECT_EQ(img.inkSet, c.inkSet);
        EXPECT_EQ(img.extraSamples, std::vector<uint16_t>(c.extras, 0));
    }
}

}  // namespace
