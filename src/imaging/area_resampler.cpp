#include "area_resampler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "column_sums.h"

namespace tiffproof {

AreaAxis::AreaAxis(uint32_t srcSize_, uint32_t dstSize_) : srcSize(srcSize_), dstSize(dstSize_) {
    boxes.resize(dstSize);
    const uint64_t src = srcSize, dst = dstSize;
    for (uint64_t d = 0; d < dst; ++d) {
        const uint64_t lo = d * src, hi = (d + 1) * src;
        const uint64_t i0 = lo / dst, i1 = (hi - 1) / dst;
        Box& b = boxes[d];
        b.first = static_cast<uint32_t>(i0);
        b.count = static_cast<uint32_t>(i1 - i0 + 1);
        b.firstWeight = static_cast<uint32_t>(std::min(hi, (i0 + 1) * dst) - lo);
        b.lastWeight = static_cast<uint32_t>(hi - std::max(lo, i1 * dst));
    }
}

uint64_t AreaAxis::weightSum(uint32_t d, uint32_t k0, uint32_t k1) const {
    if (k0 >= k1) return 0;
    const Box& b = boxes[d];
    uint64_t sum = static_cast<uint64_t>(k1 - k0) * dstSize;
    if (k0 == 0) sum += static_cast<uint64_t>(b.firstWeight) - dstSize;
    if (k1 == b.count && b.count > 1) sum += static_cast<uint64_t>(b.lastWeight) - dstSize;
    return sum;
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

// Sums of one piece of a row (source columns first .. first + count) into
// the preview columns whose boxes reach into it, in whole numbers (a weight
// times a sample is below 2^48 and a column's weights add up to the source
// width, so each is exact in 64 bits and as a double), so the sum over the
// pieces is the whole row's exactly. N: the samples per pixel when known at
// compile time (0: samples).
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
        const AreaAxis::Box& box = columns.boxes[x];
        for (size_t i = from; i < to; ++i) {
            const uint8_t* px = pixels + (i - first) * n * sizeof(T);
            const uint64_t w = i == boxFirst ? box.firstWeight : i + 1 == boxEnd ? box.lastWeight : columns.dstSize;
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

void AreaResampler::prepare(ColumnSums& sums) const {
    const size_t n = static_cast<size_t>(columns_.srcSize) * samples_;
    sums.byPreviewColumn = n > kColumnSamples;
    if (sums.byPreviewColumn) {
        prepare(sums.row);
        sums.summed.assign(sums.row.values.size(), 0.0);
        return;
    }
    sums.plain.resize(n);
    if (bits_ == 16) {
        sums.edge16.resize(n);
    } else {
        sums.edge8.resize(n);
    }
    if (blackSample_ >= 0) {
        sums.plainBlack.resize(columns_.srcSize);
        sums.edgeBlack.resize(columns_.srcSize);
        sums.masked.resize(n * (bits_ / 8));
        sums.blackFlags.resize(columns_.srcSize);
    }
    sums.lost.assign(columns_.srcSize, 0);
    sums.anyLost = false;
    begin(sums);
}

void AreaResampler::begin(ColumnSums& sums) const {
    if (sums.byPreviewColumn) {
        std::fill(sums.summed.begin(), sums.summed.end(), 0.0);
        return;
    }
    // Nothing is cleared: the first row of each kind sets its sums.
    sums.plainRows = sums.allPlainRows = sums.edgeRows = 0;
    if (sums.anyFolded) std::fill(sums.folded.begin(), sums.folded.end(), 0);
    sums.anyFolded = false;
    if (sums.anyLost) std::fill(sums.lost.begin(), sums.lost.end(), 0);
    sums.anyLost = false;
}

// The row with the colour samples of its full-black pixels cleared, and
// per column 1 for such a pixel.
template <typename T, int N>
static void maskFullBlack(const uint8_t* row, size_t width, size_t samples, size_t colourSamples, int blackSample,
                          bool pureOnly, uint8_t* masked, uint8_t* flags) {
    const size_t n = N > 0 ? static_cast<size_t>(N) : samples;
    const uint32_t full = sizeof(T) == 1 ? 255u : 65535u;
    const size_t pixelBytes = n * sizeof(T), colourBytes = colourSamples * sizeof(T);
    for (size_t c = 0; c < width; ++c) {
        const uint8_t* px = row + c * pixelBytes;
        uint8_t* to = masked + c * pixelBytes;
        const bool isBlack = fullBlack<T>(px, blackSample, pureOnly, colourSamples, full);
        flags[c] = isBlack;
        std::memcpy(to, px, pixelBytes);
        if (isBlack) std::memset(to, 0, colourBytes);
    }
}

void AreaResampler::addBlackFlags(const uint8_t* deviceRow, uint32_t rowWeight, ColumnSums& sums) const {
    const size_t width = columns_.srcSize;
    if (bits_ == 16) {
        withPixelSize(samples_, [&](auto n) {
            maskFullBlack<uint16_t, decltype(n)::value>(deviceRow, width, samples_, colourSamples_, blackSample_,
                                                        pureBlack_, sums.masked.data(), sums.blackFlags.data());
        });
    } else {
        withPixelSize(samples_, [&](auto n) {
            maskFullBlack<uint8_t, decltype(n)::value>(deviceRow, width, samples_, colourSamples_, blackSample_,
                                                       pureBlack_, sums.masked.data(), sums.blackFlags.data());
        });
    }
    if (rowWeight == rows_.dstSize) {
        column_sums::addPlain8(sums.blackFlags.data(), width, sums.plainBlack.data(), sums.allPlainRows == 0);
    } else {
        column_sums::addWeighted8(sums.blackFlags.data(), width, rowWeight, sums.edgeBlack.data(), sums.edgeRows == 0);
    }
}

void AreaResampler::addRow(const uint8_t* deviceRow, uint32_t rowWeight,
                           const std::vector<std::pair<size_t, size_t>>& lost, ColumnSums& sums) const {
    if (sums.byPreviewColumn) {
        std::fill(sums.row.values.begin(), sums.row.values.end(), 0.0);
        addSums(deviceRow, 0, columns_.srcSize, sums.row);
        loseSources(lost, sums.row);
        const double w = rowWeight;
        for (size_t j = 0; j < sums.summed.size(); ++j) sums.summed[j] += w * sums.row.values[j];
        return;
    }
    const size_t n = static_cast<size_t>(columns_.srcSize) * samples_;
    const uint8_t* row = deviceRow;
    if (blackSample_ >= 0) {
        addBlackFlags(deviceRow, rowWeight, sums);
        row = sums.masked.data();
    }
    // A row wholly inside the box weighs the full dstHeight units: it is
    // added plainly and the weight applied once, in collapse.
    if (rowWeight == rows_.dstSize) {
        // Rows of full-scale samples that 32 bits still hold; then the plain
        // sums move aside into 64 bits.
        const uint32_t room = UINT32_MAX / (bits_ == 16 ? 65535u : 255u);
        if (sums.plainRows == room) {
            if (!sums.anyFolded) sums.folded.assign(n, 0);
            for (size_t i = 0; i < n; ++i) sums.folded[i] += sums.plain[i];
            sums.anyFolded = true;
            sums.plainRows = 0;
        }
        if (bits_ == 16) {
            column_sums::addPlain16(row, n, sums.plain.data(), sums.plainRows == 0);
        } else {
            column_sums::addPlain8(row, n, sums.plain.data(), sums.plainRows == 0);
        }
        ++sums.plainRows;
        ++sums.allPlainRows;
    } else {
        // At most two edge rows, each weight below 2^16.
        if (bits_ == 16) {
            column_sums::addWeighted16(row, n, rowWeight, sums.edge16.data(), sums.edgeRows == 0);
        } else {
            column_sums::addWeighted8(row, n, rowWeight, sums.edge8.data(), sums.edgeRows == 0);
        }
        ++sums.edgeRows;
    }
    for (const auto& range : lost) {
        for (size_t c = range.first; c < std::min<size_t>(range.second, columns_.srcSize); ++c) {
            sums.lost[c] += rowWeight;
        }
        sums.anyLost = sums.anyLost || range.first < range.second;
    }
}

// The horizontal pass: per preview column, each source column's vertical
// sum weighs its share of the box; the columns wholly inside weigh the full
// dstWidth units and are multiplied once. All in 64-bit integers (below
// 2^48 x the source width), each total then exact as a double below 2^53,
// as accumulate's sums are. perColumn: values per source column in
// vertical, in to the first of them, out one preview column's stride apart.
template <int N>
static void horizontalPass(const uint64_t* vertical, const AreaAxis& columns, size_t perColumn, double* out,
                           size_t stride) {
    // Sums in arrays of a fixed size the compiler keeps in registers; any
    // other pixel size one sample at a time.
    constexpr size_t kLanes = N > 0 ? static_cast<size_t>(N) : 1;
    const size_t n = N > 0 ? kLanes : perColumn;
    const uint64_t inner = columns.dstSize;
    for (size_t lane = 0; lane < n; lane += kLanes) {
        for (uint32_t x = 0; x < columns.dstSize; ++x) {
            const AreaAxis::Box& box = columns.boxes[x];
            const uint32_t count = box.count;
            const uint64_t* v = vertical + static_cast<size_t>(box.first) * n + lane;
            std::array<uint64_t, kLanes> edges, plain{};
            for (size_t s = 0; s < kLanes; ++s) edges[s] = box.firstWeight * v[s];
            for (uint32_t k = 1; k + 1 < count; ++k) {
                for (size_t s = 0; s < kLanes; ++s) plain[s] += v[k * n + s];
            }
            if (count > 1) {
                for (size_t s = 0; s < kLanes; ++s) edges[s] += box.lastWeight * v[(count - 1) * n + s];
            }
            double* o = out + x * stride + lane;
            // Below 2^63 (under 2^47 source pixels): through int64_t, one
            // conversion instruction.
            for (size_t s = 0; s < kLanes; ++s)
                o[s] = static_cast<double>(static_cast<int64_t>(edges[s] + inner * plain[s]));
        }
    }
}

void AreaResampler::collapse(ColumnSums& sums, RowAccumulator& acc) const {
    if (sums.byPreviewColumn) {
        acc.values = sums.summed;
        return;
    }
    const size_t width = columns_.srcSize, n = width * samples_;
    const uint32_t innerRow = rows_.dstSize;
    // Sums no row went into since begin() (or the last fold) are zero.
    if (sums.plainRows == 0) std::fill(sums.plain.begin(), sums.plain.end(), 0);
    if (sums.edgeRows == 0) {
        std::fill(sums.edge8.begin(), sums.edge8.end(), 0);
        std::fill(sums.edge16.begin(), sums.edge16.end(), 0);
    }
    sums.vertical.resize(n);
    if (bits_ == 16) {
        column_sums::combine16(sums.plain.data(), sums.edge16.data(), n, innerRow, sums.vertical.data());
    } else {
        column_sums::combine8(sums.plain.data(), sums.edge8.data(), n, innerRow, sums.vertical.data());
    }
    if (sums.anyFolded) {
        for (size_t i = 0; i < n; ++i) sums.vertical[i] += static_cast<uint64_t>(innerRow) * sums.folded[i];
    }
    double* out = acc.values.data();
    withPixelSize(samples_, [&](auto size) {
        horizontalPass<decltype(size)::value>(sums.vertical.data(), columns_, samples_, out, stride_);
    });
    // The full-black and the unreadable pixels' weights, per column alike.
    if (blackSample_ >= 0) {
        if (sums.allPlainRows == 0) std::fill(sums.plainBlack.begin(), sums.plainBlack.end(), 0);
        if (sums.edgeRows == 0) std::fill(sums.edgeBlack.begin(), sums.edgeBlack.end(), 0);
        column_sums::combine8(sums.plainBlack.data(), sums.edgeBlack.data(), width, innerRow, sums.vertical.data());
        horizontalPass<1>(sums.vertical.data(), columns_, 1, out + samples_, stride_);
    } else {
        for (uint32_t x = 0; x < columns_.dstSize; ++x) out[x * stride_ + samples_] = 0;
    }
    if (sums.anyLost) {
        horizontalPass<1>(sums.lost.data(), columns_, 1, out + samples_ + 1, stride_);
    } else {
        for (uint32_t x = 0; x < columns_.dstSize; ++x) out[x * stride_ + samples_ + 1] = 0;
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
    // What std::lround gives for a quotient of non-negative sums, inline:
    // the truncated value, plus one when the fraction (exact in double) is
    // at least a half.
    auto rounded = [full](double sum, double weight) {
        const double q = sum / weight;
        const auto whole = static_cast<int64_t>(q);
        const int64_t nearest = whole + (q - static_cast<double>(whole) >= 0.5);
        return static_cast<T>(std::min(full, static_cast<double>(nearest)));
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
