#include "area_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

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
                             uint16_t samples, uint16_t colourSamples, uint16_t bitsPerSample, int blackSample,
                             bool pureBlack)
    : columns_(srcWidth, dstWidth),
      rows_(srcHeight, dstHeight),
      samples_(samples),
      colourSamples_(colourSamples),
      bits_(bitsPerSample),
      blackSample_(blackSample),
      pureBlack_(pureBlack),
      stride_(static_cast<size_t>(samples) + 2),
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

// One row's horizontal sums in integers: a weight times a sample is below
// 2^48 and a column's weights add up to the source width, so every sum is
// exact in 64 bits and, below 2^53, also as the double it is stored as.
// Only the first and last pixel of a box can be cut by its edges; every
// pixel between lies wholly inside and weighs the full dstWidth units, so
// those are summed plainly and multiplied once.
// N is the samples per pixel when known at compile time (0: samples).
// A pixel the full-black rule takes: its black sample at full scale and, for
// pure black only, every other colour sample at zero.
template <typename T>
static bool fullBlack(const uint8_t* px, int blackSample, bool pureOnly, size_t colourSamples, uint32_t full) {
    if (blackSample < 0 || loadAt<T>(px, static_cast<size_t>(blackSample)) != full) return false;
    if (!pureOnly) return true;
    for (size_t s = 0; s < colourSamples; ++s) {
        if (s != static_cast<size_t>(blackSample) && loadAt<T>(px, s) != 0) return false;
    }
    return true;
}

template <typename T, int N>
static void rowSums(const uint8_t* deviceRow, const AreaAxis& columns, size_t samples, size_t colourSamples,
                    int blackSample, bool pureOnly, double* out, size_t stride) {
    const size_t n = N > 0 ? static_cast<size_t>(N) : samples;
    const uint32_t full = sizeof(T) == 1 ? 255u : 65535u;
    const uint64_t inner = columns.dstSize;
    std::vector<uint64_t> heap(N > 0 ? 0 : 2 * n);
    uint64_t local[N > 0 ? 2 * N : 1];
    uint64_t* acc = N > 0 ? local : heap.data();
    uint64_t* plain = acc + n;
    // Without branches in the sample loop, so that it unrolls: a full-black
    // pixel's colour samples count with weight 0.
    auto add = [&](const uint8_t* px, uint64_t w, uint64_t* to, uint64_t& black) {
        const bool isBlack = fullBlack<T>(px, blackSample, pureOnly, colourSamples, full);
        const uint64_t colourWeight = isBlack ? 0 : w;
        black += w - colourWeight;
        for (size_t s = 0; s < n; ++s) to[s] += (s < colourSamples ? colourWeight : w) * loadAt<T>(px, s);
    };
    const size_t pixelBytes = n * sizeof(T);
    for (uint32_t x = 0; x < columns.dstSize; ++x) {
        std::fill(acc, acc + 2 * n, 0);
        uint64_t black = 0, plainBlack = 0;
        const uint32_t first = columns.first(x), count = columns.count(x);
        const uint32_t* weights = &columns.weights[columns.start[x]];
        const uint8_t* px = deviceRow + static_cast<size_t>(first) * pixelBytes;
        add(px, weights[0], acc, black);
        for (uint32_t k = 1; k + 1 < count; ++k) add(px + k * pixelBytes, 1, plain, plainBlack);
        if (count > 1) add(px + (count - 1) * pixelBytes, weights[count - 1], acc, black);
        double* o = out + x * stride;
        for (size_t s = 0; s < n; ++s) o[s] = static_cast<double>(acc[s] + inner * plain[s]);
        o[n] = static_cast<double>(black + inner * plainBlack);
        o[n + 1] = 0;
    }
}

// Calls fn with std::integral_constant<int, N>, N the samples per pixel for
// the usual sizes (loops the compiler can unroll), else 0.
template <typename Fn>
static void withPixelSize(size_t samples, Fn fn) {
    switch (samples) {
        case 1:
            fn(std::integral_constant<int, 1>());
            break;
        case 2:
            fn(std::integral_constant<int, 2>());
            break;
        case 3:
            fn(std::integral_constant<int, 3>());
            break;
        case 4:
            fn(std::integral_constant<int, 4>());
            break;
        case 5:
            fn(std::integral_constant<int, 5>());
            break;
        case 6:
            fn(std::integral_constant<int, 6>());
            break;
        default:
            fn(std::integral_constant<int, 0>());
            break;
    }
}

