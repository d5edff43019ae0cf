/*
 * Drops extra channels from each row before passing it to an inner writer. Each pixel's leading
 * colour samples are copied into row_, leaving out the trailing extras. The rest of the writer
 * interface is forwarded to the inner writer unchanged.
 */
#include "colour_only_writer.h"

#include <cstring>

namespace tiffproof {

PreviewFormat withoutExtras(PreviewFormat format) {
    format.extras.clear();
    format.extraNames.clear();
    return format;
}

ColourOnlyWriter::ColourOnlyWriter(std::unique_ptr<PreviewWriter> inner, const PreviewFormat& rows)
    : inner_(std::move(inner)),
      width_(rows.width),
      inPixelBytes_(rows.samplesPerPixel() * (rows.bitsPerSample / 8u)),
      outPixelBytes_(static_cast<size_t>(rows.colourChannels) * (rows.bitsPerSample / 8u)),
      row_(static_cast<size_t>(rows.width) * outPixelBytes_) {}

bool ColourOnlyWriter::writeRow(uint32_t y, const uint8_t* row) {
    for (uint32_t x = 0; x < width_; ++x) {
        std::memcpy(&row_[x * outPixelBytes_], row + x * inPixelBytes_, outPixelBytes_);
    }
    return inner_->writeRow(y, row_.data());
}

}  // namespace tiffproof
