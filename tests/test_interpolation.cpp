/*
 * These tests check the interpolation routines. Bilinear resampling of interleaved 8- and 16-bit
 * samples is compared with worked values and with a double-precision reference. The SamplingPlan
 * is checked for the source columns and rows it lists as read. The cubic and B-spline kernels are
 * checked at their end points and on constant input. Sixteen-bit samples go into and out of byte
 * buffers through two small helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "imaging/interpolation.h"

using namespace tiffproof;

namespace {

// Copies each 16-bit value's two bytes in host byte order; unwords reverses this and drops an odd
// trailing byte.
std::vector<uint8_t> words(const std::vector<uint16_t>& v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}
std::vector<uint16_t> unwords(const std::vector<uint8_t>& b) {
    std::vector<uint16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), b.size());
    return v;
}

TEST(Bilinear, WorkedCases) {
    std::vector<uint8_t> dst;
    // Worked case: the step is (2 - 1) / 4 = 0.25, so x = 1 samples position 0.25 and gives 0 +
    // 0.25 × 100 = 25, and x = 3 gives 75.
    bilinearInterpolate({0, 100}, 2, 1, dst, 4, 1, 1, 8);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0, 25, 50, 75}));

    // Blending equal values in single precision can fall just below them. Truncation then drops
    // the middle sample one step, to 254, while both ends stay 255.
    bilinearInterpolate({255, 255}, 2, 1, dst, 3, 1, 1, 8);
    EXPECT_EQ(dst, (std::vector<uint8_t>{255, 254, 255}));

    // One pixel wide: every column copies column 0 (rows still blend: y = 1 samples row 0.5).
    bilinearInterpolate({10, 20, 30, 40}, 1, 2, dst, 3, 2, 2, 8);
    EXPECT_EQ(dst, (std::vector<uint8_t>{10, 20, 10, 20, 10, 20, 20, 30, 20, 30, 20, 30}));

    // Same 0.25 step at 16 bits: each column adds a quarter of 40000.
    bilinearInterpolate(words({0, 40000}), 2, 1, dst, 4, 1, 1, 16);
    EXPECT_EQ(unwords(dst), (std::vector<uint16_t>{0, 10000, 20000, 30000}));

    bilinearInterpolate(words({65535, 65535}), 2, 1, dst, 3, 1, 1, 16);
    EXPECT_EQ(unwords(dst), (std::vector<uint16_t>{65535, 65534, 65535}));
}

TEST(Bilinear, OtherBitDepthsLeaveZeros) {
    std::vector<uint8_t> dst;
    // At 32 bits the output is sized, 2 × 2 × 1 × 4 = 16 bytes, but left zero. At 4 bits it is
    // left empty.
    bilinearInterpolate({1, 2, 3, 4}, 2, 2, dst, 2, 2, 1, 32);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0));
    bilinearInterpolate({1, 2, 3, 4}, 2, 2, dst, 2, 2, 1, 4);
    EXPECT_TRUE(dst.empty());
}

// Straightforward reading of the rule in double precision; the single
// precision result may differ only where the exact value sits within
// rounding distance of an integer.
TEST(Bilinear, MatchesAReferenceOnRandomOddSizes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        // Sizes start at 1, so one-pixel sources and both enlarging and reducing occur across the
        // 40 rounds.
        const uint32_t sw = 1 + rng() % 23, sh = 1 + rng() % 19, dw = 1 + rng() % 31, dh = 1 + rng() % 29;
        const uint16_t ch = 1 + rng() % 5;
        const uint16_t bits = round % 2 ? 16 : 8;
        const uint32_t maxv = bits == 8 ? 255 : 65535;
        std::vector<uint32_t> values(static_cast<size_t>(sw) * sh * ch);
        for (uint32_t& v : values) v = rng() % (maxv + 1);
        std::vector<uint8_t> src(values.size() * (bits / 8));
        for (size_t i = 0; i < values.size(); ++i) {
            if (bits == 8)
                src[i] = static_cast<uint8_t>(values[i]);
            else
                storeSample16(src.data(), i, static_cast<uint16_t>(values[i]));
        }
        std::vector<uint8_t> dst;
        bilinearInterpolate(src, sw, sh, dst, dw, dh, ch, bits);
        ASSERT_EQ(dst.size(), static_cast<size_t>(dw) * dh * ch * (bits / 8));
        // Source positions are computed in float, as in the routine under test, so only the blend
        // itself is done in double.
        const float xr = static_cast<float>(sw - 1) / dw, yr = static_cast<float>(sh - 1) / dh;
        for (uint32_t y = 0; y < dh; ++y) {
            for (uint32_t x = 0; x < dw; ++x) {
                const double gx = static_cast<float>(x) * xr, gy = static_cast<float>(y) * yr;
                const uint32_t x0 = static_cast<uint32_t>(gx), y0 = static_cast<uint32_t>(gy);
                // The right and lower neighbours clamp to the last source index, so an edge sample
                // blends with itself.
                const uint32_t x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
                const double fx = gx - x0, fy = gy - y0;
                for (uint16_t c = 0; c < ch; ++c) {
                    auto p = [&](uint32_t px, uint32_t py) {
                        return values[(static_cast<size_t>(py) * sw + px) * ch + c];
                    };
                    const double exact = (1 - fx) * (1 - fy) * p(x0, y0) + fx * (1 - fy) * p(x1, y0) +
                                         (1 - fx) * fy * p(x0, y1) + fx * fy * p(x1, y1);
                    const size_t i = (static_cast<size_t>(y) * dw + x) * ch + c;
                    const double got = bits == 8 ? dst[i] : loadSample16(dst.data(), i);
                    // The tolerance grows with the sample range, to about 0.066 at 16 bits.
                    const double tolerance = maxv * 1e-6 + 1e-9;
                    // Truncation of a value within rounding error of an integer may land on either side.
                    EXPECT_GE(got, std::floor(exact - tolerance)) << sw << "x" << sh << "->" << dw << "x" << dh;
                    EXPECT_LE(got, std::floor(exact + tolerance)) << sw << "x" << sh << "->" << dw << "x" << dh;
                }
            }
        }
    }
}

TEST(SamplingPlan, ListsExactlyTheSourceIndicesRead) {
    // Each of the 1000 output columns reads two source columns, i0 and i1, so at most 2000
    // distinct columns are listed. More than 1000 shows they are not all shared.
    const SamplingPlan plan(6000, 4000, 1000, 667);
    EXPECT_LE(plan.neededColumns.size(), 2000u);
    EXPECT_LE(plan.neededRows.size(), 1334u);
    EXPECT_GT(plan.neededColumns.size(), 1000u);
    for (size_t x = 0; x < plan.columns.size(); ++x) {
        // compactX0 and compactX1 index into neededColumns, and must lead back to the same source
        // columns the plan's per-column entries name.
        EXPECT_EQ(plan.neededColumns[plan.compactX0[x]], plan.columns[x].i0);
        EXPECT_EQ(plan.neededColumns[plan.compactX1[x]], plan.columns[x].i1);
    }
    // Enlarging reads every source index.
    const SamplingPlan up(3, 2, 1000, 667);
    // When enlarging 3 columns to 1000, every source index is read, once each and in order.
    EXPECT_EQ(up.neededColumns, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(up.neededRows, (std::vector<uint32_t>{0, 1}));
}

TEST(Kernels, EndPointsAndConstantInput) {
    const float p[4] = {3.0f, 10.0f, 20.0f, -4.0f};
    // The cubic kernel passes through p1 at t = 0 and p2 at t = 1, whatever p0 and p3 are.
    EXPECT_FLOAT_EQ(cubicInterpolate(p, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(cubicInterpolate(p, 1.0f), 20.0f);
    const float flat[4] = {255.0f, 255.0f, 255.0f, 255.0f};
    EXPECT_FLOAT_EQ(cubicInterpolate(flat, 0.37f), 255.0f);
    EXPECT_NEAR(bSplineInterpolate(flat, 0.1f), 255.0f, 1e-3f);
    EXPECT_NEAR(bSplineInterpolate(flat, 0.8f), 255.0f, 1e-3f);
    // B-spline approximates: at t = 0 it weights p0, p1, p2 as 1/6, 4/6, 1/6.
    EXPECT_NEAR(bSplineInterpolate(p, 0.0f), (3.0f + 40.0f + 20.0f) / 6.0f, 1e-4f);
}

}  // namespace
