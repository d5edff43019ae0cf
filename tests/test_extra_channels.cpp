// The extra channels as the input and the source profile describe them:
// alpha or spot from ExtraSamples (which covers the last samples), names from
// InkNames then the Photoshop resources, masks from DisplayInfo, and the
// spot samples stored 0 = full ink.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "convert/source/input.h"
#include "fixtures.h"

using namespace fixtures;

using tiffproof::ChannelDisplay;
using tiffproof::ExtraChannels;
using tiffproof::ExtraKind;
using tiffproof::Input;

namespace {

// Builds a ChannelDisplay whose only set field is its kind; the default-constructed rest is left
// as it is, since the table cases only vary the kind.
ChannelDisplay display(uint8_t kind) {
    ChannelDisplay d;
    d.kind = kind;
    return d;
}

}  // namespace

// Each case fills an Input by hand, with no file read, and checks every per-channel vector
// describeExtraChannels returns. The extra channels are always the samples left after
// sourceChannels, so the count is samples minus sourceChannels: 6 - 4 = 2 in the first case.
TEST(ExtraChannels, KindsNamesMasksAndStorageFromTheTagsAndResources) {
    // Short aliases so the expected kinds in the table fit on one line per case.
    constexpr ExtraKind S = ExtraKind::Spot, A = ExtraKind::AssociatedAlpha, U = ExtraKind::UnassociatedAlpha;
    struct Case {
        const char* name;
        // samples stands for SamplesPerPixel; sourceChannels is how many of them the source
        // profile consumes as colour.
        uint16_t samples, sourceChannels;
        std::vector<uint16_t> extraSamples;
        std::vector<std::string> inkNames, photoshopNames;
        std::vector<uint8_t> displayKinds;
        // Expected:
        std::vector<ExtraKind> kinds;
        std::vector<bool> inverted;
        std::vector<std::string> names;
        std::vector<bool> masks;
        // Sample indices within the whole pixel, not within the extras: the first case's two spots
        // sit at samples 4 and 5.
        std::vector<uint16_t> invertedSamples;
        // Index among the extra channels of the associated alpha, or -1 when there is none. In the
        // second and third cases it is 1, the second extra.
        int32_t associatedAlpha;
    } cases[] = {
        {"CMYK and two spots named by InkNames",
         6,
         4,
         {},
         {"C", "M", "Y", "K", "Gold", "Silver"},
         {"x", "y"},
         {},
         {S, S},
         {true, true},
         {"Gold", "Silver"},
         {false, false},
         {4, 5},
         -1},
        {"RGB, a spot, then premultiplied alpha named by Photoshop",
         5,
         3,
         {EXTRASAMPLE_ASSOCALPHA},
         {},
         {"Gold"},
         {ChannelDisplay::Spot},
         {S, A},
         {false, false},
         {"Gold", ""},
         {false, false},
         {},
         1},
        {"RGB with straight then premultiplied alpha",
         5,
         3,
         {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA},
         {},
         {},
         {},
         {U, A},
         {false, false},
         {"", ""},
         {false, false},
         {},
         1},
        {"gray and four spots, two of them masks",
         5,
         1,
         {},
         {"g", "x"},
         {"A", "B", "C", "D"},
         {ChannelDisplay::Spot, ChannelDisplay::SelectedAreas, ChannelDisplay::Spot, ChannelDisplay::ProtectedAreas},
         {S, S, S, S},
         {false, false, false, true},
         {"x", "B", "C", "D"},
         {false, true, false, true},
         {4},
         -1},
        {"more ExtraSamples than samples",
         4,
         3,
         {0, 0, 0, 0, 0, EXTRASAMPLE_UNASSALPHA},
         {},
         {},
         {},
         {S},
         {false},
         {""},
         {false},
         {},
         -1},
    };
    // In the first case InkNames lists all six samples, so its last two entries name the spots and
    // the Photoshop names "x" and "y" go unused. In the gray case InkNames has only two entries:
    // "x" names the first extra and Photoshop supplies B, C and D for the rest. In the last case
    // ExtraSamples has six entries for one extra channel; the table expects that one extra to be a
    // spot, even though the tag's last entry is unassociated alpha.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input in;
        in.samplesPerPixel = c.samples;
        in.extraSamples = c.extraSamples;
        in.inkNames = c.inkNames;
        in.photoshop.names = c.photoshopNames;
        // DisplayInfo entries are matched to the extras in order. In the gray case SelectedAreas
        // and ProtectedAreas mark channels 1 and 3 as masks, and only the ProtectedAreas one is
        // expected inverted.
        for (uint8_t k : c.displayKinds) in.photoshop.displays.push_back(display(k));
        const ExtraChannels x = tiffproof::describeExtraChannels(in, c.sourceChannels);
        EXPECT_EQ(x.count, c.samples - c.sourceChannels);
        EXPECT_EQ(x.kinds, c.kinds);
        EXPECT_EQ(x.inverted, c.inverted);
        EXPECT_EQ(x.names, c.names);
        EXPECT_EQ(x.isMask, c.masks);
        EXPECT_EQ(x.invertedSamples, c.invertedSamples);
        EXPECT_EQ(x.associatedAlpha, c.associatedAlpha);
    }
}

