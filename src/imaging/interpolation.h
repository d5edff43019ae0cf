#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tiffproof {

// One bilinear sample from its four neighbours. Weights are formed first,
// then multiplied by their samples and added in a fixed order, all in single
// precision: bilinearInterpolate (the whole image) and blendRows (the
// streaming driver's rows) both call this, which keeps their results
// identical to the bit.
inline float bilinearSample(float p00, float p10, float p01, float p11, float fx, float fy) {
    const float w00 = (1.0f - fx) * (1.0f - fy);
    const float w10 = fx * (1.0f - fy);
    const float w01 = (1.0f - fx) * fy;
    const float w11 = fx * fy;
    return w00 * p00 + w10 * p10 + w01 * p01 + w11 * p11;
}

// Where one destination coordinate samples the source along one axis.
struct AxisSample {
    uint32_t i0;  // lower source index
    uint32_t i1;  // upper source index, clamped to the last one
    float f;      // weight of i1
};

// Source coordinates for every destination index along one axis, with the
// resampler's exact arithmetic: ratio (src - 1) / dst, truncation toward zero.
std::vector<AxisSample> axisSamples(uint32_t srcSize, uint32_t dstSize);

// What a resize from src to dst reads: per destination column and row its
// neighbours and weights, the sorted source columns and rows that are read at
// all, and for each destination column the positions of its two neighbours
// in a compact row holding only the needed columns.
struct SamplingPlan {
    SamplingPlan(uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight);

    std::vector<AxisSample> columns;      // per destination column
    std::vector<AxisSample> rows;         // per destination row
    std::vector<uint32_t> neededColumns;  // sorted, unique
    std::vector<uint32_t> neededRows;     // sorted, unique
    std::vector<uint32_t> compactX0;      // per destination column: index in neededColumns
    std::vector<uint32_t> compactX1;
};

// Resizes an interleaved image (8-bit bytes or native 16-bit words). dst is
// resized to hold the result; any bit depth other than 8 or 16 leaves it zero.
void bilinearInterpolate(const std::vector<uint8_t>& src, uint32_t srcWidth, uint32_t srcHeight,
                         std::vector<uint8_t>& dst, uint32_t dstWidth, uint32_t dstHeight, uint16_t channels,
                         uint16_t bitsPerSample);

// Blends two compact rows (channels samples per pixel) into one destination
// row, using the plan's column neighbours and the row weight fy.
void blendRows(const uint8_t* rowA, const uint8_t* rowB, float fy, const SamplingPlan& plan, uint16_t channels,
               uint16_t bitsPerSample, uint8_t* out);

// Four-tap kernels over p[0..3], t from 0 (at p[1]) to 1 (at p[2]).
float cubicInterpolate(const float* p, float t);    // Catmull-Rom
float bSplineInterpolate(const float* p, float t);  // uniform cubic B-spline

inline uint16_t loadSample16(const uint8_t* base, size_t index) {
    uint16_t v;
    std::memcpy(&v, base + index * 2, 2);
    return v;
}
inline void storeSample16(uint8_t* base, size_t index, uint16_t v) { std::memcpy(base + index * 2, &v, 2); }

}  // namespace tiffproof
