#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../common/handles.h"

namespace tiffproof {

// Hands out input rows as interleaved samples whatever the file's layout:
// strips or tiles, samples contiguous or in separate planes, JPEG YCbCr
// delivered as RGB. Rows are best asked for in increasing order; a row
// nobody asks for is skipped as cheaply as the layout allows.
class RowReader {
public:
    // path is used to open one more handle per extra plane, so that every
    // plane is decoded front to back on its own.
    RowReader(TIFF* tif, const std::string& path, uint32_t width, uint32_t height, uint16_t samples,
              uint16_t bitsPerSample);

    // Reads row y into out (at least rowBytes() bytes); false when it fails.
    bool readRow(uint32_t y, uint8_t* out);
    size_t rowBytes() const { return rowBytes_; }

    // Makes libtiff decode JPEG-compressed YCbCr data to RGB; call right
    // after opening, before any size is computed.
    static void deliverRgb(TIFF* tif);

private:
    bool readTiledRow(uint32_t y, uint8_t* out);
    bool loadBand(uint32_t band);
    // Reads row y of one plane, decoding the rows before it in its strip
    // when the codec cannot seek.
    bool readStripRow(TIFF* handle, uint16_t plane, uint32_t y, uint8_t* out, int64_t& lastRow);
    // Copies one plane's row into sample s of every pixel of an interleaved row.
    void interleave(const uint8_t* plane, uint16_t s, uint8_t* out) const;

    TIFF* tif_;
    uint32_t width_, height_;
    uint16_t samples_;
    size_t bytes_;
    size_t rowBytes_;
    bool planar_;
    bool tiled_;
    std::vector<TiffPtr> planeHandles_;  // separate planes in strips: one handle per plane from 1 on
    std::vector<uint8_t> plane_;         // one row of one plane
    std::vector<uint8_t> skipped_;       // rows decoded only to reach the next one
    bool sequential_ = false;            // compressed strips: rows must be decoded in order
    uint32_t rowsPerStrip_ = 0;
    std::vector<int64_t> lastRow_;       // per plane: last row decoded, -1 for none

    // Tiles: the decoded band of tile rows holding the current row.
    uint32_t tileWidth_ = 0, tileLength_ = 0;
    int64_t band_ = -1;
    bool bandOk_ = false;
    std::vector<uint8_t> bandData_;  // per plane (or one for contiguous): the band's rows, image width
    std::vector<uint8_t> tile_;
    size_t bandRowBytes_ = 0;       // bytes of one band row of one plane
    size_t bandPlaneBytes_ = 0;     // bytes of one plane's part of the band
};

}  // namespace tiffproof
