#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tiffproof {

// How Photoshop shows one of its extra channels (alpha masks and spot inks),
// as its DisplayInfo image resource stores it.
struct ChannelDisplay {
    enum Space : uint16_t { Rgb = 0, Hsb = 1, Cmyk = 2, Lab = 7, Gray = 8 };
    enum Kind : uint8_t { SelectedAreas = 0, ProtectedAreas = 1, Spot = 2 };
    uint16_t colorSpace = 0;
    // As stored: RGB and HSB 0..65535; CMYK 0..65535 with 0 = 100 % ink;
    // Lab L 0..10000, a and b signed -12800..12700; gray 0..10000.
    uint16_t components[4] = {0, 0, 0, 0};
    int16_t opacity = 100;  // the solidity of a spot ink, 0..100
    uint8_t kind = 0;
};

// What the image resources say about the extra channels, in channel order.
struct PhotoshopChannels {
    std::vector<std::string> names;        // UTF-8; from 1045, else 1006
    std::vector<ChannelDisplay> displays;  // from 1077, else 1007
    std::vector<std::string> problems;     // damage found, one text each
};

// Reads the Photoshop image resource blocks of TIFF tag 34377. Never trusts a
// length: a block whose content is damaged is named in problems and skipped
// (the first good copy of each block counts); where no block can follow, the
// reading ends there and what was read before it is kept.
PhotoshopChannels readPhotoshopChannels(const uint8_t* data, size_t size);

}  // namespace tiffproof
