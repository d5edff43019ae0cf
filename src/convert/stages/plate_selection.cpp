/*
 * Lists, once at set-up, the samples of the inks not chosen to print together with their no-ink
 * values, then writes those values into every pixel of a row.
 */
#include "plate_selection.h"

#include <cstring>

#include "../../common/error.h"
#include "../../common/messages.h"

namespace tiffproof {

PlateSelection::PlateSelection(const InkLayout& layout, const std::vector<uint16_t>& printing)
    : samples_(layout.samplesPerPixel), wide_(layout.bitsPerSample == 16) {
    if (!layout.inkSource) throw TiffproofError("--plates: 源 ICC 的颜色空间不是油墨 (需要 CMYK 或多色油墨)");
    // A repeated index in printing only sets the same flag again.
    std::vector<bool> prints(layout.inks.size(), false);
    for (uint16_t p : printing) {
        if (p >= layout.inks.size()) {
            throw TiffproofError(concat("--plates: 没有第 ", p + 1, " 个油墨 (输入共有 ", layout.inks.size(), " 个)"));
        }
        prints[p] = true;
    }
    for (size_t i = 0; i < layout.inks.size(); ++i) {
        if (prints[i]) continue;
        const InkLayout::Ink& ink = layout.inks[i];
        // A flipped sample stores full ink as 0, so no ink is full scale: 255 for an 8-bit flipped
        // spot, and 0 for an ordinary ink.
        blank_.push_back({ink.sample, static_cast<uint16_t>(ink.flip ? layout.fullScale() : 0)});
    }
}

void PlateSelection::apply(uint8_t* pixels, size_t count) const {
    for (size_t j = 0; j < count; ++j) {
        for (const Blank& b : blank_) {
            const size_t at = j * samples_ + b.sample;
            // A 16-bit sample is written in native byte order at twice its sample index.
            if (wide_) {
                std::memcpy(pixels + at * 2, &b.value, 2);
            } else {
                pixels[at] = static_cast<uint8_t>(b.value);
            }
        }
    }
}

}  // namespace tiffproof
