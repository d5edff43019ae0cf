#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "preview_format.h"
#include "preview_writer.h"

namespace tiffproof {

// The preview's format without its extra channels: what --no-extras writes.
PreviewFormat withoutExtras(PreviewFormat format);

// Hands a writer only the colour samples of each row (--no-extras): viewers
// and thumbnailers take a TIFF's first extra channel for alpha, so a spot
// channel would show the sheet as transparent. The colour samples are the
// ones the full preview holds.
class ColourOnlyWriter : public PreviewWriter {
public:
    // rows: the format of the rows handed in; inner was made for
    // withoutExtras(rows).
    ColourOnlyWriter(std::unique_ptr<PreviewWriter> inner, const PreviewFormat& rows);

    bool writeRow(uint32_t y, const uint8_t* row) override;
    void complete() override { inner_->complete(); }
    void finish() override { inner_->finish(); }
    const char* writeFailure() const override { return inner_->writeFailure(); }
    bool straightAlpha() const override { return inner_->straightAlpha(); }

private:
    std::unique_ptr<PreviewWriter> inner_;
    uint32_t width_;
    size_t inPixelBytes_, outPixelBytes_;
    std::vector<uint8_t> row_;
};

}  // namespace tiffproof
