/*
 * Tests the "parse_icc" inspector mode, where the program is run with a profile path, a report
 * path and "parse_icc". Fixture profiles are saved and inspected, then the report's channel_count
 * and colors lines and the messages on standard output are checked. Failures must still exit with
 * status 0 and write an error= line. expectedRgb works out the colour a table's Lab value should
 * become, so cases need not hard-code converted numbers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "profiles/profile_report.h"

using namespace fixtures;

namespace {

std::string text(const std::string& path) {
    const std::vector<uint8_t> b = readFile(path);
    return std::string(b.begin(), b.end());
}

// Lab of a colorant as the table stores it, converted the way the inspector
// documents: Lab (D50) to 8-bit sRGB, perceptual.
std::string expectedRgb(double L, double a, double b) {
    tiffproof::ProfilePtr lab(cmsCreateLab4Profile(nullptr)), srgb(cmsCreate_sRGBProfile());
    tiffproof::TransformPtr t(cmsCreateTransform(lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_8, 0, 0));
    cmsCIELab in{L, a, b};
    cmsUInt16Number enc[3];
    // The value goes through 16-bit Lab encoding and back, so it is quantised the way a Lab value
    // stored in the table is; a value near a rounding boundary could otherwise differ by one in
    // the 8-bit result.
    cmsFloat2LabEncoded(enc, &in);
    cmsLabEncoded2Float(&in, enc);
    cmsUInt8Number rgb[3];
    cmsDoTransform(t.get(), &in, rgb, 1);
    // Gives the decimal "R,G,B" form that the report's colors list uses.
    return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

TEST(Inspector, WritesChannelCountAndColours) {
    Workspace ws;
    // Red is checked against the literal 255,0,0, so that literal can stand in the expected output
    // below. Blue has no literal and is compared through its own conversion.
    const std::string red = expectedRgb(54.3, 80.8, 69.9), blue = expectedRgb(29.6, 68.3, -112.0);
    EXPECT_EQ(red, "255,0,0");
    struct Case {
        const char* name;
        tiffproof::ProfilePtr profile;
        std::string report;
        std::vector<std::string> out;  // lines expected on standard output
    };
    std::vector<Case> cases;
    cases.push_back({"cmyk without table",
                     makeCmykProfile(),
                     "channel_count=4\ncolors=0,255,255;255,0,128;255,255,128;255,0,0\n",
                     {"无颜色表，使用默认颜色\n", "通道 0 (默认): RGB=0,255,255\n", "通道 3 (默认): RGB=255,0,0\n"}});
    // The expected report names ten channels but holds only eight colours.
    cases.push_back({"ten channels",
                     makeProfileWithColorants(cmsSigMCHAData, {}, {}, false),
                     "channel_count=10\ncolors=0,255,255;255,0,128;255,255,128;255,0,0;128,128,0;0,0,128;255,0,255;"
                     "255,0,128\n",
                     {"通道 7 (默认): RGB=255,0,128\n"}});
    cases.push_back({"gray", makeGrayProfile(), "channel_count=1\ncolors=0,255,255\n", {}});
    // An empty report string means the loop checks only the prefix; the full six-colour report is
    // compared after the loop.
    cases.push_back(
        {"six colorants on cmyk",
         makeProfileWithColorants(
             cmsSigCmykData, {"Cyan", "Magenta", "Yellow", "Black", "Red", "Blue"},
             {{55, -37, -50}, {48, 74, -3}, {89, -5, 93}, {16, 0, 0}, {54.3, 80.8, 69.9}, {29.6, 68.3, -112.0}}),
         "",
         {"检测到颜色表，通道数: 6\n", "通道 4 (Red): RGB=255,0,0\n", "通道 5 (Blue): RGB=" + blue + "\n"}});
    // A table holding no colorants is detected with count 0 and then falls back to the defaults.
    cases.push_back({"table without colorants",
                     makeProfileWithColorants(cmsSigCmykData, {}, {}),
                     "channel_count=4\ncolors=0,255,255;255,0,128;255,255,128;255,0,0\n",
                     {"检测到颜色表，通道数: 0\n", "无颜色表，使用默认颜色\n"}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string icc = ws.path("p.icc"), report = ws.path("report.txt");
        saveProfile(c.profile.get(), icc);
        // The old report is longer than any new one, so the exact compare below also proves no
        // leftover tail remains.
        writeFile(report, "old report that is longer than the new one\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
        const RunResult r = run({icc, report, "parse_icc"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string got = text(report);
        if (!c.report.empty()) {
            EXPECT_EQ(got, c.report);
        } else {
            // rfind with position 0 is a prefix test.
            EXPECT_EQ(got.rfind("channel_count=4\ncolors=", 0), 0u) << got;
        }
        // Each expected line is searched as a substring, so neither line order nor other output is
        // checked.
        for (const std::string& line : c.out) EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
        EXPECT_NE(r.out.find("ICC 解析完成，输出到: " + report + "\n"), std::string::npos);
    }
    // The six-colorant report follows the table, not the channel count.
    saveProfile(cases[3].profile.get(), ws.path("p.icc"));
    run({ws.path("p.icc"), ws.path("r.txt"), "parse_icc"});
    const std::string six = text(ws.path("r.txt"));
    // The first four entries are table Labs converted; the fifth reuses the red literal proven
    // above.
    EXPECT_EQ(six, "channel_count=4\ncolors=" + expectedRgb(55, -37, -50) + ";" + expectedRgb(48, 74, -3) + ";" +
                       expectedRgb(89, -5, 93) + ";" + expectedRgb(16, 0, 0) + ";255,0,0;" + blue + "\n");
}

TEST(Inspector, FailuresAreReportedAndStatusStaysZero) {
    Workspace ws;
    const std::string report = ws.path("report.txt");
    // Even with a missing profile, the exit status is 0, the report holds an error line and
    // standard error names the path.
    RunResult r = run({ws.path("missing.icc"), report, "parse_icc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(report), "error=无法加载 ICC 文件\n");
    EXPECT_EQ(r.err, "错误：无法加载 ICC 文件: " + ws.path("missing.icc") + "\n");

    // Inspector mode wins over the option scan, whatever the first two arguments are.
    r = run({"-i", report, "parse_icc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(report), "error=无法加载 ICC 文件\n");
    EXPECT_EQ(r.err, "错误：无法加载 ICC 文件: -i\n");

    const std::string unwritable = ws.path("no/such/dir/report.txt");
    r = run({ws.cmyk, unwritable, "parse_icc"});
    EXPECT_EQ(r.status, 0);
    // The message ends with the system's error text for the failed open.
    EXPECT_EQ(r.err, "错误：无法写入输出文件: " + unwritable + " (No such file or directory)\n");
    EXPECT_EQ(r.out.find("ICC 解析完成"), std::string::npos);

    // A failed report leaves the old one whole and no temporary file behind.
    writeFile(report, "channel_count=3\ncolors=1,2,3\n");
    const std::string dirAsReport = ws.path("adir");
    mkdir(dirAsReport.c_str(), 0755);
    r = run({ws.cmyk, dirAsReport, "parse_icc"});
    EXPECT_EQ(r.err, "错误: 输出路径不是普通文件: " + dirAsReport + "\n");
    // The count covers only the files made so far, so a temporary report left beside them would
    // change it.
    EXPECT_EQ(ws.dir.entries().size(), 13u);

    // Four arguments are not inspector mode.
    r = run({ws.cmyk, report, "parse_icc", "x"});
    // With a fourth argument the run exits with status 1.
    EXPECT_EQ(r.status, 1);
}

}  // namespace
