#pragma once

#include <cstdint>

namespace tiffproof {

// TIFF Orientation (1-8) says where the stored rows and columns go on
// display. A PNG has no such tag that browsers honour, so its pixels are
// turned to the way the image is shown.

// Orientations 5-8 store the displayed columns as rows: width and height swap.
inline bool swapsAxes(uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

// The stored pixel (x, y) of an image width × height as stored that is shown
// at (dx, dy).
inline void storedPixel(uint16_t orientation, uint32_t width, uint32_t height, uint32_t dx, uint32_t dy, uint32_t& x,
                        uint32_t& y) {
    switch (orientation) {
        case 2:  // row 0 at the top, column 0 on the right
            x = width - 1 - dx, y = dy;
            break;
        case 3:  // bottom, right
            x = width - 1 - dx, y = height - 1 - dy;
            break;
        case 4:  // bottom, left
            x = dx, y = height - 1 - dy;
            break;
        case 5:  // row 0 on the left, column 0 at the top
            x = dy, y = dx;
            break;
        case 6:  // right, top
            x = dy, y = height - 1 - dx;
            break;
        case 7:  // right, bottom
            x = width - 1 - dy, y = height - 1 - dx;
            break;
        case 8:  // left, bottom
            x = width - 1 - dy, y = dx;
            break;
        default:  // 1, and values outside 1-8, which viewers take as 1
            x = dx, y = dy;
    }
}

}  // namespace tiffproof
