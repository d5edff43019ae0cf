#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "convert/stages/color_memo.h"

using tiffproof::ColorMemo;

namespace {

// A stand-in chain: each result byte depends on every key byte, so a result
// handed to the wrong pixel shows.
void fakeChain(const uint8_t* in, size_t count, size_t keyBytes, size_t valueBytes, std::vector<uint8_t>& out) {
    out.assign(count * valueBytes, 0);
    for (size_t j = 0; j < count; ++j) {
        uint32_t h = 2166136261u;
        for (size_t b = 0; b < keyBytes; ++b) h = (h ^ in[j * keyBytes + b]) * 16777619u;
        for (size_t b = 0; b < valueBytes; ++b) out[j * valueBytes + b] = static_cast<uint8_t>(h >> (b % 4 * 8)) ^ b;
    }
}

}  // namespace

// Every pixel gets exactly the chain's own result, whatever the table size
// (two slots force constant eviction and colliding colours within a call).
TEST(ColorMemo, ResultsAreTheChainsWhateverCollides) {
    struct Case {
        size_t keyBytes, valueBytes;
        unsigned slotBits;
        int alphabet;  // distinct byte values, few means many repeats
    } cases[] = {{1, 3, 1, 256}, {4, 3, 1, 3}, {4, 3, 16, 4}, {8, 8, 4, 2}, {3, 6, 16, 256}, {5, 1, 8, 5}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keyBytes << " -> " << c.valueBytes << ", 2^" << c.slotBits);
        ColorMemo memo(c.keyBytes, c.valueBytes, c.slotBits);
        std::vector<uint8_t> results;
        for (int call = 0; call < 20; ++call) {
            const size_t count = 1 + rng() % 300;
            std::vector<uint8_t> in(count * c.keyBytes);
            for (uint8_t& b : in) b = static_cast<uint8_t>(rng() % c.alphabet * (255 / std::max(1, c.alphabet - 1)));
            std::vector<uint8_t> out(count * c.valueBytes, 0xEE), expected;
            memo.apply(in.data(), count, out.data(), [&](const uint8_t* p, size_t n) {
                fakeChain(p, n, c.keyBytes, c.valueBytes, results);
                return results.data();
            });
            fakeChain(in.data(), count, c.keyBytes, c.valueBytes, expected);
            ASSERT_EQ(out, expected) << "call " << call;
        }
    }
}

// With room for every colour, each distinct colour goes through the chain
// once, the first time it is seen, and never again.
TEST(ColorMemo, EachColourGoesThroughTheChainOnce) {
    ColorMemo memo(4, 3);
    const std::vector<uint8_t> in = {0, 0, 0, 0, 9, 9, 9, 9, 0, 0, 0, 0, 255, 0, 0, 1, 9, 9, 9, 9, 0, 0, 0, 0};
    std::vector<uint8_t> results, out(6 * 3);
    std::vector<std::vector<uint8_t>> sent;
    auto chain = [&](const uint8_t* p, size_t n) {
        sent.emplace_back(p, p + n * 4);
        fakeChain(p, n, 4, 3, results);
        return results.data();
    };
    memo.apply(in.data(), 6, out.data(), chain);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0, 0, 0, 0, 9, 9, 9, 9, 255, 0, 0, 1}));
    memo.apply(in.data(), 6, out.data(), chain);
    EXPECT_EQ(sent.size(), 1u) << "a second row of known colours needs no chain call";
    std::vector<uint8_t> expected;
    fakeChain(in.data(), 6, 4, 3, expected);
    EXPECT_EQ(out, expected);
}
