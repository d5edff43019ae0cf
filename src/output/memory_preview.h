#pragma once

#include "preview_format.h"
#include "preview_writer.h"
#include "raster.h"

namespace tiffproof {

// A preview kept in memory as 8-bit gray or RGB (16-bit samples rounded to
// 8 bits, extra channels left out) for pictures that are not files of
// their own, such as the proof page's. Writes no file.
class MemoryPreview : public PreviewWriter {
public:
    // Refuses a colour space other than gray or RGB; throws TiffproofError.
    MemoryPreview(const PreviewFormat& format, Raster& target);

    bool writeRow(uint32_t y, const uint8_t* row) override;
    void complete() override {}
    void finish() override {}
    const char* writeFailure() const override { return "校样页图片写入失败"; }
    bool straightAlpha() const override { return true; }

private:
    Raster& target_;
    uint32_t inSamples_;
    bool wide_;
};

}  // namespace tiffproof
