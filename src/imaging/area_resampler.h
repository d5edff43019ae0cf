#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tiffproof {

// Box weights along one axis. Destination index d covers the source interval
// [d * src / dst, (d + 1) * src / dst); source index i covers [i, i + 1).
// Lengths are counted in units of 1 / dst source pixels, so every weight is
// the integer length the two intervals share and the weights of one
// destination index add up to src exactly. A source index wholly inside a
// box shares all of its dst units: only a box's two edges are kept, per
// destination index, so the axis costs the preview's size, not the input's.
struct AreaAxis {
    AreaAxis(uint32_t srcSize, uint32_t dstSize);

    uint32_t first(uint32_t d) const { return boxes[d].first; }
    uint32_t count(uint32_t d) const { return boxes[d].count; }
    // Weight of source index first(d) + k for destination index d.
    uint32_t weight(uint32_t d, uint32_t k) const {
        const Box& b = boxes[d];
        return k == 0 ? b.firstWeight : k + 1 == b.count ? b.lastWeight : dstSize;
    }
    // The weights of source indices first(d) + k for k in [k0, k1).
    uint64_t weightSum(uint32_t d, uint32_t k0, uint32_t k1) const;
    // Sum of one destination index's weights: the source size.
    uint64_t total() const { return srcSize; }

    struct Box {
        uint32_t first, count;
        uint32_t firstWeight, lastWeight;  // of its first and last source index (the same one when count is 1)
    };
    uint32_t srcSize, dstSize;
    std::vector<Box> boxes;  // per destination index
};

// Averages the source pixels under each preview pixel's footprint, one
// preview row at a time, from device rows (interleaved samples as they go
// into the colour chain) read once and in order.
//
// Per preview row the work is: every source row r the row's box covers goes
// into ColumnSums by addRow (whole rows, column by column: the rows wholly
// inside the box add with weight 1, only its two edge rows carry their
// fractional weights); collapse then sums each preview pixel's columns into
// the accumulator, and finish() averages. The sums are whole numbers, so the
// order they are taken in does not change a single bit. A row of more than
// kColumnSamples samples is summed per preview column as it comes instead,
// to the same bits.
//
// An input too wide to hold whole rows goes by pieces instead: per source
// row addSums over its pieces (tile columns, or runs of columns; into
// RowSums), then accumulate(sums, weight of r). Both ways give the same
// accumulator.
//
// Full black: when blackSample is set, source pixels whose sample there is at
// full scale (with pureBlack, and every other colour sample at zero) are left
// out of the colour channels' sums and only their weight is counted; the
// extra channels average over every pixel.
class AreaResampler {
public:
    AreaResampler(uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight, uint16_t samples,
                  uint16_t colourSamples, uint16_t bitsPerSample, int blackSample, bool pureBlack = false);

    const AreaAxis& columns() const { return columns_; }
    const AreaAxis& rows() const { return rows_; }

    // One source row's weighted sums per preview column: per column the
    // samples' sums (colour without the full-black pixels), the weight of
    // its full-black pixels, then that of its unreadable pixels.
    struct RowSums {
        std::vector<double> values;
    };
    // Everything summed so far for one preview row.
    struct RowAccumulator {
        std::vector<double> values;  // same layout as RowSums
        double missing = 0;          // weight of source rows that could not be read
    };

