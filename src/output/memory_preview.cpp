#include "memory_preview.h"

#include "../common/error.h"
#include "../imaging/interpolation.h"

namespace tiffproof {

MemoryPreview::MemoryPreview(const PreviewFormat& format, Raster& target)
    : target_(target), inSamples_(format.samplesPerPixel()), wide_(format.bitsPerSample == 16) {
    const bool gray = format.colourSpace == cmsSigGrayData && format.colourChannels == 1;
    const bool rgb = format.colourSpace == cmsSigRgbData && format.colourChannels == 3;
    if (!gray && !rgb) throw TiffproofError("校样页只能显示灰度或 RGB 的最后一个目标");
    target_ = Raster(format.width, format.height, format.colourChannels);
}

bool MemoryPreview::writeRow(uint32_t y, const uint8_t* row) {
    if (y >= target_.height) return false;
    uint8_t* out = target_.at(0, y);
    for (uint32_t x = 0; x < target_.width; ++x) {
        for (uint16_t c = 0; c < target_.channels; ++c) {
            const size_t at = static_cast<size_t>(x) * inSamples_ + c;
            out[static_cast<size_t>(x) * target_.channels + c] =
                wide_ ? static_cast<uint8_t>((loadSample16(row, at) * 255u + 32767u) / 65535u) : row[at];
        }
    }
    return true;
}

}  // namespace tiffproof
