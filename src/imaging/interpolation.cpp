/*
 * Bilinear resampling of interleaved 8- or 16-bit images, done either over the whole image at once
 * or one destination row at a time. axisSamples maps each destination index on one axis to two
 * source neighbours and the weight of the upper one. resize walks every destination pixel through
 * those samples. SamplingPlan precomputes the same samples, plus the sorted source rows and
 * columns that are read at all, so a streaming caller can hold compact rows and call blendRows.
 * Both paths load, weight and store through the same helpers and bilinearSample.
 */
#include "interpolation.h"

#include <algorithm>

namespace tiffproof {

// Example: srcSize 5, dstSize 3 gives ratio 4/3; d = 1 gives g ≈ 1.333, so i0 = 1, i1 = 2, f ≈
// 0.333. With srcSize 1 the ratio is 0, and the clamp makes i1 equal i0 at 0.
std::vector<AxisSample> axisSamples(uint32_t srcSize, uint32_t dstSize) {
    std::vector<AxisSample> out(dstSize);
    const float ratio = static_cast<float>(srcSize - 1) / static_cast<float>(dstSize);
    for (uint32_t d = 0; d < dstSize; ++d) {
        const float g = static_cast<float>(d) * ratio;
        const uint32_t i0 = static_cast<uint32_t>(g);
        out[d].i0 = i0;
        out[d].i1 = std::min(i0 + 1, srcSize - 1);
        out[d].f = g - static_cast<float>(i0);
    }
    return out;
}

namespace {

// Every i0 and i1 lands in the result, so positionOf's lower_bound always finds an exact match.
// For example, samples (0,1) and (1,2) give {0, 1, 2}.
std::vector<uint32_t> neededIndices(const std::vector<AxisSample>& samples) {
    std::vector<uint32_t> needed;
    needed.reserve(samples.size() * 2);
    for (const AxisSample& s : samples) {
        needed.push_back(s.i0);
        needed.push_back(s.i1);
    }
    std::sort(needed.begin(), needed.end());
    needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
    return needed;
}

uint32_t positionOf(const std::vector<uint32_t>& sorted, uint32_t value) {
    return static_cast<uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

// 16-bit samples go through memcpy, so a row may start at any byte address.
template <typename T>
T loadAs(const uint8_t* base, size_t index) {
    if constexpr (sizeof(T) == 1) {
        return base[index];
    } else {
        return loadSample16(base, index);
    }
}

// Converting through uint32_t truncates the fraction, so 127.9 is stored as 127.
template <typename T>
void storeAs(uint8_t* base, size_t index, float v) {
    // Truncation toward zero; v is never negative.
    const T t = static_cast<T>(static_cast<uint32_t>(v));
    if constexpr (sizeof(T) == 1) {
        base[index] = t;
    } else {
        storeSample16(base, index, t);
    }
}

// row0 and row1 are pixel offsets of the two source rows. Adding a column index and multiplying by
// channels gives the index of that pixel's first sample.
template <typename T>
void resize(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint8_t* dst, uint32_t dstWidth,
            uint32_t dstHeight, uint16_t channels) {
    const std::vector<AxisSample> cols = axisSamples(srcWidth, dstWidth);
    const std::vector<AxisSample> rows = axisSamples(srcHeight, dstHeight);
    for (uint32_t y = 0; y < dstHeight; ++y) {
        const size_t row0 = static_cast<size_t>(rows[y].i0) * srcWidth;
        const size_t row1 = static_cast<size_t>(rows[y].i1) * srcWidth;
        for (uint32_t x = 0; x < dstWidth; ++x) {
            const size_t i00 = (row0 + cols[x].i0) * channels;
            const size_t i10 = (row0 + cols[x].i1) * channels;
            const size_t i01 = (row1 + cols[x].i0) * channels;
            const size_t i11 = (row1 + cols[x].i1) * channels;
            const size_t o = (static_cast<size_t>(y) * dstWidth + x) * channels;
            for (uint16_t c = 0; c < channels; ++c) {
                const float v = bilinearSample(loadAs<T>(src, i00 + c), loadAs<T>(src, i10 + c),
                                               loadAs<T>(src, i01 + c), loadAs<T>(src, i11 + c), cols[x].f, rows[y].f);
                storeAs<T>(dst, o + c, v);
            }
        }
    }
}

// rowA and rowB hold only the plan's needed columns, packed together. Column offsets therefore
// come from compactX0 and compactX1 rather than from the source indices.
template <typename T>
void blend(const uint8_t* rowA, const uint8_t* rowB, float fy, const SamplingPlan& plan, uint16_t channels,
           uint8_t* out) {
    const size_t width = plan.columns.size();
    for (size_t x = 0; x < width; ++x) {
        const size_t a = static_cast<size_t>(plan.compactX0[x]) * channels;
        const size_t b = static_cast<size_t>(plan.compactX1[x]) * channels;
        const float fx = plan.columns[x].f;
        for (uint16_t c = 0; c < channels; ++c) {
            const float v = bilinearSample(loadAs<T>(rowA, a + c), loadAs<T>(rowA, b + c), loadAs<T>(rowB, a + c),
                                           loadAs<T>(rowB, b + c), fx, fy);
            storeAs<T>(out, x * channels + c, v);
        }
    }
}

}  // namespace

// The initialisers depend on the header's field order: columns and rows must be declared before
// neededColumns and neededRows, which are built from them.
SamplingPlan::SamplingPlan(uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight)
    : columns(axisSamples(srcWidth, dstWidth)),
      rows(axisSamples(srcHeight, dstHeight)),
      neededColumns(neededIndices(columns)),
      neededRows(neededIndices(rows)) {
    compactX0.reserve(columns.size());
    compactX1.reserve(columns.size());
    for (const AxisSample& s : columns) {
        compactX0.push_back(positionOf(neededColumns, s.i0));
        compactX1.push_back(positionOf(neededColumns, s.i1));
    }
}

void bilinearInterpolate(const std::vector<uint8_t>& src, uint32_t srcWidth, uint32_t srcHeight,
                         std::vector<uint8_t>& dst, uint32_t dstWidth, uint32_t dstHeight, uint16_t channels,
                         uint16_t bitsPerSample) {
    // Bytes per sample: 1 for 8-bit and 2 for 16-bit. src is expected to hold srcWidth × srcHeight
    // × channels samples.
    const size_t bytes = bitsPerSample / 8;
    dst.resize(bytes * dstWidth * dstHeight * channels);
    if (bitsPerSample == 8) {
        resize<uint8_t>(src.data(), srcWidth, srcHeight, dst.data(), dstWidth, dstHeight, channels);
    } else if (bitsPerSample == 16) {
        resize<uint16_t>(src.data(), srcWidth, srcHeight, dst.data(), dstWidth, dstHeight, channels);
    }
}

// Any depth other than 16 is read as 8-bit here, whereas bilinearInterpolate handles only 8 and
// 16.
void blendRows(const uint8_t* rowA, const uint8_t* rowB, float fy, const SamplingPlan& plan, uint16_t channels,
               uint16_t bitsPerSample, uint8_t* out) {
    if (bitsPerSample == 16) {
        blend<uint16_t>(rowA, rowB, fy, plan, channels, out);
    } else {
        blend<uint8_t>(rowA, rowB, fy, plan, channels, out);
    }
}

// Horner form of the Catmull-Rom polynomial. t = 0 returns p[1] and t = 1 returns p[2].
float cubicInterpolate(const float* p, float t) {
    return p[1] + 0.5f * t *
                      (p[2] - p[0] +
                       t * (2.0f * p[0] - 5.0f * p[1] + 4.0f * p[2] - p[3] + t * (3.0f * (p[1] - p[2]) + p[3] - p[0])));
}

// The four weights sum to 1, but the curve does not pass through the samples: t = 0 gives (p[0] +
// 4·p[1] + p[2]) / 6, not p[1].
float bSplineInterpolate(const float* p, float t) {
    const float u = 1.0f - t;
    const float t2 = t * t;
    const float t3 = t2 * t;
    return p[0] * (u * u * u) / 6.0f + p[1] * (3.0f * t3 - 6.0f * t2 + 4.0f) / 6.0f +
           p[2] * (-3.0f * t3 + 3.0f * t2 + 3.0f * t + 1.0f) / 6.0f + p[3] * t3 / 6.0f;
}

}  // namespace tiffproof
