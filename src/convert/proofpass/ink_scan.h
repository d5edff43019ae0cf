#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "../../imaging/area_resampler.h"
#include "../../output/raster.h"
#include "../stages/ink_layout.h"

namespace tiffproof {

// What the inks put on each preview pixel's footprint (the area
// resampler's box): per ink the mean coverage, and the largest total of all
// inks on any one source pixel under it.
struct InkMaps {
    // Per ink, one gray sample per preview pixel: mean coverage as
    // 0..255 for 0..100 %.
    std::vector<Raster> coverage;
    // Per preview pixel, the largest sum of the inks' samples (in units of
    // 1 / fullScale of one ink) of a source pixel in its footprint.
    std::vector<uint32_t> largestTotal;
    uint32_t fullScale = 255;
};

// Makes the maps from the fixed-up source rows as some reader hands them
// over, one preview row at a time: begin(y), add for each source row of
// its footprint in order, finish(y). Rows that cannot be read count as no
// ink, as the preview counts them as zeros. Each worker keeps Rows of its
// own; workers finish different preview rows.
class InkScan {
public:
    explicit InkScan(const InkLayout& layout);

    struct Rows {
        AreaResampler::ColumnSums sums;
        AreaResampler::RowAccumulator acc;
        std::vector<uint8_t> averaged;
        std::vector<double> blackWeight, colourWeight;
        std::vector<uint32_t> pixelTotal, rowLargest;
        int64_t lastRow = -1;
    };
    void prepare(Rows& rows) const;
    void begin(Rows& rows) const;
    // Source row r of preview row y (its k-th): fixed up, all samples, the
    // pixels of lost zero; null when it could not be read at all.
    void add(Rows& rows, uint32_t y, uint32_t k, const uint8_t* row,
             const std::vector<std::pair<size_t, size_t>>& lost);
    void finish(Rows& rows, uint32_t y);

    const InkLayout& layout() const { return l_; }
    const AreaResampler& area() const { return area_; }
    InkMaps take() { return std::move(maps_); }

private:
    const InkLayout& l_;
    AreaResampler area_;
    InkMaps maps_;
};

}  // namespace tiffproof
