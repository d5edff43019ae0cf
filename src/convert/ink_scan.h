#pragma once

#include <cstdint>
#include <vector>

#include "../output/raster.h"
#include "ink_layout.h"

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

// Reads the input once, row by row. Rows that cannot be read count as no
// ink, as the preview counts them as zeros. Throws TiffproofError when the
// input cannot be opened.
InkMaps scanInks(const InkLayout& layout);

}  // namespace tiffproof
