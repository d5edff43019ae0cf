#pragma once

#include <vector>

#include "png_streams.h"
#include "preview_format.h"
#include "preview_writer.h"
#include "raster.h"

namespace tiffproof {

// A preview kept in memory as 8-bit gray or RGB (16-bit samples rounded to
// 8 bits, extra channels left out) for pictures that are not files of
// their own, such as the proof page's: either whole, in a raster, or as a
// PNG encoded while the rows come. Writes no file.
class MemoryPreview : public PreviewWriter {
public:
    // Refuse a colour space other than gray or RGB; throw TiffproofError.
    MemoryPreview(const PreviewFormat& format, Raster& target);
    MemoryPreview(const PreviewFormat& format, PngStreams& streams);

    bool writeRow(uint32_t y, const uint8_t* row) override;
    void complete() override {}
    void finish() override {}
    const char* writeFailure() const override { return "校样页图片写入失败"; }
    bool straightAlpha() const override { return true; }

private:
    explicit MemoryPreview(const PreviewFormat& format);  // what both kinds share

    Raster* target_ = nullptr;
    PngStreams* streams_ = nullptr;
    size_t picture_ = 0;
    uint32_t width_, height_, nextRow_ = 0;
    uint16_t channels_;
    uint32_t inSamples_;
    bool wide_;
    std::vector<uint8_t> narrow_;  // a streamed row in 8 bits
};

}  // namespace tiffproof