template <typename T>
void AreaResampler::sumsOf(const uint8_t* deviceRow, RowSums& sums) const {
    withPixelSize(samples_, [&](auto n) {
        rowSums<T, decltype(n)::value>(deviceRow, columns_, samples_, colourSamples_, blackSample_, pureBlack_,
                                       sums.values.data(), stride_);
    });
}

void AreaResampler::horizontalSums(const uint8_t* deviceRow, RowSums& sums) const {
    if (bits_ == 16) {
        sumsOf<uint16_t>(deviceRow, sums);
    } else {
        sumsOf<uint8_t>(deviceRow, sums);
    }
}

// Sums of one piece of a row (source columns first .. first + count) into
// the preview columns whose boxes reach into it, in whole numbers as in
// rowSums, so the sum over the pieces is the whole row's exactly. N as there.
template <typename T, int N>
static void pieceSums(const uint8_t* pixels, uint32_t first, uint32_t count, const AreaAxis& columns, size_t samples,
                      size_t colourSamples, int blackSample, bool pureOnly, double* out, size_t stride) {
    const size_t n = N > 0 ? static_cast<size_t>(N) : samples;
    const uint32_t full = sizeof(T) == 1 ? 255u : 65535u;
    const size_t end = static_cast<size_t>(first) + count;
    std::vector<uint64_t> heap(N > 0 ? 0 : n);
    uint64_t local[N > 0 ? N : 1];
    uint64_t* acc = N > 0 ? local : heap.data();
    uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(first) * columns.dstSize / columns.srcSize);
    for (; x < columns.dstSize && columns.first(x) < end; ++x) {
        std::fill(acc, acc + n, 0);
        uint64_t black = 0;
        // Only the part of the box this piece holds: a box can be far wider
        // than a tile.
        const size_t boxFirst = columns.first(x), boxEnd = boxFirst + columns.count(x);
        const size_t from = std::max<size_t>(first, boxFirst), to = std::min(end, boxEnd);
        const uint32_t* weights = &columns.weights[columns.start[x]];
        for (size_t i = from; i < to; ++i) {
            const uint8_t* px = pixels + (i - first) * n * sizeof(T);
            const uint64_t w = weights[i - boxFirst];
            const bool isBlack = fullBlack<T>(px, blackSample, pureOnly, colourSamples, full);
            const uint64_t colourWeight = isBlack ? 0 : w;
            black += w - colourWeight;
            for (size_t s = 0; s < n; ++s) acc[s] += (s < colourSamples ? colourWeight : w) * loadAt<T>(px, s);
        }
        double* o = out + x * stride;
        for (size_t s = 0; s < n; ++s) o[s] += static_cast<double>(acc[s]);
        o[n] += static_cast<double>(black);
    }
}

template <typename T>
void AreaResampler::addSumsAs(const uint8_t* pixels, uint32_t first, uint32_t count, RowSums& sums) const {
    withPixelSize(samples_, [&](auto n) {
        pieceSums<T, decltype(n)::value>(pixels, first, count, columns_, samples_, colourSamples_, blackSample_,
                                         pureBlack_, sums.values.data(), stride_);
    });
}

void AreaResampler::addSums(const uint8_t* pixels, uint32_t first, uint32_t count, RowSums& sums) const {
    if (bits_ == 16) {
        addSumsAs<uint16_t>(pixels, first, count, sums);
    } else {
        addSumsAs<uint8_t>(pixels, first, count, sums);
    }
}

void AreaResampler::loseSources(const std::vector<std::pair<size_t, size_t>>& lost, RowSums& sums) const {
    for (const auto& range : lost) {
        if (range.first >= range.second) continue;
        // The preview columns whose footprint reaches into the range.
        uint32_t x = static_cast<uint32_t>(range.first * columns_.dstSize / columns_.srcSize);
        for (; x < columns_.dstSize && columns_.first(x) < range.second; ++x) {
            const size_t boxFirst = columns_.first(x), boxEnd = boxFirst + columns_.count(x);
            for (size_t i = std::max(range.first, boxFirst); i < std::min(range.second, boxEnd); ++i) {
                sums.values[x * stride_ + samples_ + 1] += columns_.weight(x, static_cast<uint32_t>(i - boxFirst));
            }
        }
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
        const double colour = total_ - black - missing - v[samples_ + 1];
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
