#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tiffproof {

// What a reader is asked for: the image's size and samples as they reach
// the caller, and the columns and rows it reads (nullptr: all).
struct RowRequest {
    TIFF* tif;
    uint32_t width, height;
    uint16_t samples;
    size_t bytes;  // a sample's
    const std::vector<uint32_t>* columns;
    const std::vector<uint32_t>* rows;

    size_t count() const { return columns ? columns->size() : width; }  // pixels per delivered row
    size_t pixelBytes() const { return samples * bytes; }
    size_t deliveredBytes() const { return count() * pixelBytes(); }
};

// The columns a caller reads, picked out of decoded rows, tiles and planes.
class KeptColumns {
public:
    KeptColumns(const std::vector<uint32_t>* columns, size_t pixelBytes) : columns_(columns), pixelBytes_(pixelBytes) {}

    bool all() const { return !columns_; }
    // Copies the kept columns of one decoded row (perPixel bytes a pixel,
    // first column x0, span pixels wide) into a delivered row at byte
    // offset at of each pixel.
    void keep(const uint8_t* from, uint32_t x0, uint32_t span, size_t perPixel, size_t at, uint8_t* to) const;
    // Whether any kept column lies in [x0, x0 + span).
    bool anyIn(uint32_t x0, uint32_t span) const;
    // The first delivered pixel at column x or after.
    size_t deliveredFrom(uint32_t x) const;

private:
    const std::vector<uint32_t>* columns_;
    size_t pixelBytes_;
};

}  // namespace tiffproof
