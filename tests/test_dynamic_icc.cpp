/*
 * Tests the dynamic ICC path from end to end: reading sample files of device values and Lab,
 * building a profile from them, using that profile inside the command-line conversion chain, and
 * the worker-thread helpers the fit runs on. The profile tests measure a known profile on a
 * regular device grid with absolute colorimetry. They build a profile from those samples and
 * compare its predictions back by mean ΔE76. The command-line tests drive the program inside a
 * Workspace through run or runChild, then check the exit status and the exact standard output and
 * error text. The worker tests check that an exception reaches the caller only after all workers
 * end, and that forChunks visits each index once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "common/worker_threads.h"
#include "fixtures.h"
#include "profiles/dynamic_icc.h"

using namespace fixtures;
using tiffproof::ColorSample;
using tiffproof::ProfilePtr;
using tiffproof::TransformPtr;

namespace {

TEST(SampleFile, ReadingRules) {
    Workspace ws;
    const std::string file = ws.path("samples.txt");
    // One file mixes accepted and rejected lines so a single read checks every rule. Device values
    // are percentages scaled to 0…1, so 100 becomes 1.0 and 40 becomes 0.4.
    writeFile(file,
              "C M Y K L a b\n"            // header: skipped
              "100 0 0 0 55 -37 -50\n"     // accepted
              "# comment 1 2 3 4 5 6 7\n"  // skipped
              "\n"
              "10 20 30\n"                      // too few numbers: skipped
              "0 0 0 40\r\n"                    // only the device values: accepted, no Lab
              "50 50 50 50 40 1 2 extra 9\r\n"  // CR line end, tokens after Lab ignored
              "1\t2  3 4 60 5");                // tabs, no final line feed
    std::vector<ColorSample> samples;
    // With four channels, the header and "10 20 30" have fewer than four numbers, so four samples
    // remain.
    ASSERT_TRUE(tiffproof::readColorSamples(file, {cmsSigCmykData, 4}, samples));
    ASSERT_EQ(samples.size(), 4u);
    // Single precision: the values as floats.
    EXPECT_EQ(samples[0].channels, 4);
    EXPECT_EQ(samples[0].deviceValues, (std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f}));
    // labCount records how many Lab numbers followed the device values, and lab holds them.
    EXPECT_EQ(samples[0].labCount, 3);
    EXPECT_EQ(samples[0].lab, (std::array<float, 3>{55, -37, -50}));
    EXPECT_EQ(samples[1].deviceValues, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.4f}));
    EXPECT_EQ(samples[1].labCount, 0);
    EXPECT_EQ(samples[2].lab, (std::array<float, 3>{40, 1, 2}));
    EXPECT_EQ(samples[3].deviceValues, (std::array<float, 4>{0.01f, 0.02f, 0.03f, 0.04f}));
    // The last line gives device values 1 2 3 4, then 60 and 5, so only two Lab numbers are
    // present.
    EXPECT_EQ(samples[3].labCount, 2);

    // With three channels the same file reads differently: "10 20 30" is a sample.
    samples.clear();
    // With three channels, "0 0 0 40" becomes device 0,0,0 with L* 40. Together with "10 20 30",
    // five lines qualify.
    ASSERT_TRUE(tiffproof::readColorSamples(file, {cmsSigRgbData, 3}, samples));
    EXPECT_EQ(samples.size(), 5u);
    // A file that cannot be opened makes the read report failure.
    EXPECT_FALSE(tiffproof::readColorSamples(ws.path("missing.txt"), {cmsSigCmykData, 4}, samples));
}

// Each case must write exactly one warning line to standard error and return no profile. For 2, 5
// and 7 channels the channel-count warning is the only output, so the file's content never comes
// into it. The nolab file shows that lines with fewer than three Lab numbers do not count as valid
// samples.
TEST(SampleFile, WarningsAndNoProfile) {
    Workspace ws;
    const std::string headers = ws.path("headers.txt"), noLab = ws.path("nolab.txt"), missing = ws.path("x.txt");
    writeFile(headers, "C M Y K L a b\nnot numbers\n");
    writeFile(noLab, "0 0 0 0\n100 0 0 0 50\n");
    struct Case {
        std::string path;
        int channels;
        std::string warning;
    } cases[] = {
        {missing, 4, "警告：无法打开动态 ICC 数据文件: " + missing + "\n"},
        {headers, 4, "警告：在 " + headers + " 中未找到有效样本\n"},
        {noLab, 4, "警告：在 " + noLab + " 中未找到有效样本\n"},
        {headers, 2, "警告：动态 ICC 不支持 2 通道的样本数据\n"},
        {headers, 5, "警告：动态 ICC 不支持 5 通道的样本数据\n"},
        {headers, 7, "警告：动态 ICC 不支持 7 通道的样本数据\n"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each case's captured error text starts empty.
        CapturedMessages messages;
        ProfilePtr p = tiffproof::createDynamicICC(c.path, {cmsSigCmykData, c.channels}, 0.0);
        EXPECT_EQ(messages.err, c.warning);
        EXPECT_EQ(p, nullptr);
    }
}

// Samples measured off a known profile: a grid of device values with the Lab
// the profile gives them (absolute colorimetry).
std::vector<ColorSample> measure(cmsHPROFILE profile, int n, int levels) {
    ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    // Any channel count other than 3 or 4 is treated as gray.
    const cmsUInt32Number format = n == 4 ? TYPE_CMYK_16 : n == 3 ? TYPE_RGB_16 : TYPE_GRAY_16;
    // The output is double-precision Lab through a built-in Lab v4 profile. Absolute intent keeps
    // the paper tone in the measured values.
    TransformPtr t(cmsCreateTransform(profile, format, lab.get(), TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0));
    std::vector<ColorSample> samples;
    // total = levels^n. For example, CMYK with 6 levels gives 1296 samples.
    size_t total = 1;
    for (int a = 0; a < n; ++a) total *= static_cast<size_t>(levels);
    for (size_t i = 0; i < total; ++i) {
        ColorSample s;
        cmsUInt16Number words[4] = {0, 0, 0, 0};
        // The index is read as base-levels digits with channel 0 varying fastest, so i = 0 is the
        // all-zero sample that later tests treat as the paper.
        size_t rest = i;
        for (int a = 0; a < n; ++a) {
            const int level = static_cast<int>(rest % static_cast<size_t>(levels));
            rest /= static_cast<size_t>(levels);
            s.deviceValues[s.channels++] = static_cast<float>(level) / (levels - 1);
            // The same level goes into 16 bits with integer division. For level 3 of 5 levels,
            // that is 3·65535/4 = 49151, while the float value is 0.75.
            words[a] = static_cast<cmsUInt16Number>(level * 65535 / (levels - 1));
        }
        cmsCIELab out;
        cmsDoTransform(t.get(), words, &out, 1);
        s.lab = {static_cast<float>(out.L), static_cast<float>(out.a), static_cast<float>(out.b)};
        s.labCount = 3;
        samples.push_back(s);
    }
    return samples;
}

// CIE76 colour difference: the straight Euclidean distance between two Lab points.
double deltaE(const cmsCIELab& a, const std::array<double, 3>& b) {
    return std::sqrt((a.L - b[0]) * (a.L - b[0]) + (a.a - b[1]) * (a.a - b[1]) + (a.b - b[2]) * (a.b - b[2]));
}
// The float overload widens to double and reuses the same formula.
double deltaE(const cmsCIELab& a, const std::array<float, 3>& b) {
    return deltaE(a, std::array<double, 3>{b[0], b[1], b[2]});
}

// Mean ΔE76 between the samples and what the built profile predicts at their
// device values (absolute colorimetric, so the paper tone is included).
double meanFitError(cmsHPROFILE built, const std::vector<ColorSample>& samples, int n) {
    ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    const cmsUInt32Number format = n == 4 ? TYPE_CMYK_16 : n == 3 ? TYPE_RGB_16 : TYPE_GRAY_16;
    TransformPtr t(cmsCreateTransform(built, format, lab.get(), TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0));
    double sum = 0;
    for (const ColorSample& s : samples) {
        cmsUInt16Number words[4];
        // Rounding maps the 0…1 float back to 16 bits. 0.75·65535 = 49151.25 rounds to 49151,
        // matching the word measure used.
        for (int a = 0; a < n; ++a) words[a] = static_cast<cmsUInt16Number>(std::lround(s.deviceValues[a] * 65535));
        cmsCIELab out;
        cmsDoTransform(t.get(), words, &out, 1);
        sum += deltaE(out, s.lab);
    }
    return sum / samples.size();
}

TEST(DynamicProfile, CmykFitsTheMeasurementsAndHonoursTheInkLimit) {
    ProfilePtr press = makeCmykProfile();
    // Six levels per ink give 1296 samples measured off the reference CMYK profile.
    const std::vector<ColorSample> samples = measure(press.get(), 4, 6);
    ProfilePtr built = tiffproof::buildDynamicProfile(samples, 4, 300.0);
    ASSERT_NE(built, nullptr);
    cmsHPROFILE p = built.get();
    EXPECT_DOUBLE_EQ(cmsGetProfileVersion(p), 4.3);
    EXPECT_EQ(cmsGetDeviceClass(p), cmsSigOutputClass);
    EXPECT_EQ(cmsGetColorSpace(p), cmsSigCmykData);
    EXPECT_EQ(cmsGetPCS(p), cmsSigLabData);
    // The relative colorimetric device-to-Lab table is stored as a link to the perceptual one
    // rather than as a table of its own.
    EXPECT_EQ(cmsTagLinkedTo(p, cmsSigAToB1Tag), cmsSigAToB0Tag);
    // A Lab-to-device table must exist, or the reverse transforms below could not be built.
    ASSERT_TRUE(cmsIsTag(p, cmsSigBToA0Tag));

    // The media white point is the paper: the sample without ink.
    auto* white = static_cast<cmsCIEXYZ*>(cmsReadTag(p, cmsSigMediaWhitePointTag));
    ASSERT_NE(white, nullptr);
    cmsCIELab paperLab;
    // The media white point is stored as XYZ and converted to Lab against D50, so it can be
    // compared with the measured paper Lab.
    cmsXYZ2Lab(cmsD50_XYZ(), &paperLab, white);
    // samples[0] is the no-ink sample, because measure orders the grid with index 0 all zero.
    EXPECT_LT(deltaE(paperLab, samples[0].lab), 0.01);
    EXPECT_LT(paperLab.L, 99.0);  // a real paper tone, not the perfect diffuser

    EXPECT_LT(meanFitError(p, samples, 4), 0.5);

    // No Lab colour comes back with more than 300 % ink; in-gamut colours
    // come back close to where they started.
    ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    TransformPtr toDevice(
        cmsCreateTransform(lab.get(), TYPE_Lab_DBL, p, TYPE_CMYK_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    TransformPtr toLab(cmsCreateTransform(p, TYPE_CMYK_DBL, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    ASSERT_NE(toDevice, nullptr);
    double maxInk = 0;
    // Sweeps L* in steps of 5 and a*, b* in steps of 8, well beyond most gamuts, so the
    // out-of-gamut colours that need the most ink are included.
    for (double L = 0; L <= 100; L += 5) {
        for (double a = -128; a <= 127; a += 8) {
            for (double b = -128; b <= 127; b += 8) {
                const cmsCIELab in{L, a, b};
                double d[4];
                cmsDoTransform(toDevice.get(), &in, d, 1);
                // LittleCMS double CMYK runs 0…100 per channel, so the sum is total ink in
                // percent.
                maxInk = std::max(maxInk, d[0] + d[1] + d[2] + d[3]);
            }
        }
    }
    EXPECT_LE(maxInk, 300.0);
    // Requiring more than 280 % shows that the table actually reaches near the limit, rather than
    // capping far below it.
    EXPECT_GT(maxInk, 280.0);
    double trip = 0;
    int count = 0;
    // These in-gamut colours go Lab → device → Lab. Their mean round-trip error stays under 1.5
    // ΔE.
    for (const cmsCIELab in : {cmsCIELab{70, 10, 10}, cmsCIELab{50, -20, -20}, cmsCIELab{40, 30, -10},
                               cmsCIELab{80, 0, 30}, cmsCIELab{30, 0, 0}}) {
        double d[4];
        cmsCIELab out;
        cmsDoTransform(toDevice.get(), &in, d, 1);
        cmsDoTransform(toLab.get(), d, &out, 1);
        trip += deltaE(out, std::array<double, 3>{in.L, in.a, in.b});
        ++count;
    }
    EXPECT_LT(trip / count, 1.5);
}

TEST(DynamicProfile, RgbAndGray) {
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    // Nine levels per channel give 729 samples off sRGB.
    const std::vector<ColorSample> rgb = measure(srgb.get(), 3, 9);
    ProfilePtr builtRgb = tiffproof::buildDynamicProfile(rgb, 3, 300.0);
    ASSERT_NE(builtRgb, nullptr);
    EXPECT_EQ(cmsGetColorSpace(builtRgb.get()), cmsSigRgbData);
    // A 300 % limit is passed here, yet RGB still gets no separate relative table.
    EXPECT_FALSE(cmsIsTag(builtRgb.get(), cmsSigAToB1Tag));  // no ink limit for RGB
    EXPECT_LT(meanFitError(builtRgb.get(), rgb, 3), 0.5);

    ProfilePtr gray = makeGrayProfile();
    // A 21-step ramp off the reference gray profile, at 5 % per step.
    const std::vector<ColorSample> grays = measure(gray.get(), 1, 21);
    ProfilePtr builtGray = tiffproof::buildDynamicProfile(grays, 1, 0.0);
    ASSERT_NE(builtGray, nullptr);
    EXPECT_EQ(cmsGetColorSpace(builtGray.get()), cmsSigGrayData);
    EXPECT_LT(meanFitError(builtGray.get(), grays, 1), 0.5);

    EXPECT_FALSE(cmsIsTag(builtGray.get(), cmsSigAToB1Tag));  // ink limit 0

    // A single sample cannot define a profile: it would paint every colour alike.
    ColorSample one;
    one.deviceValues = {0.5, 0.5, 0.5, 0.5};
    one.channels = 4;
    one.lab = {40, 5, 5};
    one.labCount = 3;
    // With one sample, every device value would map to the same Lab, so the builder refuses it.
    EXPECT_EQ(tiffproof::buildDynamicProfile({one}, 4, 0.0), nullptr);
}

// Writes samples in the text format the reader accepts. The header line is skipped on reading,
// device values are written as percentages with two decimals, and Lab with four. Four device
// values are always written, so this suits CMYK samples only.
std::string samplesText(const std::vector<ColorSample>& samples) {
    std::string text = "C M Y K L a b\n";
    char line[200];
    for (const ColorSample& s : samples) {
        // Each formatted line is far shorter than the 200-byte buffer.
        std::snprintf(line, sizeof line, "%.2f %.2f %.2f %.2f %.4f %.4f %.4f\n", s.deviceValues[0] * 100,
                      s.deviceValues[1] * 100, s.deviceValues[2] * 100, s.deviceValues[3] * 100, s.lab[0], s.lab[1],
                      s.lab[2]);
        text += line;
    }
    return text;
}

// The saved profile is an output like the preview: a run that fails after
// building it leaves an older file as it was.
TEST(DynamicProfile, FailedRunLeavesTheSavedProfileUnchanged) {
    Workspace ws;
    ProfilePtr press = makeCmykProfile();
    const std::string samples = ws.path("samples.txt"), in = ws.path("in.tif"), saved = ws.path("dynamic.icc");
    writeFile(samples, samplesText(measure(press.get(), 4, 5)));
    writeTiff(in, noiseImage(60, 40, 4, 8, 3));
    // Each set of extra arguments makes the run fail only after the dynamic profile has been
    // built.
    const std::vector<std::vector<std::string>> failing = {
        {"-o", ws.path("out.png"), "-d", ws.cmyk},      // a PNG cannot hold CMYK
        {"-o", ws.path("out.tif"), "--gamut-warning"},  // no press profile to check against
    };
    for (const auto& extra : failing) {
        SCOPED_TRACE(extra[1]);
        // Resetting the marker before every case keeps the cases independent of each other.
        writeFile(saved, "older profile");
        std::vector<std::string> args = {"-i", in, "-s", ws.cmyk, "-t", samples, "--save-dynamic", saved};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << r.out;
        const std::vector<uint8_t> now = readFile(saved);
        EXPECT_EQ(std::string(now.begin(), now.end()), "older profile");
        // The save message must not appear either, because no file was written.
        EXPECT_EQ(r.out.find("动态 ICC 已保存"), std::string::npos);
    }
}

TEST(DynamicProfile, ConvertsThroughTheChain) {
    Workspace ws;
    ProfilePtr press = makeCmykProfile();
    const std::string samples = ws.path("samples.txt"), in = ws.path("in.tif"), out = ws.path("out.tif");
    writeFile(samples, samplesText(measure(press.get(), 4, 5)));
    writeTiff(in, noiseImage(60, 40, 6, 8, 3));

    // -l 300 sets the ink limit, and --save-dynamic writes the built profile next to the output.
    RunResult r =
        run({"-i", in, "-o", out, "-s", ws.cmyk, "-t", samples, "-l", "300", "--save-dynamic", ws.path("dynamic.icc")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("动态 ICC 已保存: " + ws.path("dynamic.icc") + "\n"), std::string::npos);
    // Matching the exact log text fixes the order of the dynamic step's messages and the formats
    // it reports.
    EXPECT_NE(r.out.find("动态 ICC 转换格式 - 输入: 33, 输出: 33\n动态 ICC 转换: 4 通道 -> 4 通道 (渲染意图: 1)\n"
                         "创建转换 0: 输入格式=33, 输出格式=25\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readTiff(out).width, 1000u);
    // The saved file must open as a CMYK profile with LittleCMS.
    ProfilePtr saved(cmsOpenProfileFromFile(ws.path("dynamic.icc").c_str(), "r"));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(cmsGetColorSpace(saved.get()), cmsSigCmykData);

    // With -m and an intent list, the log shows a first step and a target step with the listed
    // intents, and no dynamic conversion.
    r = run({"-i", in, "-o", out, "-s", ws.cmyk, "-t", samples, "-m", ws.cmykPlain, "-r", "0,3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("第一步转换: 4 通道 -> 4 通道 (渲染意图: 0)\n"), std::string::npos);
    EXPECT_NE(r.out.find("目标 ICC 转换 0: 4 通道 -> 3 通道 (渲染意图: 3)\n"), std::string::npos);
    EXPECT_EQ(r.out.find("动态 ICC 转换"), std::string::npos);

    // A missing sample file warns and the run goes on without the dynamic step.
    r = run({"-i", in, "-o", out, "-s", ws.cmyk, "-t", ws.path("none.txt")});
    // The missing sample file only warns, so the run still exits with status 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "警告：无法打开动态 ICC 数据文件: " + ws.path("none.txt") + "\n");
    EXPECT_EQ(r.out.find("动态 ICC 转换"), std::string::npos);

    // A source that cannot be read from fails the dynamic step.
    r = run({"-i", in, "-o", out, "-s", ws.cmykOutputOnly, "-t", samples});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("创建转换时出错: 创建动态 ICC 转换失败\n错误: 创建动态 ICC 转换失败\n"), std::string::npos);
}

}  // namespace

namespace {

// Sample files that used to hang the run or poison the profile, run as a
// child process so that a hang shows as a timeout instead of stopping the
// tests. The bound is generous: a CMYK fit takes seconds on a busy machine.
TEST(SampleFile, ImplausibleDataIsSkippedOrRefusedWithoutHanging) {
    // The shared tail of the warning for exactly one skipped line, reused by several cases.
    const std::string skipped1 = " 中跳过 1 行超出合理范围的样本 (L* 0…100，a* 与 b* 在 ±200 内，设备值 0…100%)\n";
    // Three gray samples at device 0, 50 and 100 with L* 20, 60 and 95, enough for a valid fit on
    // their own.
    const std::string grayRamp = "0 20 0 0\n50 60 0 0\n100 95 0 0\n";  // gray values are light
    struct Case {
        const char* name;
        bool cmyk;         // CMYK source, otherwise gray
        std::string text;  // the sample file
        std::string err;   // standard error, @file for the sample file's path
        bool dynamic;      // a dynamic profile step is built
    } cases[] = {
        {"L* of 1e300 among good CMYK lines", true,
         "0 0 0 0 95 0 -2\n100 0 0 0 55 -37 -50\n0 100 0 0 48 74 -3\n0 0 100 0 89 -5 93\n0 0 0 100 16 0 0\n"
         "50 50 50 50 1e300 0 0\n",
         "警告：在 @file" + skipped1, true},
        {"L* of 1e300, gray", false, grayRamp + "20 1e300 0 0\n", "警告：在 @file" + skipped1, true},
        {"a* of 300 and a device value of 150 %", false, grayRamp + "20 50 300 0\n150 50 0 0\n",
         "警告：在 @file 中跳过 2 行超出合理范围的样本 (L* 0…100，a* 与 b* 在 ±200 内，设备值 0…100%)\n", true},
        {"negative L*", false, grayRamp + "20 -1 0 0\n", "警告：在 @file" + skipped1, true},
        {"paper L* = 0", true,
         "0 0 0 0 0 0 0\n100 0 0 0 55 -37 -50\n0 100 0 0 48 74 -3\n0 0 100 0 89 -5 93\n0 0 0 100 16 0 0\n",
         "警告：@file 中的样本无法定义动态 ICC: 没有可作纸白的浅色样本: 墨量最少的样本 L* = 0\n", false},
        {"five numbers per line for CMYK", true, "0 0 0 0 95\n100 0 0 0 55\n0 0 0 100 16\n",
         "警告：在 @file 中未找到有效样本\n", false},
        {"every line out of range", false, "0 1e300 0 0\n100 500 0 0\n",
         "警告：在 @file 中跳过 2 行超出合理范围的样本 (L* 0…100，a* 与 b* 在 ±200 内，设备值 0…100%)\n"
         "警告：在 @file 中未找到有效样本\n",
         false},
        {"too few", true, "0 0 0 0 95 0 -2\n100 100 100 100 10 0 0\n",
         "警告：@file 中的样本无法定义动态 ICC: 样本过少: 2 个，至少需要 5 个\n", false},
        {"no spread in black", true,
         "0 0 0 0 95 0 -2\n100 0 0 0 55 -37 -50\n0 100 0 0 48 74 -3\n0 0 100 0 89 -5 93\n100 100 100 0 20 0 0\n",
         "警告：@file 中的样本无法定义动态 ICC: 设备值在第 4 通道上没有变化\n", false},
        {"no spread in lightness", false, "0 50 0 0\n100 50 10 0\n",
         "警告：@file 中的样本无法定义动态 ICC: L* 没有变化\n", false},
    };
    Workspace ws;
    const std::string cmykIn = ws.path("cmyk.tif"), grayIn = ws.path("gray.tif"), out = ws.path("out.tif");
    writeTiff(cmykIn, noiseImage(40, 30, 4, 8, 2));
    writeTiff(grayIn, noiseImage(40, 30, 1, 8, 3));
    const std::string file = ws.path("samples.txt");
    // Every case rewrites the same sample file and runs a fresh child process.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.text);
        const RunResult r =
            runChild(TIFFPROOF_BINARY,
                     {"-i", c.cmyk ? cmykIn : grayIn, "-o", out, "-s", c.cmyk ? ws.cmyk : ws.gray, "-t", file}, 120);
        ASSERT_NE(r.status, -1) << "still running after 120 s";
        // Every case ends with status 0: bad data is skipped or the dynamic step is dropped, and
        // the run never fails.
        EXPECT_EQ(r.status, 0);
        std::string err = c.err;
        // Replaces each "@file" placeholder (five characters long) with the real path, so expected
        // text can be written once.
        for (size_t at; (at = err.find("@file")) != std::string::npos;) err.replace(at, 5, file);
        EXPECT_EQ(r.err, err);
        // Whether the dynamic conversion line is printed must match whether the case expects a
        // profile to be built.
        EXPECT_EQ(r.out.find("动态 ICC 转换:") != std::string::npos, c.dynamic) << r.out;
    }
}

}  // namespace

namespace {

// The fit's worker threads hand a failure to the caller instead of ending
// the process; every worker still finishes first.
TEST(WorkerThreads, FailureReachesTheCallingThread) {
    // The counter is atomic because the workers increment it concurrently.
    std::atomic<int> finished{0};
    EXPECT_THROW(tiffproof::runWorkers(4,
                                       [&](unsigned i) {
                                           ++finished;
                                           // Only worker 2 throws. A count of 4 afterwards proves
                                           // the other workers ran to completion before the
                                           // exception reached the caller.
                                           if (i == 2) throw std::bad_alloc();
                                       }),
                 std::bad_alloc);
    EXPECT_EQ(finished.load(), 4);
    // A single worker doing nothing must return normally.
    EXPECT_NO_THROW(tiffproof::runWorkers(1, [](unsigned) {}));
}

// Pieces handed out to threads cover every index exactly once, whatever the
// thread count and however the count divides; a failure still reaches the
// caller.
TEST(WorkerThreads, PiecesCoverEveryIndexOnce) {
    struct Case {
        unsigned workers;
        size_t count, chunk;
    };
    // The cases cover one worker, an uneven split, a chunk of 0, a count smaller than the chunk,
    // an empty range, and a chunk equal to the count.
    for (const Case& c : {Case{1, 1000, 64}, Case{4, 1000, 64}, Case{4, 1000, 0}, Case{3, 7, 100}, Case{4, 0, 8},
                          Case{2, 4096, 4096}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.count) + " in pieces of " +
                     std::to_string(c.chunk));
        // One atomic counter per index, since different pieces may touch the vector from different
        // threads.
        std::vector<std::atomic<int>> seen(c.count);
        tiffproof::forChunks(c.workers, c.count, c.chunk, [&](size_t begin, size_t end) {
            EXPECT_LT(begin, end);
            // A chunk of 0 must still yield pieces of at most one index, and an empty range must
            // never call the callback.
            EXPECT_LE(end - begin, std::max<size_t>(1, c.chunk));
            for (size_t i = begin; i < end; ++i) ++seen[i];
        });
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
    }
    // Throwing in the piece that starts at 50 must surface from forChunks itself.
    EXPECT_THROW(tiffproof::forChunks(4, 100, 10,
                                      [](size_t begin, size_t) {
                                          if (begin == 50) throw std::bad_alloc();
                                      }),
                 std::bad_alloc);
}

}  // namespace