// A spot named only by InkNames keeps that name in every output, and the
// proof page gives each spot the colour resolved for its own channel.
TEST(ExtraChannels, EveryOutputNamesAndColoursASpotAsTheFileDoes) {
    Workspace ws;
    writeTiff(ws.path("job.tif"), noiseImage(24, 16, 6, 8, 3), tiffOptions([](TiffOptions& o) {
                  // The length is given because the names are separated by NULs, and a plain C
                  // string would stop at "Cyan". The byte counts are 5 + 8 + 7 + 6 + 5 + 8 = 39.
                  o.inkNames = std::string("Cyan\0Magenta\0Yellow\0Black\0Gold\0Varnish\0", 39);
              }));
    const RunResult r =
        run({"-i", ws.path("job.tif"), "-o", ws.path("out.tif"), "-s", ws.cmyk, "--size", "12", "--spot-lab",
             "50,60,40;80,0,0", "--json", ws.path("run.json"), "--proof", ws.path("page.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output prints each spot's Lab with two decimals.
    EXPECT_NE(r.out.find("专色 \"Gold\": Lab 50.00, 60.00, 40.00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("专色 \"Varnish\": Lab 80.00, 0.00, 0.00"), std::string::npos) << r.out;
    std::ifstream in(ws.path("run.json"));
    const nlohmann::json summary = nlohmann::json::parse(in);
    ASSERT_EQ(summary["spots"].size(), 2u);
    ASSERT_EQ(summary["output"]["extraChannels"].size(), 2u);
    const char* names[] = {"Gold", "Varnish"};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(summary["spots"][i]["name"], names[i]);
        EXPECT_EQ(summary["output"]["extraChannels"][i]["name"], names[i]);
    }
    const std::vector<uint8_t> bytes = readFile(ws.path("page.html"));
    const std::string page(bytes.begin(), bytes.end());
    // Each spot's entry on the page is found by its JSON name. Its colour is searched for only
    // after that entry.
    const size_t gold = page.find("\"name\":\"Gold\"");
    const size_t varnish = page.find("\"name\":\"Varnish\"");
    ASSERT_NE(gold, std::string::npos);
    ASSERT_NE(varnish, std::string::npos);
    const size_t goldLab = page.find("Lab 50, 60, 40 (来自 --spot-lab)", gold);
    const size_t varnishLab = page.find("Lab 80, 0, 0 (来自 --spot-lab)", varnish);
    // goldLab must fall between Gold's entry and Varnish's entry. Otherwise the text found could
    // be Varnish's, or Gold could have been given the other spot's colour.
    EXPECT_TRUE(gold < goldLab && goldLab < varnish) << "Gold's own colour, before Varnish's entry";
    EXPECT_NE(varnishLab, std::string::npos);
}

// Each extra channel is carried in every preview pixel: a 2 x 2 input of a
// few kilobytes declaring 999 of them would write a preview of a gigabyte at
// the default size (a small one here, should the refusal fail). More than
// 64 (the samples beyond the colour ones the Photometric names) are refused
// before anything is written; 64 still convert.
TEST(ExtraChannels, MoreThan64AreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        uint16_t photometric, samples;
        std::vector<std::string> options;
        // The count is samples minus the colour channels the Photometric names: 1000 - 1 = 999, 68
        // - 3 = 65, 69 - 4 = 65.
        int extra;  // refused with this count; 0 when it converts
    } cases[] = {
        {"gray and 999", PHOTOMETRIC_MINISBLACK, 1000, {}, 999},
        {"gray and 64", PHOTOMETRIC_MINISBLACK, 65, {}, 0},
        {"RGB and 65", PHOTOMETRIC_RGB, 68, {}, 65},
        {"RGB and 64", PHOTOMETRIC_RGB, 67, {}, 0},
        {"CMYK and 65", PHOTOMETRIC_SEPARATED, 69, {"-s", "@cmyk"}, 65},
        {"CMYK and 64", PHOTOMETRIC_SEPARATED, 68, {"-s", "@cmyk"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        // A 2 x 2 noise image with c.samples samples of 8 bits per pixel.
        Image img = noiseImage(2, 2, c.samples, 8, c.samples);
        img.photometric = c.photometric;
        writeTiff(ws.path("in.tif"), img);
        // --size 4 keeps the preview tiny in case a refusal does not happen.
        std::vector<std::string> args = {"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "--size", "4"};
        // expand turns "@cmyk" into the workspace's CMYK profile path, which an untagged CMYK
        // input needs in order to run at all.
        for (const std::string& o : c.options) args.push_back(ws.expand(o));
        // Snapshot of the workspace, so a refused run can be shown to have written nothing at all.
        const std::vector<std::string> before = ws.dir.entries();
        const RunResult r = run(args);
        if (c.extra == 0) {
            ASSERT_EQ(r.status, 0) << r.err;
            const Image out = readTiff(ws.path("out.tif"));
            // The preview is sRGB, so 3 colour samples plus the 64 extras pass through.
            EXPECT_EQ(out.samples, 3 + 64);  // sRGB and the extra channels
            continue;
        }
        EXPECT_EQ(r.status, 1);
        const std::string end = "错误: 输入 TIFF 的额外通道过多: " + std::to_string(c.extra) + " 个 (最多 64 个)\n";
        ASSERT_GE(r.err.size(), end.size()) << r.err;
        // Only the end of standard error is compared, so any lines printed before the error are
        // allowed.
        EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
        EXPECT_EQ(ws.dir.entries(), before) << "something was written";
    }
}
