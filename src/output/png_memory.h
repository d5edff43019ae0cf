#pragma once

#include <cstdint>
#include <string>

#include "../common/handles.h"
#include "raster.h"

namespace tiffproof {

// The page's pictures carry many PNGs: level 7 is within 2 % of level 9's
// size at about a seventh of its time (level 9 made nearly all of a page's
// cost), and keeps a noisy 1000-px six-ink page inside its size budget,
// which level 6 does not always.
constexpr int kPagePngLevel = 7;

// One PNG built in memory row by row (gray, RGB or RGBA by its channel
// count, 8 bits, no colour profile: a browser takes such a picture as sRGB
// and draws its samples unchanged). Rows in order, then take(). Throws
// TiffproofError when libpng fails.
class PngEncoder {
public:
    PngEncoder(uint32_t width, uint32_t height, uint16_t channels, int level = kPagePngLevel);
    // libpng holds the address of the bytes: the encoder stays where it is.
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;
    void addRow(const uint8_t* row);
    // The PNG, once every row is in.
    std::string take();

private:
    PngPtr handle_;
    std::string bytes_;
    uint32_t height_, rows_ = 0;
};

// The raster as PNG bytes, as PngEncoder makes them.
std::string encodePng(const Raster& raster);

}  // namespace tiffproof
