#include "area_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tiffproof {

AreaAxis::AreaAxis(uint32_t srcSize_, uint32_t dstSize_) : srcSize(srcSize_), dstSize(dstSize_) {
    firstSource.resize(dstSize);
    start.resize(static_cast<size_t>(dstSize) + 1);
    weights.reserve(static_cast<size_t>(srcSize) + dstSize);
    const uint64_t src = srcSize, dst = dstSize;
    for (uint64_t d = 0; d < dst; ++d) {
        const uint64_t lo = d * src, hi = (d + 1) * src;
        const uint64_t i0 = lo / dst, i1 = (hi - 1) / dst;
        firstSource[d] = static_cast<uint32_t>(i0);
        start[d] = weights.size();
        for (uint64_t i = i0; i <= i1; ++i) {
            const uint64_t shared = std::min(hi, (i + 1) * dst) - std::max(lo, i * dst);
            weights.push_back(static_cast<uint32_t>(shared));
        }
    }
    start[dstSize] = weights.size();
}

AreaResampler::AreaResampler(uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight,
                             uint16_t samples, uint16_t colourSamples, uint16_t bitsPerSample, int blackSample)
    : columns_(srcWidth, dstWidth),
      rows_(srcHeight, dstHeight),
      samples_(samples),
      colourSamples_(colourSamples),
      bits_(bitsPerSample),
      blackSample_(blackSample),
      stride_(static_cast<size_t>(samples) + 1),
      total_(static_cast<double>(srcWidth) * static_cast<double>(srcHeight)) {}

void AreaResampler::prepare(RowSums& sums) const { sums.values.assign(columns_.dstSize * stride_, 0.0); }

void AreaResampler::prepare(RowAccumulator& acc) const {
    acc.values.assign(columns_.dstSize * stride_, 0.0);
    acc.missing = 0;
}

template <typename T>
static inline T loadAt(const uint8_t* base, size_t index) {
    if constexpr (sizeof(T) == 1) {
        return base[index];
    } else {
        T v;
        std::memcpy(&v, base + index * sizeof(T), sizeof(T));
        return v;
    }
}

template <typename T>
void AreaResampler::sumsOf(const uint8_t* deviceRow, RowSums& sums) const {
    const uint32_t full = sizeof(T) == 1 ? 255u : 65535u;
    const size_t samples = samples_;
    for (uint32_t x = 0; x < columns_.dstSize; ++x) {
        double* out = &sums.values[x * stride_];
        std::fill(out, out + stride_, 0.0);
        const uint32_t first = columns_.first(x), n = columns_.count(x);
        for (uint32_t k = 0; k < n; ++k) {
            const double w = columns_.weight(x, k);
            const size_t base = (static_cast<size_t>(first) + k) * samples;
            size_t s = 0;
            if (blackSample_ >= 0 && loadAt<T>(deviceRow, base + blackSample_) == full) {
                out[samples] += w;
                s = colourSamples_;
            }
            for (; s < samples; ++s) out[s] += w * loadAt<T>(deviceRow, base + s);
        }
    }
}

void AreaResampler::horizontalSums(const uint8_t* deviceRow, RowSums& sums) const {
    if (bits_ == 16) {
        sumsOf<uint16_t>(deviceRow, sums);
    } else {
        sumsOf<uint8_t>(deviceRow, sums);
    }
}

void AreaResampler::accumulate(RowAccumulator& acc, const RowSums& sums, uint32_t rowWeight) const {
    const double w = rowWeight;
    double* out = acc.values.data();
    const double* in = sums.values.data();
    const size_t n = acc.values.size();
    for (size_t j = 0; j < n; ++j) out[j] += w * in[j];
}

void AreaResampler::accumulateMissing(RowAccumulator& acc, uint32_t rowWeight) const { acc.missing += rowWeight; }

template <typename T>
void AreaResampler::finishAs(const RowAccumulator& acc, uint8_t* averaged, double* blackWeight,
                             double* colourWeight) const {
    const double full = sizeof(T) == 1 ? 255.0 : 65535.0;
    // Every column's footprint is srcWidth units wide, so an unreadable row
    // takes its row weight times that from each preview pixel.
    const double missing = acc.missing * static_cast<double>(columns_.total());
    // Whole-number sums divided once and rounded to nearest: no error builds
    // up however many pixels a footprint holds.
    auto rounded = [full](double sum, double weight) {
        return static_cast<T>(std::min(full, static_cast<double>(std::lround(sum / weight))));
    };
    for (uint32_t x = 0; x < columns_.dstSize; ++x) {
        const double* v = &acc.values[x * stride_];
        const double black = v[samples_];
        const double colour = total_ - black - missing;
        uint8_t* out = averaged + static_cast<size_t>(x) * samples_ * sizeof(T);
        for (uint16_t s = 0; s < samples_; ++s) {
            T value = 0;
            if (s >= colourSamples_) {
                value = rounded(v[s], total_);
            } else if (colour > 0) {
                value = rounded(v[s], colour);
            }
            std::memcpy(out + s * sizeof(T), &value, sizeof(T));
        }
        blackWeight[x] = black;
        colourWeight[x] = colour;
    }
}

void AreaResampler::finish(const RowAccumulator& acc, uint8_t* averaged, double* blackWeight,
                           double* colourWeight) const {
    if (bits_ == 16) {
        finishAs<uint16_t>(acc, averaged, blackWeight, colourWeight);
    } else {
        finishAs<uint8_t>(acc, averaged, blackWeight, colourWeight);
    }
}

}  // namespace tiffproof
