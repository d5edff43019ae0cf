// The sample fix-up stage on 4-pixel rows: each rule alone, 8 and 16 bits,
// against values worked out by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/stages/sample_fixup.h"

using tiffproof::SampleFixup;

namespace {

// Lays samples out as the stage reads them: one byte each at 8 bits, otherwise the low 16 bits
// copied in host byte order, so the expected rows match on any endianness. Every bits value other
// than 8 takes the 16-bit path.
std::vector<uint8_t> packed(const std::vector<uint32_t>& samples, uint16_t bits) {
    std::vector<uint8_t> out;
    for (uint32_t v : samples) {
        if (bits == 8) {
            out.push_back(static_cast<uint8_t>(v));
        } else {
            const auto w = static_cast<uint16_t>(v);
            uint8_t b[2];
            std::memcpy(b, &w, 2);
            out.insert(out.end(), b, b + 2);
        }
    }
    return out;
}

}  // namespace

TEST(SampleFixup, EachRuleOnAFourPixelRow) {
    struct Case {
        const char* name;
        SampleFixup::Layout layout;
        std::vector<uint32_t> in, out;  // 4 pixels
    };
    // Sets only the three counts; every other Layout field keeps its default, so each case below
    // switches on just the one rule it names.
    auto layout = [](uint16_t spp, uint16_t colour, uint16_t bits) {
        SampleFixup::Layout l;
        l.samplesPerPixel = spp;
        l.colourSamples = colour;
        l.bitsPerSample = bits;
        return l;
    };
    // Six samples per pixel, so each row below is 24 values; only samples 4 and 5 become maximum
    // minus value, e.g. 100, 155 turn into 155, 100, while the four CMYK samples pass through.
    SampleFixup::Layout spots = layout(6, 4, 8);
    spots.invertedSamples = {4, 5};
    SampleFixup::Layout gray = layout(1, 1, 16);
    gray.invertGray = true;
    // Signed 8-bit a* and b* move up by 128: 0x80 (-128) becomes 0, 0 becomes 128, 0x7F becomes
    // 255, 0xF0 (-16) becomes 112, and L* is left alone.
    SampleFixup::Layout lab8 = layout(3, 3, 8);
    lab8.signedLab = true;
    SampleFixup::Layout lab16 = layout(3, 3, 16);
    lab16.signedLab = true;
    // With alpha 128, colour 128 divides to 255 and 64 to 128 (64 x 255 / 128 = 127.5, rounded
    // up); alpha 0 leaves 10, 20, 30 as stored, and 100 over alpha 50 caps at 255.
    SampleFixup::Layout alpha8 = layout(4, 3, 8);
    alpha8.alphaSample = 3;
    SampleFixup::Layout alpha16 = layout(2, 1, 16);
    alpha16.alphaSample = 1;
    const Case cases[] = {
        {"nothing to do",
         layout(3, 3, 8),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"spots from the fifth sample inverted, CMYK untouched",
         spots,
         {0, 10, 20, 30, 0, 255, 1, 2, 3, 4, 100, 155, 9, 9, 9, 9, 254, 1, 255, 0, 0, 255, 128, 127},
         {0, 10, 20, 30, 255, 0, 1, 2, 3, 4, 155, 100, 9, 9, 9, 9, 1, 254, 255, 0, 0, 255, 127, 128}},
        {"MinIsWhite gray, 16 bits", gray, {0, 65535, 1000, 32768}, {65535, 0, 64535, 32767}},
        {"signed CIELab a*, b*, 8 bits",
         lab8,
         {50, 0, 0, 60, 0x80, 0x7F, 70, 0xFF, 0x01, 80, 0x10, 0xF0},
         {50, 128, 128, 60, 0, 255, 70, 127, 129, 80, 144, 112}},
        // a* = v / 256: -128 -> 0, 0 -> 32896, 127.996 -> 65535 (capped), 1 -> 33153.
        {"signed CIELab a*, b*, 16 bits",
         lab16,
         {100, 0x8000, 0, 100, 0x7FFF, 0x0100, 100, 0xFFFF, 0x0001, 100, 0, 0},
         {100, 0, 32896, 100, 65535, 33153, 100, 32895, 32897, 100, 32896, 32896}},
        {"premultiplied colour divided by alpha, 8 bits",
         alpha8,
         {128, 0, 64, 128, 255, 255, 255, 255, 10, 20, 30, 0, 100, 100, 100, 50},
         {255, 0, 128, 128, 255, 255, 255, 255, 10, 20, 30, 0, 255, 255, 255, 50}},
        {"premultiplied gray divided by alpha, 16 bits",
         alpha16,
         {16384, 32768, 0, 0, 65535, 65535, 1, 2},
         {32768, 32768, 0, 0, 65535, 65535, 32768, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> row = packed(c.in, c.layout.bitsPerSample);
        // Four pixels per call, matching the four-pixel rows of every case.
        SampleFixup(c.layout).apply(row.data(), 4);
        EXPECT_EQ(row, packed(c.out, c.layout.bitsPerSample));
    }
}

// Dividing by alpha and multiplying again gives the stored value back
// wherever the stored colour did not exceed its alpha.
TEST(SampleFixup, MultiplyUndoesDivide) {
    // Alpha runs 1, 8, ..., 253, and v stops at alpha, so the divided value never needs capping; a
    // capped value could not be brought back by multiplying.
    for (uint32_t alpha = 1; alpha < 256; alpha += 7) {
        for (uint32_t v = 0; v <= alpha; ++v) {
            uint8_t px[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(alpha)};
            tiffproof::divideByAlpha(px, 1, 2, 1, 1, false);
            tiffproof::multiplyByAlpha(px, 1, 2, 1, 1, false);
            EXPECT_EQ(px[0], v) << "alpha " << alpha;
        }
    }
}