    // One preview row's source rows added column by column: per source
    // sample, the sum over the rows wholly inside the box (plain) and the
    // weighted sum of its edge rows (edge); the same per source column for
    // the full-black pixels (colour samples of those are zero in the sums)
    // and for the unreadable pixels' weight.
    struct ColumnSums {
        std::vector<uint32_t> plain;
        std::vector<uint32_t> edge8;                  // 8-bit input
        std::vector<uint64_t> edge16;                 // 16-bit input
        std::vector<uint64_t> folded;                 // plain sums moved aside before 32 bits overflow
        std::vector<uint32_t> plainBlack, edgeBlack;  // per source column
        std::vector<uint64_t> lost;                   // per source column
        std::vector<uint64_t> vertical;               // collapse's: per source sample, the box's column sums
        uint32_t plainRows = 0;                       // in plain: since begin() or the last fold
        uint32_t allPlainRows = 0;                    // since begin(), in plainBlack
        uint32_t edgeRows = 0;
        bool anyFolded = false;
        bool anyLost = false;
        std::vector<uint8_t> masked, blackFlags;  // scratch: a row with its full-black pixels' colour cleared
        // Rows of more than kColumnSamples samples are summed per preview
        // column as they come instead (the sums above would take tens of
        // bytes per sample): each into row, then weighted into summed.
        bool byPreviewColumn = false;
        RowSums row;
        std::vector<double> summed;  // laid out as RowAccumulator's values
    };
    // The most samples a row may have to be summed by source columns.
    static constexpr size_t kColumnSamples = size_t{1} << 20;

    void prepare(RowSums& sums) const;
    void prepare(RowAccumulator& acc) const;  // also empties it
    void prepare(ColumnSums& sums) const;     // sizes it; begin() starts each preview row
    void begin(ColumnSums& sums) const;
    // deviceRow: srcWidth pixels of samples each (8-bit bytes or native
    // 16-bit words), a source row of the preview row's box with its weight
    // there. lost: its pixels [first, second) could not be read (they are
    // zeros in deviceRow) and count as a failed row's do, in their columns
    // only.
    void addRow(const uint8_t* deviceRow, uint32_t rowWeight, const std::vector<std::pair<size_t, size_t>>& lost,
                ColumnSums& sums) const;
    // Sums each preview column's source columns of the rows added since
    // begin() into acc (prepared), as accumulate would have for those rows.
    void collapse(ColumnSums& sums, RowAccumulator& acc) const;
    // Adds to sums what the source pixels [first, first + count) of a row
    // give (pixels: those alone, laid out as in a device row): per preview
    // column the weighted sums of the pieces of its box, exact integers.
    void addSums(const uint8_t* pixels, uint32_t first, uint32_t count, RowSums& sums) const;
    // After addSums: the source pixels [first, second) of the row could not
    // be read (they are zeros in the pieces) and count as a failed row's do,
    // in their columns only.
    void loseSources(const std::vector<std::pair<size_t, size_t>>& lost, RowSums& sums) const;
    void accumulate(RowAccumulator& acc, const RowSums& sums, uint32_t rowWeight) const;
    // A source row that could not be read: it counts as zero output.
    void accumulateMissing(RowAccumulator& acc, uint32_t rowWeight) const;

    // The averages of one preview row. averaged: dstWidth pixels of samples
    // each, rounded to nearest; its colour samples average the pixels that
    // are neither full black nor unreadable (zero when there are none), its
    // other samples every pixel, unreadable ones as zero. Per preview pixel
    // blackWeight and colourWeight say how much of totalWeight() the full
    // black pixels and the averaged colour stand for (the rest is
    // unreadable). Weights are whole numbers, exact in double.
    void finish(const RowAccumulator& acc, uint8_t* averaged, double* blackWeight, double* colourWeight) const;
    // Weight of a whole footprint: source width x source height.
    double totalWeight() const { return total_; }
    // Doubles per preview column in RowSums and RowAccumulator: a value per
    // sample, then the full-black and colour weights.
    size_t stride() const { return stride_; }

private:
    template <typename T>
    void addSumsAs(const uint8_t* pixels, uint32_t first, uint32_t count, RowSums& sums) const;
    template <typename T>
    void collapseAs(const ColumnSums& sums, RowAccumulator& acc) const;
    void addBlackFlags(const uint8_t* deviceRow, uint32_t rowWeight, ColumnSums& sums) const;
    template <typename T>
    void finishAs(const RowAccumulator& acc, uint8_t* averaged, double* blackWeight, double* colourWeight) const;

    AreaAxis columns_, rows_;
    uint16_t samples_, colourSamples_, bits_;
    int blackSample_;
    bool pureBlack_;
    size_t stride_;  // doubles per preview column in RowSums and RowAccumulator
    double total_;
};

}  // namespace tiffproof
