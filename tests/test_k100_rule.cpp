// The K100 stage on 4-pixel rows: pure, rich and registration black, and a
// pixel short of full black, under both rules and both depths.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/stages/k100_rule.h"

using tiffproof::K100Rule;

TEST(K100Rule, EachRuleOnAFourPixelRow) {
    // CMYK source pixels: pure K100, rich black, registration, K 99 %.
    const uint32_t source[4][4] = {{0, 0, 0, 255}, {153, 102, 102, 255}, {255, 255, 255, 255}, {0, 0, 0, 254}};
    for (const uint16_t bits : {8, 16}) {
        for (const bool pureOnly : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (pureOnly ? " bits, pure" : " bits, any"));
            const uint32_t full = bits == 8 ? 255 : 65535;
            auto pack = [bits](const std::vector<uint32_t>& v) {
                std::vector<uint8_t> out;
                for (uint32_t s : v) {
                    if (bits == 8) {
                        out.push_back(static_cast<uint8_t>(s));
                    } else {
                        const auto w = static_cast<uint16_t>(s);
                        uint8_t b[2];
                        std::memcpy(b, &w, 2);
                        out.insert(out.end(), b, b + 2);
                    }
                }
                return out;
            };
            std::vector<uint32_t> in;
            for (const auto& px : source) {
                for (uint32_t s : px) in.push_back(s * full / 255);
            }
            // Output CMYK + one extra channel, the chain's colour 7, 7, 7, 7 and extra 5.
            std::vector<uint32_t> out(4 * 5, 7);
            for (size_t j = 0; j < 4; ++j) out[j * 5 + 4] = 5;
            K100Rule::Layout l;
            l.sourceStride = 4;
            l.sourceChannels = 4;
            l.outStride = 5;
            l.outChannels = 4;
            l.blackChannel = 3;
            l.bitsPerSample = bits;
            l.pureOnly = pureOnly;
            const K100Rule rule(l);
            const std::vector<uint8_t> src = pack(in);
            std::vector<uint8_t> row = pack(out);
            rule.apply(src.data(), row.data(), 4);
            std::vector<uint32_t> want = out;
            for (size_t j = 0; j < 3; ++j) {
                if (pureOnly && j > 0) continue;  // rich and registration keep the chain's colour
                for (size_t c = 0; c < 4; ++c) want[j * 5 + c] = c == 3 ? full : 0;
            }
            EXPECT_EQ(row, pack(want));
            EXPECT_EQ(rule.richBlackCount(src.data(), 4), 2u);
        }
    }
}
