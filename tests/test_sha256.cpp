// The SHA-256 a preview's record holds for each profile: the same digest as
// coreutils' sha256sum, across the lengths where the padding changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/sha256.h"
#include "fixtures.h"

using namespace fixtures;

TEST(Sha256, AgreesWithSha256sum) {
    TempDir dir;
    std::string noise;
    uint32_t seed = 7;
    for (int i = 0; i < (1 << 20) + 13; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(seed >> 24));
    }
    // Around one block: the length fits after the 1 bit, or spills into a
    // second block; then a block exactly; then many blocks and a tail.
    for (size_t length : {size_t{0}, size_t{3}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{119},
                          size_t{120}, noise.size()}) {
        SCOPED_TRACE(length);
        const std::string path = dir.path("data");
        writeFile(path, noise.substr(0, length));
        FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char expected[65] = {};
        ASSERT_EQ(std::fread(expected, 1, 64, pipe), 64u);
        pclose(pipe);
        EXPECT_EQ(tiffproof::sha256OfFile(path), expected);
        // Fed in uneven pieces, the digest is the same.
        tiffproof::Sha256 pieces;
        for (size_t at = 0; at < length; at += 17) pieces.update(noise.data() + at, std::min<size_t>(17, length - at));
        EXPECT_EQ(pieces.hexDigest(), expected);
    }
    EXPECT_EQ(tiffproof::sha256OfFile(dir.path("missing")), "");
}
