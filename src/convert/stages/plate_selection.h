#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ink_layout.h"

namespace tiffproof {

// Which plates print: the inks left out are set to no ink in every fixed-up
// source pixel before anything else reads it, so the colour, the K100 rule,
// the overprint and the averages all see the sheet as those plates alone
// would print it. Made once at set-up; apply is const.
class PlateSelection {
public:
    PlateSelection() = default;
    // printing: indices into layout.inks. Throws TiffproofError for an
    // index out of range or a source that has no inks.
    PlateSelection(const InkLayout& layout, const std::vector<uint16_t>& printing);

    void apply(uint8_t* pixels, size_t count) const;

private:
    struct Blank {
        uint16_t sample;
        uint16_t value;  // the sample's value for no ink
    };
    std::vector<Blank> blank_;
    uint16_t samples_ = 0;
    bool wide_ = false;
};

}  // namespace tiffproof
