// CGATS measurement files for -t: read by field name, giving the same samples
// (and so the same dynamic profile) as the simple format holding the same
// numbers; malformed files refused with the line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/error.h"
#include "fixtures.h"
#include "profiles/dynamic_icc.h"

using namespace fixtures;
using tiffproof::ColorSample;
using tiffproof::ProfilePtr;
using tiffproof::SampleDevice;

namespace {

const std::string kFogra39 = "/usr/share/color/icc/FOGRA39L.ti3";

// The profile's bytes without the creation time, the one part two builds
// from the same samples may not share.
std::vector<uint8_t> withoutDate(cmsHPROFILE profile) {
    // Bytes 24 to 35 of an ICC header are the creation date and time, six 16-bit numbers. Zeroing
    // them lets two profiles built at different moments compare equal byte for byte.
    std::vector<uint8_t> bytes = profileBytes(profile);
    EXPECT_GT(bytes.size(), 36u);
    std::fill(bytes.begin() + 24, bytes.begin() + 36, 0);
    return bytes;
}

// %.17g prints enough significant digits for the text to read back as the same double. Both files
// written from these numbers therefore hold identical values, so any difference between them comes
// from the reader, not from rounding in the text.
std::string exact(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The columns of the simple format taken by hand from Fogra's table: SAMPLE_ID
// C M Y K X Y Z L a b, so the fields 2-5 and 9-11 as written.
std::string fograAsSimpleFormat(const std::string& path) {
    std::ifstream in(path);
    // The simple format starts with a line naming its columns, and its rows follow in that order.
    std::string line, text = "C M Y K L a b\n";
    bool data = false;
    while (std::getline(in, line)) {
        // Strips the CR of a CRLF line end so the exact comparisons with BEGIN_DATA and END_DATA
        // below still match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only rows between BEGIN_DATA and END_DATA are copied, so header keywords and the data
        // format block never reach the simple file.
        if (line == "BEGIN_DATA") {
            data = true;
        } else if (line == "END_DATA") {
            data = false;
        } else if (data) {
            std::istringstream fields(line);
            // Counting from 0, f[0] is SAMPLE_ID, f[1] to f[4] are CMYK, f[5] to f[7] are XYZ and
            // f[8] to f[10] are Lab. The XYZ columns are dropped.
            std::string f[11];
            for (std::string& s : f) fields >> s;
            text += f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[8] + " " + f[9] + " " + f[10] + "\n";
        }
    }
    return text;
}

TEST(Cgats, FograFileGivesTheProfileOfItsSimpleForm) {
    std::ifstream probe(kFogra39);
    // The file lives at a fixed system path, so without it the test is skipped rather than failed.
    if (!probe) GTEST_SKIP() << "Debian's icc-profiles-free (FOGRA39L.ti3) not installed";
    Workspace ws;
    const std::string simple = ws.path("fogra39.txt");
    writeFile(simple, fograAsSimpleFormat(kFogra39));
    const SampleDevice cmyk{cmsSigCmykData, 4};

    std::vector<ColorSample> fromCgats, fromSimple;
    ASSERT_TRUE(tiffproof::readColorSamples(kFogra39, cmyk, fromCgats));
    ASSERT_TRUE(tiffproof::readColorSamples(simple, cmyk, fromSimple));
    // 1617 rows in both forms shows that no header keyword line was taken as a sample.
    ASSERT_EQ(fromCgats.size(), 1617u);  // every set, none taken from the header
    ASSERT_EQ(fromSimple.size(), 1617u);
    // The first set, 0 0 0 0 with Lab 95 0 -2: its Lab, not its XYZ, is taken.
    EXPECT_EQ(fromCgats[0].lab, (std::array<float, 3>{95.0f, 0.0f, -2.0f}));

    // messages.err must stay empty across both builds, so neither file may cause anything to be
    // reported.
    CapturedMessages messages;
    ProfilePtr a = tiffproof::createDynamicICC(kFogra39, cmyk, 300.0);
    ProfilePtr b = tiffproof::createDynamicICC(simple, cmyk, 300.0);
    EXPECT_EQ(messages.err, "");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Identical bytes apart from the date show that the same samples, read either way, build the
    // same profile.
    EXPECT_EQ(withoutDate(a.get()), withoutDate(b.get()));
}

// A hand-made file as an instrument would write it for an RGB device: XYZ
// instead of Lab, device values 0-255 as its header says, CRLF line ends,
// quoted names with blanks, comments, keywords, a second table.
TEST(Cgats, XyzFileGivesTheProfileOfItsLabInSimpleForm) {
    Workspace ws;
    // lcms's TYPE_XYZ_DBL output has white Y near 1. The CGATS XYZ fields below are written on the
    // 0 to 100 scale, hence the factor 100.
    ProfilePtr srgb(cmsCreate_sRGBProfile()), xyzProfile(cmsCreateXYZProfile());
    tiffproof::TransformPtr toXyz(
        cmsCreateTransform(srgb.get(), TYPE_RGB_8, xyzProfile.get(), TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    std::string cgats =
        "CGATS.17\r\nORIGINATOR \"hand # made\"\r\nKEYWORD \"MAX_DEVICE_VALUE\"\r\nMAX_DEVICE_VALUE \"255\"\r\n"
        "NUMBER_OF_FIELDS 99\r\nBEGIN_DATA_FORMAT\r\nSAMPLE_NAME XYZ_X XYZ_Y XYZ_Z\r\n"
        "RGB_R RGB_G RGB_B  # channels on a line of their own\r\nEND_DATA_FORMAT\r\nBEGIN_DATA\r\n";
    std::string simple = "R G B L a b\n";
    // 0, 51, ... 255 are 0, 20, ... 100 %: the same fractions either way.
    for (int r = 0; r <= 255; r += 51) {
        for (int g = 0; g <= 255; g += 51) {
            for (int b = 0; b <= 255; b += 51) {
                const uint8_t rgb[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
                cmsCIEXYZ xyz;
                cmsDoTransform(toXyz.get(), rgb, &xyz, 1);
                const double scaled[3] = {xyz.X * 100, xyz.Y * 100, xyz.Z * 100};
                cgats += "\"patch " + std::to_string(r) + "/" + std::to_string(g) + "\" " + exact(scaled[0]) + " " +
                         exact(scaled[1]) + " " + exact(scaled[2]) + " " + std::to_string(r) + " " + std::to_string(g) +
                         " " + std::to_string(b) + "\r\n";
                // Lab for the simple file is derived from the scaled doubles divided back by 100,
                // against the D50 white. It therefore starts from exactly the numbers the CGATS
                // file holds, not from xyz.
                const cmsCIEXYZ measured{scaled[0] / 100, scaled[1] / 100, scaled[2] / 100};
                cmsCIELab lab;
                cmsXYZ2Lab(cmsD50_XYZ(), &lab, &measured);
                // r / 51 * 20 turns the 0 to 255 level into a percentage. For example, 153 / 51 =
                // 3 and 3 × 20 = 60, the same fraction as 153 / 255 = 0.6.
                simple += std::to_string(r / 51 * 20) + " " + std::to_string(g / 51 * 20) + " " +
                          std::to_string(b / 51 * 20) + " " + exact(lab.L) + " " + exact(lab.a) + " " + exact(lab.b) +
                          "\n";
            }
        }
    }
    // A second table follows, with a CAL line, a non-numeric row "x y z" and no END_DATA. The test
    // expects it ignored, since reading it as data would refuse the file.
    cgats += "END_DATA\r\nCAL\r\nBEGIN_DATA_FORMAT\r\nRGB_I RGB_R\r\nEND_DATA_FORMAT\r\nBEGIN_DATA\r\nx y z\r\n";
    const std::string cgatsPath = ws.path("rgb.cgats"), simplePath = ws.path("rgb.txt");
    writeFile(cgatsPath, cgats);
    writeFile(simplePath, simple);
    const SampleDevice rgbDevice{cmsSigRgbData, 3};

    std::vector<ColorSample> fromCgats, fromSimple;
    ASSERT_TRUE(tiffproof::readColorSamples(cgatsPath, rgbDevice, fromCgats));
    ASSERT_TRUE(tiffproof::readColorSamples(simplePath, rgbDevice, fromSimple));
    ASSERT_EQ(fromCgats.size(), 216u);
    ASSERT_EQ(fromSimple.size(), 216u);
    for (size_t i = 0; i < fromCgats.size(); ++i) {
        // Comparing by index also checks that rows keep their file order.
        EXPECT_EQ(fromCgats[i].deviceValues, fromSimple[i].deviceValues) << i;
        EXPECT_EQ(fromCgats[i].lab, fromSimple[i].lab) << i;
    }
    ProfilePtr a = tiffproof::createDynamicICC(cgatsPath, rgbDevice, 0.0);
    ProfilePtr b = tiffproof::createDynamicICC(simplePath, rgbDevice, 0.0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(withoutDate(a.get()), withoutDate(b.get()));
}

// Which fields each source reads, and how.
TEST(Cgats, DeviceFieldsFollowTheSourceSpace) {
    struct Case {
        const char* name;
        SampleDevice device;
        std::string header;  // keywords before the table
        std::string fields;
        std::string values;
        // Device values as fractions from 0 to 1, zero beyond the channel count. With no
        // MAX_DEVICE_VALUE the scale is 100, as the cases expect: GRAY_W 25 gives 0.25, while
        // GRAY_K 25 is ink and gives 1 − 0.25 = 0.75. With MAX_DEVICE_VALUE 1, 0.5 stays 0.5.
        std::array<float, 4> device01;  // the first sample's device values
    } cases[] = {
        {"gray from GRAY_W, light", {cmsSigGrayData, 1}, "", "GRAY_W LAB_L LAB_A LAB_B", "25 50 0 0", {0.25f}},
        {"gray from GRAY_K, ink", {cmsSigGrayData, 1}, "", "GRAY_K LAB_L LAB_A LAB_B", "25 50 0 0", {0.75f}},
        {"CMYK by its own names, other fields between",
         {cmsSigCmykData, 4},
         "",
         "CMYK_K SAMPLE_ID CMYK_Y CMYK_M CMYK_C LAB_B LAB_A LAB_L",
         "40 A1 30 20 10 0 0 50",
         {0.1f, 0.2f, 0.3f, 0.4f}},
        {"CMYK as 4CLR",
         {cmsSigCmykData, 4},
         "",
         "4CLR_1 4CLR_2 4CLR_3 4CLR_4 LAB_L LAB_A LAB_B",
         "10 20 30 40 50 0 0",
         {0.1f, 0.2f, 0.3f, 0.4f}},
        {"four inks as 4CLR, full scale 1",
         {cmsSig4colorData, 4},
         "MAX_DEVICE_VALUE 1\n",
         "4CLR_1 4CLR_2 4CLR_3 4CLR_4 LAB_L LAB_A LAB_B",
         "0.5 0 1 0.25 50 0 0",
         {0.5f, 0.0f, 1.0f, 0.25f}},
        {"CMY", {cmsSigCmyData, 3}, "", "CMY_C CMY_M CMY_Y LAB_L LAB_A LAB_B", "10 20 30 50 0 0", {0.1f, 0.2f, 0.3f}},
        {"lower-case names",
         {cmsSigRgbData, 3},
         "",
         "rgb_r rgb_g rgb_b lab_l lab_a lab_b",
         "10 20 30 50 0 0",
         {0.1f, 0.2f, 0.3f}},
    };
    Workspace ws;
    const std::string file = ws.path("cgats.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file with a one-row table, and every case's row carries
        // Lab 50 0 0.
        writeFile(file, "CGATS.17\n" + c.header + "BEGIN_DATA_FORMAT\n" + c.fields + "\nEND_DATA_FORMAT\nBEGIN_DATA\n" +
                            c.values + "\nEND_DATA\n");
        std::vector<ColorSample> samples;
        ASSERT_TRUE(tiffproof::readColorSamples(file, c.device, samples));
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].channels, c.device.channels);
        EXPECT_EQ(samples[0].deviceValues, c.device01);
        EXPECT_EQ(samples[0].lab, (std::array<float, 3>{50.0f, 0.0f, 0.0f})) << "from " << c.values;
        EXPECT_EQ(samples[0].labCount, 3);
    }
}

TEST(Cgats, MalformedFilesAreRefusedWithTheLine) {
    const std::string head =
        "CTI3\nBEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B\n"
        "END_DATA_FORMAT\nBEGIN_DATA\n";
    // Eight values, one for each of head's eight fields.
    const std::string good = "1 0 0 0 0 95 0 -2\n";
    struct Case {
        const char* name;
        SampleDevice device;
        std::string text;
        // Expected text after the prefix, which begins with the line number of the fault.
        std::string error;  // after "测量文件 <path> "
    } cases[] = {
        {"RGB fields for a CMYK source",
         {cmsSigCmykData, 4},
         "CGATS.17\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n",
         "第 4 行: 字段不适合源 ICC 的颜色空间 CMYK: 文件有 SAMPLE_ID RGB_R RGB_G RGB_B LAB_L LAB_A LAB_B；需要 "
         "CMYK_C CMYK_M CMYK_Y CMYK_K 或 4CLR_1 4CLR_2 4CLR_3 4CLR_4，以及 LAB_L LAB_A LAB_B 或 XYZ_X XYZ_Y XYZ_Z"},
        {"CMYK fields for an RGB source",
         {cmsSigRgbData, 3},
         head + good,
         "第 4 行: 字段不适合源 ICC 的颜色空间 RGB: 文件有 SAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B；"
         "需要 RGB_R RGB_G RGB_B，以及 LAB_L LAB_A LAB_B 或 XYZ_X XYZ_Y XYZ_Z"},
        {"a Lab source has no device fields",
         {cmsSigLabData, 3},
         head + good,
         "第 4 行: 字段不适合源 ICC 的颜色空间 Lab: 文件有 SAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B；"
         "需要 (该颜色空间没有可读的设备值字段)，以及 LAB_L LAB_A LAB_B 或 XYZ_X XYZ_Y XYZ_Z"},
        {"LAB_B missing, no XYZ",
         {cmsSigCmykData, 4},
         "BEGIN_DATA_FORMAT\nCMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A\nEND_DATA_FORMAT\n",
         "第 3 行: 字段不适合源 ICC 的颜色空间 CMYK: 文件有 CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A；需要 CMYK_C "
         "CMYK_M CMYK_Y CMYK_K 或 4CLR_1 4CLR_2 4CLR_3 4CLR_4，以及 LAB_L LAB_A LAB_B 或 XYZ_X XYZ_Y XYZ_Z"},
        {"a duplicate field",
         {cmsSigCmykData, 4},
         "CTI3\nBEGIN_DATA_FORMAT\nCMYK_C CMYK_M CMYK_Y CMYK_K\nLAB_L LAB_A LAB_B CMYK_M\nEND_DATA_FORMAT\n",
         "第 4 行: 字段 CMYK_M 重复 (第一次在第 3 行)"},
        {"fewer values than fields",
         {cmsSigCmykData, 4},
         head + good + "2 100 0 0 0 55 -37\n" + "END_DATA\n",
         "第 7 行: 有 7 个值，但数据格式有 8 个字段"},
        {"more values than fields",
         {cmsSigCmykData, 4},
         head + "1 0 0 0 0 95 0 -2 7\n",
         "第 6 行: 有 9 个值，但数据格式有 8 个字段"},
        {"a word for a number",
         {cmsSigCmykData, 4},
         head + good + good + "3 0 0 zero 0 95 0 -2\nEND_DATA\n",
         "第 8 行: 字段 CMYK_Y 的值不是数: \"zero\""},
        {"a number with a tail",
         {cmsSigCmykData, 4},
         head + "1 0 0 0 0 95,5 0 -2\n",
         "第 6 行: 字段 LAB_L 的值不是数: \"95,5\""},
        {"not a number", {cmsSigCmykData, 4}, head + "1 0 0 0 0 nan 0 -2\n", "第 6 行: 字段 LAB_L 的值不是数: \"nan\""},
        {"no END_DATA: a truncated file", {cmsSigCmykData, 4}, head + good + good, "第 7 行: 文件在 END_DATA 之前结束"},
        {"no END_DATA_FORMAT",
         {cmsSigCmykData, 4},
         "BEGIN_DATA_FORMAT\nCMYK_C CMYK_M\n",
         "第 2 行: 文件在 END_DATA_FORMAT 之前结束"},
        {"data without a format",
         {cmsSigCmykData, 4},
         "CGATS.17\nBEGIN_DATA\n1 2 3\nEND_DATA\n",
         "第 2 行: BEGIN_DATA 之前没有 BEGIN_DATA_FORMAT … END_DATA_FORMAT"},
        {"a quote left open", {cmsSigCmykData, 4}, head + "\"A1 0 0 0 0 95 0 -2\n", "第 6 行: 引号没有闭合"},
        {"a full scale of 0",
         {cmsSigCmykData, 4},
         "CGATS.17\nMAX_DEVICE_VALUE 0\n" + head,
         "第 2 行: MAX_DEVICE_VALUE 须为正数: \"0\""},
    };
    Workspace ws;
    const std::string file = ws.path("bad.ti3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.text);
        std::vector<ColorSample> samples;
        try {
            // The call must throw. A normal return is recorded as a failure, and an exception of
            // any other type escapes and fails the test.
            tiffproof::readColorSamples(file, c.device, samples);
            ADD_FAILURE() << "accepted";
        } catch (const tiffproof::TiffproofError& e) {
            // The whole message is compared, including the prefix and this file's path.
            EXPECT_EQ(std::string(e.what()), "测量文件 " + file + " " + c.error);
        }
    }
}

// On the command line a refused file fails the run before anything is
// written; the fields asked for follow the source profile given by -s.
TEST(Cgats, CommandLine) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif"), bad = ws.path("bad.ti3");
    writeTiff(in, noiseImage(30, 20, 4, 8, 5));
    // RGB fields while -s names the CMYK workspace profile, so the field check refuses the file at
    // its format block.
    writeFile(bad, "CTI3\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n");
    const RunResult r = run({"-i", in, "-o", out, "-s", ws.cmyk, "-t", bad});
    EXPECT_EQ(r.status, 1);
    // Only the message's start, up to the first needed field, is checked, within the run's stderr.
    EXPECT_TRUE(containsInOrder(r.err, {"错误: 测量文件 " + bad +
                                        " 第 4 行: 字段不适合源 ICC 的颜色空间 CMYK: "
                                        "文件有 RGB_R RGB_G RGB_B LAB_L LAB_A LAB_B；需要 CMYK_C"}))
        << r.err;
    // rfind(".tp-", 0) returns 0 only for names starting with ".tp-". No such temporary file and
    // no out.tif may remain after the refused run.
    for (const std::string& name : ws.dir.entries()) {
        EXPECT_NE(name.rfind(".tp-", 0), 0u) << "temporary file left: " << name;
        EXPECT_NE(name, "out.tif");
    }
}

}  // namespace
