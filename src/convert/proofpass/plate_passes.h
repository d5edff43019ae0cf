#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../stages/ink_layout.h"
#include "../stages/plate_selection.h"

namespace tiffproof {

// How several plate sets' area averages come from one read of the input.
// A left-out ink reads as no ink; its sums are then exactly zero, so most
// sets can share the sums of a row that still holds it and only zero that
// sample afterwards. A set needs a pass of its own rows where leaving an
// ink out changes more than its own sums: an ink stored 0 = full ink (no
// ink is full scale there), and the inks that decide which pixels are full
// black (the black ink while K100 is on; with pure-only K100 and black
// printing, every colour ink too). Sets that agree on those share a pass.
struct PlatePasses {
    struct Pass {
        std::vector<uint16_t> printing;  // every ink but those the pass leaves out
        bool blanks = false;             // false: the row as read
        PlateSelection selection;
    };
    struct Set {
        size_t pass = 0;
        std::vector<uint16_t> zeroSamples;  // samples whose averages the set reads as zero
    };
    std::vector<Pass> passes;
    std::vector<Set> sets;  // in the order asked for
};

// sets: per set the printing inks (indices into layout.inks). blackSample:
// the sample K100 looks at, or -1 when K100 is off; pureOnly: K100 takes
// only pixels without other colour ink. Throws TiffproofError as
// PlateSelection does.
PlatePasses planPlatePasses(const InkLayout& layout, const std::vector<std::vector<uint16_t>>& sets, int blackSample,
                            bool pureOnly);

}  // namespace tiffproof
