/*
 * Collects preview rows as 8-bit gray or RGB, either into a caller's Raster or into one PNG of a
 * PngStreams. Each pixel keeps only its first channels_ samples, and 16-bit samples are narrowed.
 * The raster is written in place in any row order. A streamed row is built in narrow_ and handed
 * to addRow strictly in order.
 */
#include "memory_preview.h"

#include "../common/error.h"
#include "../imaging/interpolation.h"

namespace tiffproof {

namespace {

uint16_t displayChannels(const PreviewFormat& format) {
    const bool gray = format.colourSpace == cmsSigGrayData && format.colourChannels == 1;
    const bool rgb = format.colourSpace == cmsSigRgbData && format.colourChannels == 3;
    if (!gray && !rgb) throw TiffproofError("校样页只能显示灰度或 RGB 的最后一个目标");
    return format.colourChannels;
}

}  // namespace

MemoryPreview::MemoryPreview(const PreviewFormat& format)
    : width_(format.width),
      height_(format.height),
      channels_(displayChannels(format)),
      inSamples_(format.samplesPerPixel()),
      wide_(format.bitsPerSample == 16) {}

MemoryPreview::MemoryPreview(const PreviewFormat& format, Raster& target) : MemoryPreview(format) {
    target_ = &target;
    // The target is replaced by a raster of the preview's size and channel count, whatever it held
    // before.
    target = Raster(width_, height_, channels_);
}

MemoryPreview::MemoryPreview(const PreviewFormat& format, PngStreams& streams) : MemoryPreview(format) {
    streams_ = &streams;
    narrow_.resize(static_cast<size_t>(width_) * channels_);
    picture_ = streams.add(width_, height_, channels_);
}

bool MemoryPreview::writeRow(uint32_t y, const uint8_t* row) {
    // A stream takes its rows in order, each once.
    if (y >= height_ || (streams_ && y != nextRow_)) return false;
    uint8_t* out = target_ ? target_->at(0, y) : narrow_.data();
    for (uint32_t x = 0; x < width_; ++x) {
        for (uint16_t c = 0; c < channels_; ++c) {
            const size_t at = static_cast<size_t>(x) * inSamples_ + c;
            out[static_cast<size_t>(x) * channels_ + c] =
                wide_ ? static_cast<uint8_t>((loadSample16(row, at) * 255u + 32767u) / 65535u) : row[at];
        }
    }
    if (streams_) streams_->addRow(picture_, out);
    // Counts rows in both modes, but only a stream checks it.
    ++nextRow_;
    return true;
}

}  // namespace tiffproof
