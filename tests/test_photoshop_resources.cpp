/*
 * Checks readPhotoshopChannels against Photoshop resource blocks built by the fixtures helpers.
 * Channel names and display colours must come from either the newer or the older pair of blocks,
 * and the newer block of each pair takes over whatever the order. Blocks with a foreign signature,
 * odd lengths with or without a pad byte, and damaged duplicates must be stepped over. Damage
 * elsewhere must stop the reading with a named problem while keeping what was already read. Every
 * prefix and many randomly altered copies of a good buffer are also read, so a sanitizer build
 * catches any read past the end.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "imaging/photoshop_resources.h"

using namespace fixtures;
using tiffproof::PhotoshopChannels;
using tiffproof::readPhotoshopChannels;

namespace {

// Passes the vector's data pointer and size straight through; the prefix loop below calls it with
// zero bytes first.
PhotoshopChannels read(const std::vector<uint8_t>& bytes) { return readPhotoshopChannels(bytes.data(), bytes.size()); }

// The third component holds the unsigned bit pattern of -1200, so a negative component can be
// checked by casting back to int16_t.
const ChannelColour kOrange = {7, {6500, 4000, static_cast<uint16_t>(-1200), 0}, 80, 2};
const ChannelColour kMask = {0, {65535, 0, 0, 0}, 50, 0};

TEST(PhotoshopResources, ReadsNamesAndDisplayColoursOfNewAndOldBlocks) {
    // An unrelated resource with an odd 15-byte payload sits before or after the channel blocks,
    // so the reader must step over blocks it does not use.
    const std::vector<uint8_t> resolution = resourceBlock(1005, std::vector<uint8_t>(15, 7), "res");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::string> names;
    };
    // Every case must give the same two display entries; only the expected names differ.
    const Case cases[] = {
        {"1077 and 1045",
         joined(
             {resolution, unicodeNamesResource({u"Orange", u"\u4e13\u8272"}), displayInfoResource({kOrange, kMask})}),
         {"Orange", "\xe4\xb8\x93\xe8\x89\xb2"}},
        {"1007 and 1006",
         joined({pascalNamesResource({"Orange", "Mask"}), oldDisplayInfoResource({kOrange, kMask}), resolution}),
         {"Orange", "Mask"}},
        // The newer block of each pair wins, whatever the order.
        {"all four",
         joined({oldDisplayInfoResource({kMask, kMask}), pascalNamesResource({"old", "old"}),
                 displayInfoResource({kOrange, kMask}), unicodeNamesResource({u"Orange", u"Mask"})}),
         {"Orange", "Mask"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoshopChannels ch = read(c.bytes);
        EXPECT_TRUE(ch.problems.empty());
        EXPECT_EQ(ch.names, c.names);
        ASSERT_EQ(ch.displays.size(), 2u);
        EXPECT_EQ(ch.displays[0].colorSpace, 7);
        EXPECT_EQ(ch.displays[0].components[0], 6500);
        // Cast back to int16_t so the stored pattern compares as -1200.
        EXPECT_EQ(static_cast<int16_t>(ch.displays[0].components[2]), -1200);
        EXPECT_EQ(ch.displays[0].opacity, 80);
        EXPECT_EQ(ch.displays[0].kind, 2);
        EXPECT_EQ(ch.displays[1].colorSpace, 0);
        EXPECT_EQ(ch.displays[1].kind, 0);
    }
}

// Blocks under another program's signature, an odd length left unpadded and
// a damaged second copy are stepped over: the good blocks around them count.
TEST(PhotoshopResources, StepsOverForeignOddAndDamagedDuplicateBlocks) {
    const std::vector<uint8_t> names = unicodeNamesResource({u"Orange", u"Mask"});
    const std::vector<uint8_t> display = displayInfoResource({kOrange, kMask});
    // Builds an ordinary block, then overwrites its first four bytes, the signature, with another
    // program's; the reader must skip it by its length and go on.
    auto foreign = [](const char* signature) {
        std::vector<uint8_t> block = resourceBlock(1005, std::vector<uint8_t>(6, 7), "x");
        std::copy(signature, signature + 4, block.begin());
        return block;
    };
    // A 5-byte payload is padded by resourceBlock; dropping the last byte leaves the odd length
    // with no pad byte after it.
    std::vector<uint8_t> unpadded = resourceBlock(1005, std::vector<uint8_t>(5, 7));
    unpadded.pop_back();
    // Damaged copies placed after good ones each add one problem, two in all, while the names and
    // colours already read stay.
    std::vector<uint8_t> damagedDisplay = displayInfoResource({kMask});
    damagedDisplay[15] = 2;  // version
    std::vector<uint8_t> damagedNames = unicodeNamesResource({u"Other"});
    damagedNames[12] = 0x7F;  // count beyond the block
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t problems;
    };
    const Case cases[] = {
        {"MeSa, PHUT, AgHg and DCSR blocks first",
         joined({foreign("MeSa"), foreign("PHUT"), names, foreign("AgHg"), foreign("DCSR"), display}), 0},
        {"an odd length unpadded", joined({unpadded, names, unpadded, display}), 0},
        {"an odd length padded", joined({resourceBlock(1005, std::vector<uint8_t>(5, 7)), names, display}), 0},
        {"damaged copies after good ones", joined({names, display, damagedDisplay, damagedNames}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoshopChannels ch = read(c.bytes);
        EXPECT_EQ(ch.problems.size(), c.problems);
        EXPECT_EQ(ch.names, (std::vector<std::string>{"Orange", "Mask"}));
        EXPECT_EQ(ch.displays.size(), 2u);
        // Skips the index checks when the count is wrong, so the test never reads past the vector.
        if (ch.displays.size() != 2u) continue;
        EXPECT_EQ(ch.displays[0].components[0], 6500);
        EXPECT_EQ(ch.displays[1].kind, 0);
    }
}

// Damage ends the reading with a problem named; what came before stays.
TEST(PhotoshopResources, DamagedBlocksAreReportedAndNeverReadPastTheEnd) {
    const std::vector<uint8_t> names = unicodeNamesResource({u"Orange"});
    std::vector<uint8_t> longLength = displayInfoResource({kOrange});
    longLength[11] = 0xFF;  // the length field's low byte (id, empty name, then length)
    std::vector<uint8_t> badVersion = displayInfoResource({kOrange});
    badVersion[15] = 2;
    std::vector<uint8_t> badCount = unicodeNamesResource({u"Orange"});
    badCount[12] = 0x7F;
    // Dropping five bytes cuts the block inside its data, after its length field has promised
    // more.
    std::vector<uint8_t> shortDisplay = displayInfoResource({kOrange});
    shortDisplay.resize(shortDisplay.size() - 5);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t names, displays;
    };
    // names and displays count what survives: blocks read before the damage stay, and in the
    // bad-count case the display block after it is still read.
    const Case cases[] = {
        {"length beyond the end", joined({names, longLength}), 1, 0},
        {"wrong DisplayInfo version", joined({names, badVersion}), 1, 0},
        {"name count beyond its block", joined({badCount, displayInfoResource({kOrange})}), 0, 1},
        {"garbage after a good block", joined({names, {'x', 'y', 'z', 'w', 1, 2, 3, 4, 5, 6, 7, 8}}), 1, 0},
        {"cut inside a block", joined({names, shortDisplay}), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoshopChannels ch = read(c.bytes);
        EXPECT_FALSE(ch.problems.empty());
        EXPECT_EQ(ch.names.size(), c.names);
        EXPECT_EQ(ch.displays.size(), c.displays);
    }
    // Every prefix of a good set, and noise, read without running past the
    // end (the sanitizer build catches any overrun).
    const std::vector<uint8_t> good = joined({names, displayInfoResource({kOrange, kMask})});
    // Reads every prefix from zero bytes up to the whole buffer; results are ignored, only
    // overruns matter.
    for (size_t n = 0; n <= good.size(); ++n) read(std::vector<uint8_t>(good.begin(), good.begin() + n));
    // Each seed alters three bytes from a fixed recurrence, so a failing seed repeats exactly.
    for (uint32_t seed = 1; seed < 200; ++seed) {
        std::vector<uint8_t> bytes = good;
        uint32_t state = seed;
        for (int k = 0; k < 3; ++k) {
            state = state * 1664525u + 1013904223u;
            // The position comes from the state shifted right by 8, the new value from its top
            // byte.
            bytes[(state >> 8) % bytes.size()] = static_cast<uint8_t>(state >> 24);
        }
        read(bytes);
    }
}

}  // namespace
