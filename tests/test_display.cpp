// The opt-in display stage: spot inks overprinted into the preview, gamut
// and ink-limit warnings, checked against plain computations through Little
// CMS written here.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "fixtures.h"
#include "press_profiles.h"

using namespace fixtures;
using tiffproof::ProfilePtr;
using tiffproof::TransformPtr;

namespace {

const char* const kPressCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// 40 x 40 CMYK + 2 spots in four patches; spots are stored as producers
// store them, 0 = full ink. Top left: paper, spot A 100 %. Top right: cyan,
// spot A 50 %. Bottom left: paper, spot B 100 %. Bottom right: cyan, A 100 %,
// B 50 %.
struct Patch {
    uint32_t x, y;
    double cyan, a, b;  // coverage 0..1
};
const Patch kPatches[] = {{0, 0, 0, 1, 0}, {1, 0, 1, 0.5, 0}, {0, 1, 0, 0, 1}, {1, 1, 1, 1, 0.5}};

Image spotImage(uint16_t bits) {
    Image img = makeImage(40, 40, 6, bits);
    const uint32_t full = bits == 8 ? 255 : 65535;
    for (const Patch& p : kPatches) {
        for (uint32_t y = p.y * 20; y < p.y * 20 + 20; ++y) {
            for (uint32_t x = p.x * 20; x < p.x * 20 + 20; ++x) {
                img.set(x, y, 0, static_cast<uint32_t>(std::lround(p.cyan * full)));
                img.set(x, y, 4, full - static_cast<uint32_t>(std::lround(p.a * full)));
                img.set(x, y, 5, full - static_cast<uint32_t>(std::lround(p.b * full)));
            }
        }
    }
    return img;
}

// The model computed the plain way: the process colour to PCS Lab and XYZ,
// each ink multiplying by (1 - t (1 - ink / white)), then Lab to sRGB.
// An ink of opacity s lies over what is under it as (1 - s) of the
// transparent product plus s of v (1 - t) + t ink.
std::array<double, 3> expectedRgb(const Patch& p, const std::array<cmsCIELab, 2>& inks, uint16_t bits,
                                  const std::array<double, 2>& opacity = {0, 0}) {
    ProfilePtr cmyk(cmsOpenProfileFromFile(kPressCmyk, "r"));
    ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    const cmsUInt32Number bpc = cmsFLAGS_BLACKPOINTCOMPENSATION;
    TransformPtr toLab(cmsCreateTransform(cmyk.get(), TYPE_CMYK_DBL, lab.get(), TYPE_Lab_DBL, 1, bpc));
    TransformPtr toRgb(cmsCreateTransform(lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_DBL, 1, bpc));
    const double process[4] = {p.cyan * 100.0, 0, 0, 0};
    cmsCIELab paper;
    cmsDoTransform(toLab.get(), process, &paper, 1);
    const cmsCIEXYZ* white = cmsD50_XYZ();
    cmsCIEXYZ v;
    cmsLab2XYZ(white, &v, &paper);
    const double t[2] = {p.a, p.b};
    for (int k = 0; k < 2; ++k) {
        cmsCIEXYZ ink;
        cmsLab2XYZ(white, &ink, &inks[k]);
        const double o = opacity[k];
        v.X = (1 - o) * v.X * (1 - t[k] * (1 - ink.X / white->X)) + o * (v.X * (1 - t[k]) + t[k] * ink.X);
        v.Y = (1 - o) * v.Y * (1 - t[k] * (1 - ink.Y / white->Y)) + o * (v.Y * (1 - t[k]) + t[k] * ink.Y);
        v.Z = (1 - o) * v.Z * (1 - t[k] * (1 - ink.Z / white->Z)) + o * (v.Z * (1 - t[k]) + t[k] * ink.Z);
    }
    cmsCIELab mixed;
    cmsXYZ2Lab(white, &mixed, &v);
    double rgb[3];
    cmsDoTransform(toRgb.get(), &mixed, rgb, 1);
    const double full = bits == 8 ? 255.0 : 65535.0;
    auto clip = [full](double value) { return std::min(full, std::max(0.0, value * full)); };
    return {clip(rgb[0]), clip(rgb[1]), clip(rgb[2])};
}

// Sample x, y of the preview at the centre of a patch.
uint32_t centreSample(const Image& out, const Patch& p, uint16_t s) {
    return out.at(out.width * (2 * p.x + 1) / 4, out.height * (2 * p.y + 1) / 4, s);
}

const std::array<cmsCIELab, 2> kInks = {cmsCIELab{60, 70, 20}, cmsCIELab{40, -30, -40}};

TEST(ShowSpots, PaintedColourIsTheOverprintModel) {
    Workspace ws;
    // Ink A in the file as Lab, ink B as sRGB: its Lab is what the engine makes of it.
    std::array<cmsCIELab, 2> fileInks = kInks;
    const uint16_t rgbB[3] = {10000, 40000, 50000};
    {
        ProfilePtr srgb(cmsCreate_sRGBProfile());
        ProfilePtr lab(cmsCreateLab4Profile(nullptr));
        TransformPtr t(cmsCreateTransform(srgb.get(), TYPE_RGB_16, lab.get(), TYPE_Lab_DBL, 1, 0));
        cmsDoTransform(t.get(), rgbB, &fileInks[1], 1);
    }
    // Solidity 0: inks that overprint as transparent inks do.
    const std::vector<uint8_t> displayInfo = displayInfoResource({
        {7, {6000, 7000, 2000, 0}, 0, 2},
        {0, {rgbB[0], rgbB[1], rgbB[2], 0}, 0, 2},
    });
    // Ink A opaque (solidity 100), ink B half.
    const std::vector<uint8_t> solid = displayInfoResource({
        {7, {6000, 7000, 2000, 0}, 100, 2},
        {0, {rgbB[0], rgbB[1], rgbB[2], 0}, 50, 2},
    });
    const std::vector<uint8_t> names = unicodeNamesResource({u"Warm Red", u"Process Blue"});
    struct Case {
        const char* name;
        uint16_t bits;
        std::vector<std::string> options;
        bool resources;
        std::array<cmsCIELab, 2> inks;
        std::vector<std::string> lines;
        std::array<double, 2> opacity = {0, 0};
        const std::vector<uint8_t>* display = nullptr;  // else displayInfo
    };
    const Case cases[] = {
        {"--spot-lab, 8 bit",
         8,
         {"--spot-lab", "60,70,20;40,-30,-40"},
         false,
         kInks,
         {"专色 \"专色 1\": Lab 60.00, 70.00, 20.00 (来自 --spot-lab)", "专色 \"专色 2\": Lab 40.00, -30.00, -40.00"}},
        {"--spot-lab, 16 bit", 16, {"--spot-lab", "60,70,20;40,-30,-40"}, false, kInks, {}},
        {"DisplayInfo",
         8,
         {"--show-spots"},
         true,
         fileInks,
         {"专色 \"Warm Red\": Lab 60.00, 70.00, 20.00 (来自 DisplayInfo)", "专色 \"Process Blue\": Lab"}},
        {"--spot-lab before the file, an empty piece takes the file",
         8,
         {"--spot-lab", ";40,-30,-40"},
         true,
         kInks,
         {"(来自 DisplayInfo)", "(来自 --spot-lab)"}},
        {"area resampler", 8, {"--resample", "area", "--spot-lab", "60,70,20;40,-30,-40"}, false, kInks, {}},
        {"the file's solidity: A opaque, B half", 8, {"--show-spots"}, true, fileInks, {}, {1, 0.5}, &solid},
        {"--spot-opacity before the file's solidity",
         16,
         {"--spot-opacity", "25;"},
         true,
         fileInks,
         {},
         {0.25, 0.5},
         &solid},
        {"--spot-opacity for inks the file does not describe",
         8,
         {"--spot-lab", "60,70,20;40,-30,-40", "--spot-opacity", "100;30"},
         false,
         kInks,
         {},
         {1, 0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffOptions options;
        if (c.resources) options.photoshop = joined({names, c.display ? *c.display : displayInfo});
        writeTiff(ws.path("in.tif"), spotImage(c.bits), options);
        std::vector<std::string> args = {"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "-s", kPressCmyk};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(containsInOrder(r.out, c.lines)) << r.out;
        const Image out = readTiff(ws.path("out.tif"));
        ASSERT_EQ(out.samples, 5);
        // One level at 8 bits: the engine's rounding on two paths and the
        // resampler's truncation. At 16 bits the engine's 16-bit tables stray
        // from its floating-point path by a few units (5 seen): 16 allowed.
        const double level = c.bits == 8 ? 1.0 : 16.0;
        for (const Patch& p : kPatches) {
            const std::array<double, 3> want = expectedRgb(p, c.inks, c.bits, c.opacity);
            for (uint16_t s = 0; s < 3; ++s) {
                EXPECT_NEAR(centreSample(out, p, s), want[s], level)
                    << "patch " << p.x << "," << p.y << " sample " << s;
            }
            // The spot channels are still carried.
            const uint32_t full = c.bits == 8 ? 255 : 65535;
            EXPECT_EQ(centreSample(out, p, 3), static_cast<uint32_t>(std::lround(p.a * full)));
        }
    }
}

// A PNG preview shows the painted spots, so it no longer warns that it
// leaves them out; its colour is the TIFF preview's.
TEST(ShowSpots, PngShowsThePaintedSpotsWithoutWarning) {
    Workspace ws;
    writeTiff(ws.path("in.tif"), spotImage(8));
    const std::vector<std::string> options = {"-s", kPressCmyk, "--spot-lab", "60,70,20;40,-30,-40"};
    auto runTo = [&](const std::string& out) {
        std::vector<std::string> args = {"-i", ws.path("in.tif"), "-o", ws.path(out)};
        args.insert(args.end(), options.begin(), options.end());
        return run(args);
    };
    const RunResult tiff = runTo("out.tif");
    const RunResult png = runTo("out.png");
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.err.find("PNG 无法保存专色通道"), std::string::npos) << png.err;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, ws.path("out.png").c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    const Image out = readTiff(ws.path("out.tif"));
    ASSERT_EQ(image.width, out.width);
    for (const Patch& p : kPatches) {
        const uint32_t x = out.width * (2 * p.x + 1) / 4, y = out.height * (2 * p.y + 1) / 4;
        for (uint16_t s = 0; s < 3; ++s)
            EXPECT_EQ(rgb[(static_cast<size_t>(y) * out.width + x) * 3 + s], out.at(x, y, s));
    }
}

// The area resampler averages the coverage, then paints: a fine pattern of
// full ink and none shows as the half tint, not as the mean of two colours.
TEST(ShowSpots, AreaResamplerPaintsTheAveragedCoverage) {
    Workspace ws;
    Image img = makeImage(40, 40, 6, 8);
    for (uint32_t y = 0; y < 40; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            img.set(x, y, 4, (x + y) % 2 ? 0 : 255);
            img.set(x, y, 5, 255);
        }
    }
    writeTiff(ws.path("in.tif"), img);
    const RunResult r = run({"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "-s", kPressCmyk, "--size", "20",
                             "--resample", "area", "--spot-lab", "60,70,20;40,-30,-40"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image out = readTiff(ws.path("out.tif"));
    const std::array<double, 3> want = expectedRgb({0, 0, 0, 0.5, 0}, kInks, 8);
    for (uint16_t s = 0; s < 3; ++s) EXPECT_NEAR(out.at(10, 10, s), want[s], 1.0) << s;
}

// Two patches side by side, 320 % and 280 % total ink.
Image inkImage(uint16_t bits) {
    Image img = makeImage(40, 20, 4, bits);
    const uint32_t full = bits == 8 ? 255 : 65535;
    for (uint32_t y = 0; y < 20; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            const uint32_t eighty = full / 5 * 4;  // 80 %
            const uint32_t ink[4] = {x < 20 ? eighty : full, x < 20 ? eighty : full, eighty, x < 20 ? eighty : 0};
            for (uint16_t s = 0; s < 4; ++s) img.set(x, y, s, ink[s]);
        }
    }
    return img;
}

TEST(InkLimitWarning, PatchOverTheLimitIsPaintedAndReported) {
    Workspace ws;
    struct Case {
        const char* name;
        uint16_t bits;
        std::vector<std::string> options;
        std::vector<uint32_t> warning;  // the painted colour samples
    };
    // The warning colour on a CMYK preview: sRGB cyan as the engine takes it there.
    std::vector<uint32_t> cmykCyan(4);
    {
        ProfilePtr srgb(cmsCreate_sRGBProfile());
        ProfilePtr cmyk(cmsOpenProfileFromFile(kPressCmyk, "r"));
        TransformPtr t(cmsCreateTransform(srgb.get(), TYPE_RGB_8, cmyk.get(), TYPE_CMYK_8, 1, 0));
        const uint8_t cyan[3] = {0, 255, 255};
        uint8_t out[4];
        cmsDoTransform(t.get(), cyan, out, 1);
        for (int c = 0; c < 4; ++c) cmykCyan[c] = out[c];
    }
    const Case cases[] = {
        {"bilinear, 8 bit", 8, {}, {0, 255, 255}},
        {"bilinear, 16 bit", 16, {}, {0, 65535, 65535}},
        {"area", 8, {"--resample", "area"}, {0, 255, 255}},
        {"own colour", 8, {"--warning-color", "255,0,128"}, {255, 0, 128}},
        {"CMYK preview", 8, {"-d", kPressCmyk}, cmykCyan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTiff(ws.path("in.tif"), inkImage(c.bits));
        std::vector<std::string> args = {"-i",       ws.path("in.tif"),     "-o", ws.path("out.tif"), "-s",
                                         kPressCmyk, "--ink-limit-warning", "300"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("的预览像素总墨量超过 300%，最大总墨量 320.0%"), std::string::npos) << r.out;
        const Image out = readTiff(ws.path("out.tif"));
        const uint16_t n = static_cast<uint16_t>(c.warning.size());
        ASSERT_EQ(out.samples, n);
        std::vector<uint32_t> left(n), right(n);
        for (uint16_t s = 0; s < n; ++s) {
            left[s] = out.at(out.width / 4, out.height / 2, s);
            right[s] = out.at(out.width * 3 / 4, out.height / 2, s);
        }
        if (std::string(c.name) == "CMYK preview") {
            for (uint16_t s = 0; s < n; ++s) EXPECT_NEAR(left[s], c.warning[s], 1.0) << s;  // 16-bit path, rounded
        } else {
            EXPECT_EQ(left, c.warning);
        }
        EXPECT_NE(right, left);
        // Only the columns that read the 320 % patch are flagged: about half.
        size_t flagged = 0;
        for (uint32_t x = 0; x < out.width; ++x)
            flagged += out.at(x, out.height / 2, 0) == left[0] && out.at(x, out.height / 2, 1) == left[1];
        EXPECT_NEAR(static_cast<double>(flagged) / out.width, 0.5, 0.03);
    }
}

// K100, rich black 60/40/40/100, registration 400 %, a 310 % dark tone.
Image coatedBlacks() {
    const uint32_t patches[4][4] = {{0, 0, 0, 255}, {153, 102, 102, 255}, {255, 255, 255, 255}, {200, 200, 200, 140}};
    Image img = makeImage(40, 10, 4, 8);
    for (uint32_t y = 0; y < 10; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            for (uint16_t s = 0; s < 4; ++s) img.set(x, y, s, patches[x / 10][s]);
        }
    }
    return img;
}

// Coated to uncoated: with black point compensation the chain moves the
// coated blacks onto the uncoated press's black, so the check (which follows
// the step) does not flag them; without it, they are out of gamut.
TEST(GamutWarning, FollowsTheBlackPointCompensationOfTheStep) {
    if (!kPress39 || !kPress29) GTEST_SKIP() << kNoPressProfiles;
    Workspace ws;
    writeTiff(ws.path("in.tif"), coatedBlacks());
    for (const char* bpc : {"1", "0"}) {
        SCOPED_TRACE(std::string("-b ") + bpc);
        const RunResult r = run({"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "-s", kPress39, "-m", kPress29,
                                 "-b", bpc, "--size", "40", "--gamut-warning"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("色域警告: ") + (*bpc == '1' ? "0.00%" : "100.00%")), std::string::npos)
            << r.out;
    }
}

// The same blacks with black point compensation on: the check takes the
// intent of the chain's step into the press, wherever in the chain that step
// is. Absolute colorimetric there keeps the coated blacks where they are
// (the engine compensates no black point for it), so all are flagged; any
// other intent moves them onto the uncoated black. Each chain is run with
// the absolute intent on that step and on another one.
TEST(GamutWarning, FollowsTheIntentOfTheStepIntoThePress) {
    if (!kPress39 || !kPress29) GTEST_SKIP() << kNoPressProfiles;
    Workspace ws;
    writeTiff(ws.path("in.tif"), coatedBlacks());
    const std::string press29 = kPress29;
    struct Case {
        const char* name;
        std::vector<std::string> chain;
        const char* intents;
        const char* flagged;
    };
    const Case cases[] = {
        {"-m: the first step", {"-m", press29}, "3,1", "100.00%"},
        {"-m: not the second", {"-m", press29}, "1,3", "0.00%"},
        {"last -d: the second step", {"-d", ws.lab + "," + press29}, "1,3", "100.00%"},
        {"last -d: not the first", {"-d", ws.lab + "," + press29}, "3,1", "0.00%"},
        // A dynamic profile fitted to the coated measurements takes the first step.
        {"-t, last -d: the second step", {"-t", "/usr/share/color/icc/FOGRA39L.ti3", "-d", press29}, "1,3", "100.00%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", -r " + c.intents);
        std::vector<std::string> args = {"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "-s", kPress39};
        args.insert(args.end(), {"-b", "1", "-r", c.intents, "--size", "40", "--gamut-warning"});
        args.insert(args.end(), c.chain.begin(), c.chain.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("色域警告: ") + c.flagged + " "), std::string::npos) << r.out;
    }
}

// Every spot channel is read as stored 0 = full ink whatever its sample
// position (the fourth sample of RGB + spots, the second of gray + spot):
// white with no spot ink is paper, full ink shows the ink, and the total
// ink counts each spot once, for painting and the ink-limit warning alike.
TEST(ShowSpots, EverySpotHasTheSamePolarity) {
    Workspace ws;
    struct Layout {
        const char* name;
        uint16_t samples, colour;
        uint32_t white;  // the colour samples' value for paper
        uint16_t photometric;
        std::vector<std::string> source;
    };
    const Layout layouts[] = {
        {"CMYK + 2", 6, 4, 0, PHOTOMETRIC_SEPARATED, {"-s", kPressCmyk}},
        {"RGB + 2", 5, 3, 255, PHOTOMETRIC_RGB, {}},
        {"gray + 1", 2, 1, 255, PHOTOMETRIC_MINISBLACK, {}},
    };
    for (const Layout& l : layouts) {
        const size_t spots = l.samples - l.colour;
        std::string labs;
        for (size_t k = 0; k < spots; ++k) labs += k ? ";60,70,20" : "60,70,20";
        for (const bool full : {false, true}) {
            SCOPED_TRACE(std::string(l.name) + (full ? ", full ink" : ", no ink"));
            Image img = makeImage(8, 8, l.samples, 8);
            img.photometric = l.photometric;
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 8; ++x) {
                    for (uint16_t c = 0; c < l.samples; ++c) img.set(x, y, c, c < l.colour ? l.white : full ? 0 : 255);
                }
            }
            writeTiff(ws.path("in.tif"), img);
            const bool inks = l.photometric == PHOTOMETRIC_SEPARATED;  // total ink needs an ink source
            std::vector<std::string> args = {"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "--size",
                                             "8",  "--spot-lab",      labs, "--json",           ws.path("run.json")};
            args.insert(args.end(), l.source.begin(), l.source.end());
            if (inks) args.insert(args.end(), {"--ink-limit-warning", "1000"});
            const RunResult r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const Image out = readTiff(ws.path("out.tif"));
            const uint32_t red = out.at(4, 4, 0), green = out.at(4, 4, 1), blue = out.at(4, 4, 2);
            if (full) {
                EXPECT_GT(red, green + 60);  // the pink ink
            } else {
                EXPECT_GE(std::min({red, green, blue}), 240u);  // paper
            }
            if (!inks) continue;
            std::ifstream in(ws.path("run.json"));
            const std::string summary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string largest = "\"largestPercent\": " + std::to_string(full ? 100 * spots : 0);
            EXPECT_NE(summary.find(largest), std::string::npos) << summary;
        }
    }
}

// Against a press profile made from FOGRA39 measurements: colours the press
// prints are almost never flagged, saturated screen colours always.
TEST(GamutWarning, FlagsScreenColoursAndNotPressColours) {
    if (!kPress39) GTEST_SKIP() << kNoPressProfiles;
    Workspace ws;
    // 1000 x 20 random press colours within the profile's 300 % ink limit,
    // shown one to one (area resampler, same size).
    Image press = makeImage(1000, 20, 4, 8);
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (uint32_t y = 0; y < press.height; ++y) {
        for (uint32_t x = 0; x < press.width; ++x) {
            uint32_t ink[4], sum;
            do {
                sum = 0;
                for (uint32_t& v : ink) sum += v = next();
            } while (sum > 765);
            for (uint16_t s = 0; s < 4; ++s) press.set(x, y, s, ink[s]);
        }
    }
    writeTiff(ws.path("press.tif"), press);
    const RunResult r = run({"-i", ws.path("press.tif"), "-o", ws.path("out.tif"), "-s", kPress39, "-m", kPress39,
                             "--resample", "area", "--gamut-warning", "--warning-color", "1,2,3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image out = readTiff(ws.path("out.tif"));
    ASSERT_EQ(out.width, 1000u);
    size_t flagged = 0;
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            flagged += out.at(x, y, 0) == 1 && out.at(x, y, 1) == 2 && out.at(x, y, 2) == 3;
        }
    }
    const double share = static_cast<double>(flagged) / (out.width * out.height);
    EXPECT_LE(share, 0.005);
    RecordProperty("press_colours_flagged_percent", std::to_string(share * 100));

    // sRGB's primaries and secondaries, then white, mid gray and a skin tone.
    const uint8_t colours[9][3] = {{255, 0, 0},   {0, 255, 0},     {0, 0, 255},     {0, 255, 255},  {255, 0, 255},
                                   {255, 255, 0}, {255, 255, 255}, {128, 128, 128}, {200, 160, 130}};
    Image screen = makeImage(90, 10, 3, 8);
    for (uint32_t y = 0; y < 10; ++y) {
        for (uint32_t x = 0; x < 90; ++x) {
            for (uint16_t s = 0; s < 3; ++s) screen.set(x, y, s, colours[x / 10][s]);
        }
    }
    writeTiff(ws.path("screen.tif"), screen);
    for (const char* resample : {"bilinear", "area"}) {
        SCOPED_TRACE(resample);
        const RunResult s = run({"-i", ws.path("screen.tif"), "-o", ws.path("out.tif"), "-m", kPress39, "--resample",
                                 resample, "--gamut-warning", "--warning-color", "1,2,3"});
        ASSERT_EQ(s.status, 0) << s.err;
        const Image shown = readTiff(ws.path("out.tif"));
        for (uint32_t i = 0; i < 9; ++i) {
            const uint32_t x = shown.width * (2 * i + 1) / 18, y = shown.height / 2;
            const bool painted = shown.at(x, y, 0) == 1 && shown.at(x, y, 1) == 2 && shown.at(x, y, 2) == 3;
            EXPECT_EQ(painted, i < 6) << "colour " << i;
        }
    }
}

// Every refusal: one "错误" line naming the option and its value, status 1,
// nothing written.
TEST(DisplayOptions, BadValuesAreRefusedAndNothingIsWritten) {
    Workspace ws;
    writeTiff(ws.path("spots.tif"), spotImage(8));
    writeTiff(ws.path("cmyk.tif"), makeImage(8, 8, 4, 8));
    Image rgba = makeImage(8, 8, 4, 8);
    rgba.photometric = PHOTOMETRIC_RGB;
    rgba.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    writeTiff(ws.path("rgba.tif"), rgba);
    struct Case {
        std::string input;
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {"spots.tif", {"--spot-lab", "60,70"}, "错误: --spot-lab 的值无效: \"60,70\""},
        {"spots.tif", {"--spot-lab", "101,0,0"}, "错误: --spot-lab 的值无效: \"101,0,0\""},
        {"spots.tif", {"--spot-lab", "50,x,0;"}, "错误: --spot-lab 的值无效: \"50,x,0;\""},
        {"spots.tif",
         {"--spot-lab", "50,0,0;50,0,0;50,0,0"},
         "错误: --spot-lab \"50,0,0;50,0,0;50,0,0\": 给出 3 个专色颜色，但输入只有 2 个专色通道"},
        {"cmyk.tif", {"--show-spots"}, "错误: --show-spots: 输入 TIFF 没有专色通道"},
        {"rgba.tif", {"--show-spots"}, "错误: --show-spots: 输入 TIFF 没有专色通道"},
        {"spots.tif", {"--show-spots", "-d", "@link"}, "错误: --show-spots: 最后一步是设备链接"},
        {"spots.tif", {"--warning-color", "0,256,0"}, "错误: --warning-color 的值无效: \"0,256,0\""},
        {"spots.tif", {"--warning-color", "1,2"}, "错误: --warning-color 的值无效: \"1,2\""},
        {"spots.tif", {"--warning-color", "1.5,2,3"}, "错误: --warning-color 的值无效: \"1.5,2,3\""},
        {"spots.tif", {"--ink-limit-warning", "0"}, "错误: --ink-limit-warning 的值无效: \"0\""},
        {"spots.tif", {"--ink-limit-warning", "abc"}, "错误: --ink-limit-warning 的值无效: \"abc\""},
        {"spots.tif", {"--ink-limit-warning"}, "错误: 选项 --ink-limit-warning 缺少参数值"},
        {"rgba.tif",
         {"--ink-limit-warning", "300", "-s", "@srgb"},
         "错误: --ink-limit-warning 300: 源 ICC 的颜色空间不是油墨"},
        {"spots.tif", {"--gamut-warning"}, "错误: --gamut-warning: 没有可检查的印刷 ICC"},
        {"spots.tif",
         {"--gamut-warning", "-m", "@lab"},
         "错误: --gamut-warning: 印刷 ICC @lab 不是油墨的输出设备 ICC (类 abst"},
        {"spots.tif",
         {"--gamut-warning", "-m", "@gray"},
         "错误: --gamut-warning: 印刷 ICC @gray 不是油墨的输出设备 ICC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"-i", ws.path(c.input), "-o", ws.path("out.tif"), "-s", kPressCmyk};
        for (const std::string& o : c.options) args.push_back(ws.expand(o));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(ws.expand(c.message)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("错误"), r.err.rfind("错误")) << r.err;
        EXPECT_FALSE(std::ifstream(ws.path("out.tif")).good());
    }
}

// A DisplayInfo entry out of range (L* 0..100, a* and b* +-200, opacity
// 0..100) is ignored with one warning naming the channel; the edges are used.
TEST(ShowSpots, DisplayInfoOutOfRangeIsIgnored) {
    Workspace ws;
    auto lab = [](int l, int a, int b) {
        return std::array<uint16_t, 4>{static_cast<uint16_t>(l), static_cast<uint16_t>(a), static_cast<uint16_t>(b), 0};
    };
    struct Case {
        const char* name;
        ChannelColour second;
        const char* warning;  // nullptr: painted from the file
    };
    const Case cases[] = {
        {"L 655.35", {7, lab(65535, 0, 0), 100, 2}, "颜色"},
        {"a +327", {7, lab(5000, 32700, 0), 100, 2}, "颜色"},
        {"b -327", {7, lab(5000, 0, -32700), 100, 2}, "颜色"},
        {"a -200.01", {7, lab(5000, -20001, 0), 100, 2}, "颜色"},
        {"opacity 101", {7, lab(5000, 0, 0), 101, 2}, "不透明度"},
        {"opacity -1", {7, lab(5000, 0, 0), -1, 2}, "不透明度"},
        {"the edges: L 100, a +-200, opacity 0", {7, lab(10000, 20000, -20000), 0, 2}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffOptions options;
        options.photoshop = joined({unicodeNamesResource({u"Warm Red", u"Process Blue"}),
                                    displayInfoResource({{7, {6000, 7000, 2000, 0}, 100, 2}, c.second})});
        writeTiff(ws.path("in.tif"), spotImage(8), options);
        const RunResult r = run({"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "-s", kPressCmyk, "--show-spots"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("专色 \"Warm Red\": Lab 60.00, 70.00, 20.00 (来自 DisplayInfo)"), std::string::npos);
        const std::string warning =
            std::string("警告: 专色 \"Process Blue\" 的 DisplayInfo ") + (c.warning ? c.warning : "");
        EXPECT_EQ(r.out.find("专色 \"Process Blue\": Lab") == std::string::npos, c.warning != nullptr) << r.out;
        EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warning != nullptr) << r.err;
        // One warning for the channel, nothing more about it.
        EXPECT_EQ(r.err.find("Process Blue"), r.err.rfind("Process Blue")) << r.err;
    }
}

// A damaged resource block never stops the run: a warning, and the spots it
// would have coloured stay unpainted, so the colour is the plain preview's.
TEST(ShowSpots, DamagedResourcesLeaveTheSpotsUnpainted) {
    Workspace ws;
    std::vector<uint8_t> display = displayInfoResource({{7, {6000, 7000, 2000, 0}, 100, 2}});
    display[11] = 0xFF;  // a length running past the end
    TiffOptions options;
    options.photoshop = joined({unicodeNamesResource({u"Warm Red", u"Process Blue"}), display});
    writeTiff(ws.path("in.tif"), spotImage(8), options);
    const std::vector<std::string> base = {"-i", ws.path("in.tif"), "-s", kPressCmyk};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    };
    const RunResult plain = with({"-o", ws.path("plain.tif")});
    const RunResult shown = with({"-o", ws.path("shown.tif"), "--show-spots"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(containsInOrder(shown.err, {"警告: 输入的 Photoshop 图像资源损坏: 图像资源 1077 的长度超出数据末尾",
                                            "警告: 专色 \"Warm Red\" 没有颜色信息，不绘制",
                                            "警告: 专色 \"Process Blue\" 没有颜色信息，不绘制"}))
        << shown.err;
    EXPECT_EQ(readFile(ws.path("shown.tif")), readFile(ws.path("plain.tif")));
}

}  // namespace
