#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tiffproof {

// An 8-bit picture held in memory: channels samples per pixel, rows top
// down, no padding.
struct Raster {
    uint32_t width = 0, height = 0;
    uint16_t channels = 3;
    std::vector<uint8_t> pixels;

    Raster() = default;
    Raster(uint32_t w, uint32_t h, uint16_t c)
        : width(w), height(h), channels(c), pixels(static_cast<size_t>(w) * h * c, 0) {}
    uint8_t* at(uint32_t x, uint32_t y) { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
    const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
};

}  // namespace tiffproof
