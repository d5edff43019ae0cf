// The extra channels as the input and the source profile describe them:
// alpha or spot from ExtraSamples (which covers the last samples), names from
// InkNames then the Photoshop resources, masks from DisplayInfo, and the
// spot samples stored 0 = full ink.
#include <gtest/gtest.h>
#include <tiffio.h>

#include "convert/source/input.h"

using tiffproof::ChannelDisplay;
using tiffproof::ExtraChannels;
using tiffproof::ExtraKind;
using tiffproof::Input;

namespace {

ChannelDisplay display(uint8_t kind) {
    ChannelDisplay d;
    d.kind = kind;
    return d;
}

}  // namespace

TEST(ExtraChannels, KindsNamesMasksAndStorageFromTheTagsAndResources) {
    constexpr ExtraKind S = ExtraKind::Spot, A = ExtraKind::AssociatedAlpha, U = ExtraKind::UnassociatedAlpha;
    struct Case {
        const char* name;
        uint16_t samples, sourceChannels;
        std::vector<uint16_t> extraSamples;
        std::vector<std::string> inkNames, photoshopNames;
        std::vector<uint8_t> displayKinds;
        // Expected:
        std::vector<ExtraKind> kinds;
        std::vector<bool> inverted;
        std::vector<std::string> names;
        std::vector<bool> masks;
        std::vector<uint16_t> invertedSamples;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input in;
        in.samplesPerPixel = c.samples;
        in.extraSamples = c.extraSamples;
        in.inkNames = c.inkNames;
        in.photoshop.names = c.photoshopNames;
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
