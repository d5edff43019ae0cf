/*
 * Finds pixels whose source channel 3 is at full scale. apply overwrites the matching output pixel
 * with pureBlack for each output channel; with pureOnly set, only pixels whose other source
 * channels are all 0 qualify. richBlackCount counts pixels with channel 3 full and some other
 * channel non-zero. Source pixels are sourceStride samples apart and output pixels outStride
 * apart; at reads 8-bit samples directly and any other depth as 16-bit.
 */
#include "k100_rule.h"

#include "../imaging/interpolation.h"

namespace tiffproof {

uint32_t K100Rule::at(const uint8_t* px, size_t index) const {
    return l_.bitsPerSample == 8 ? px[index] : loadSample16(px, index);
}

bool K100Rule::othersZero(const uint8_t* pixel) const {
    for (size_t c = 0; c < l_.sourceChannels; ++c) {
        if (c != 3 && at(pixel, c) != 0) return false;
    }
    return true;
}

void K100Rule::apply(const uint8_t* source, uint8_t* out, size_t count) const {
    const size_t bytes = l_.bitsPerSample / 8;
    const uint32_t full = bytes == 1 ? 255 : 65535;
    for (size_t j = 0; j < count; ++j) {
        const uint8_t* pixel = source + j * l_.sourceStride * bytes;
        // For an 8-bit pixel with K 255 and C 10, this is skipped when pureOnly is set and
        // recoloured otherwise.
        if (at(pixel, 3) != full || (l_.pureOnly && !othersZero(pixel))) continue;
        const size_t base = j * l_.outStride;
        for (size_t c = 0; c < l_.outChannels; ++c) {
            if (bytes == 1) {
                out[base + c] = static_cast<uint8_t>(pureBlack(c));
            } else {
                storeSample16(out, base + c, static_cast<uint16_t>(pureBlack(c)));
            }
        }
    }
}

uint64_t K100Rule::richBlackCount(const uint8_t* source, size_t count) const {
    const size_t bytes = l_.bitsPerSample / 8;
    const uint32_t full = bytes == 1 ? 255 : 65535;
    uint64_t n = 0;
    for (size_t j = 0; j < count; ++j) {
        const uint8_t* pixel = source + j * l_.sourceStride * bytes;
        n += at(pixel, 3) == full && !othersZero(pixel);
    }
    return n;
}

}  // namespace tiffproof
