// The plate selection stage and the proof page's command line: what
// --plates leaves out, which views degrade and which fail, and that -o
// stays what it was.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../src/common/error.h"
#include "../src/convert/plate_selection.h"
#include "fixtures.h"

using namespace fixtures;

namespace {

// Six samples: C, M, Y, K, a spot stored as coverage (the fix-up flipped it)
// and one still stored 0 = full ink.
tiffproof::InkLayout sixInks(uint16_t bits) {
    tiffproof::InkLayout l;
    l.samplesPerPixel = 6;
    l.colourSamples = 4;
    l.bitsPerSample = bits;
    l.inkSource = true;
    for (uint16_t s = 0; s < 6; ++s) {
        tiffproof::InkLayout::Ink ink;
        ink.sample = s;
        ink.spot = s >= 4;
        ink.flip = s == 5;
        l.inks.push_back(ink);
    }
    return l;
}

TEST(PlateSelection, LeftOutInksReadAsNoInkWhicheverWayTheyAreStored) {
    struct Case {
        std::vector<uint16_t> printing;
        std::vector<uint32_t> want;  // of a pixel that holds 7 in every sample, in units of full / 255
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5}, {7, 7, 7, 7, 7, 7}}, {{}, {0, 0, 0, 0, 0, 255}},
        {{1, 4}, {0, 7, 0, 0, 7, 255}},           {{5}, {0, 0, 0, 0, 0, 7}},
        {{3, 3}, {0, 0, 0, 7, 0, 255}},
    };
    for (uint16_t bits : {8, 16}) {
        const uint32_t unit = bits == 16 ? 257 : 1;
        for (const Case& c : cases) {
            const tiffproof::PlateSelection plates(sixInks(bits), c.printing);
            Image px = makeImage(3, 1, 6, bits);
            for (uint32_t x = 0; x < 3; ++x) {
                for (uint16_t s = 0; s < 6; ++s) px.set(x, 0, s, 7 * unit);
            }
            plates.apply(px.data.data(), 3);
            for (uint32_t x = 0; x < 3; ++x) {
                for (uint16_t s = 0; s < 6; ++s) {
                    EXPECT_EQ(px.at(x, 0, s), c.want[s] * unit)
                        << bits << "-bit, " << c.printing.size() << " plates, pixel " << x << " sample " << s;
                }
            }
        }
    }
}

TEST(PlateSelection, RefusesAnInkTheInputDoesNotHaveAndASourceWithoutInks) {
    EXPECT_THROW(tiffproof::PlateSelection(sixInks(8), {6}), tiffproof::TiffproofError);
    tiffproof::InkLayout rgb = sixInks(8);
    rgb.inkSource = false;
    EXPECT_THROW(tiffproof::PlateSelection(rgb, {0}), tiffproof::TiffproofError);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(ProofPage, DefaultPreviewStaysByteForByteWithThePageBeside) {
    Workspace ws;
    writeTiff(ws.path("in.tif"), noiseImage(30, 20, 6, 8, 5));
    const std::vector<std::string> args = {"-i", ws.path("in.tif"), "-s", ws.cmyk, "--size", "15"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = args;
        all.insert(all.end(), more.begin(), more.end());
        return run(all);
    };
    ASSERT_EQ(with({"-o", ws.path("alone.tif")}).status, 0);
    const RunResult both = with({"-o", ws.path("both.tif"), "--proof", ws.path("page.html")});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(readFile(ws.path("alone.tif")), readFile(ws.path("both.tif")));
    const std::string page = readText(ws.path("page.html"));
    EXPECT_NE(page.find("data:image/png;base64,"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos);
}

TEST(ProofPage, AViewTheInputCannotSupportIsMissingUnlessAskedForByItsOwnOption) {
    Workspace ws;
    writeTiff(ws.path("cmyk.tif"), noiseImage(20, 10, 4, 8, 1));
    Image rgb = noiseImage(20, 10, 3, 8, 2);
    rgb.photometric = PHOTOMETRIC_RGB;
    writeTiff(ws.path("rgb.tif"), rgb);
    struct Case {
        std::vector<std::string> args;
        std::string missing;  // said in the legend; empty: the run fails
    };
    const Case cases[] = {
        {{"-i", ws.path("cmyk.tif"), "-s", ws.cmyk}, "--gamut-warning: 没有可检查的印刷 ICC"},
        {{"-i", ws.path("cmyk.tif"), "-s", ws.cmyk, "--gamut-warning"}, ""},
        {{"-i", ws.path("rgb.tif")}, "源 ICC 的颜色空间不是油墨"},
        {{"-i", ws.path("rgb.tif"), "--ink-limit-warning", "300"}, ""},
        {{"-i", ws.path("cmyk.tif"), "-s", ws.cmyk, "--show-spots"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--size", "10", "--proof", ws.path("page.html")});
        std::remove(ws.path("page.html").c_str());
        const RunResult r = run(args);
        if (c.missing.empty()) {
            EXPECT_EQ(r.status, 1) << args.back();
            EXPECT_FALSE(exists(ws.path("page.html")));
        } else {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(readText(ws.path("page.html")).find(c.missing), std::string::npos) << c.missing;
        }
    }
}

TEST(ProofPage, NeverReplacesAnInputAndPlatesAreChecked) {
    Workspace ws;
    writeTiff(ws.path("in.tif"), noiseImage(20, 10, 4, 8, 3));
    const std::vector<uint8_t> before = readFile(ws.path("in.tif"));
    EXPECT_EQ(run({"-i", ws.path("in.tif"), "-s", ws.cmyk, "--proof", ws.path("in.tif")}).status, 1);
    EXPECT_EQ(readFile(ws.path("in.tif")), before);
    const RunResult wrong = run({"-i", ws.path("in.tif"), "-s", ws.cmyk, "-o", ws.path("o.tif"), "--plates", "5"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("--plates: 没有第 5 个油墨"), std::string::npos) << wrong.err;
    EXPECT_EQ(run({"-i", ws.path("in.tif"), "-o", ws.path("o.tif"), "--plates", "1,x"}).status, 1);
    EXPECT_FALSE(exists(ws.path("o.tif")));
}

}  // namespace
