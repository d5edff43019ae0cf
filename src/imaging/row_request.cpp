/*
 * Picks the caller's columns out of decoded spans, where a column's delivered index is its
 * position in the sorted list; with no list, delivered index and column are the same.
 */
#include "row_request.h"

#include <algorithm>
#include <cstring>

namespace tiffproof {

void KeptColumns::keep(const uint8_t* from, uint32_t x0, uint32_t span, size_t perPixel, size_t at, uint8_t* to) const {
    if (!columns_) {
        if (perPixel == pixelBytes_) {
            // The source pixel carries every sample, so the whole span is one copy.
            std::memcpy(to + static_cast<size_t>(x0) * pixelBytes_, from, span * perPixel);
        } else {
            // Plane data: one sample per pixel, placed at offset at inside each delivered pixel.
            for (uint32_t x = 0; x < span; ++x) {
                std::memcpy(to + (static_cast<size_t>(x0) + x) * pixelBytes_ + at, from + x * perPixel, perPixel);
            }
        }
        return;
    }
    const auto first = std::lower_bound(columns_->begin(), columns_->end(), x0);
    // With columns {2,5,9}, x0 4 and span 4, first points at 5 and last at 9, so only column 5 is
    // copied, into delivered pixel 1 from offset 1 * perPixel.
    const auto last = std::lower_bound(first, columns_->end(), x0 + span);
    for (auto c = first; c != last; ++c) {
        const size_t j = static_cast<size_t>(c - columns_->begin());
        std::memcpy(to + j * pixelBytes_ + at, from + (*c - x0) * perPixel, perPixel);
    }
}

bool KeptColumns::anyIn(uint32_t x0, uint32_t span) const {
    if (!columns_) return true;
    const auto c = std::lower_bound(columns_->begin(), columns_->end(), x0);
    return c != columns_->end() && *c < x0 + span;
}

size_t KeptColumns::deliveredFrom(uint32_t x) const {
    return columns_ ? static_cast<size_t>(std::lower_bound(columns_->begin(), columns_->end(), x) - columns_->begin())
                    : static_cast<size_t>(x);
}

}  // namespace tiffproof
