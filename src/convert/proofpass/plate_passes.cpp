/*
 * Groups plate sets into shared summing passes. For each set, passKey marks the non-printing inks
 * whose blanking changes more than their own sums. Sets with equal keys reuse one pass, whose
 * index in keys is its index in plan.passes. A pass prints every ink its key keeps. Each set lists
 * the other non-printing samples, to be zeroed after averaging.
 */
#include "plate_passes.h"

#include <algorithm>

namespace tiffproof {

namespace {

// The inks a set's own pass must leave out of the row before summing.
std::vector<bool> passKey(const InkLayout& l, const std::vector<bool>& prints, int blackSample, bool pureOnly) {
    std::vector<bool> key(l.inks.size(), false);
    bool blackGone = false;
    for (size_t i = 0; i < l.inks.size(); ++i) {
        if (prints[i]) continue;
        // A left-out flipped ink is zero, which reads as full ink, so its sums are not zero and it
        // must be blanked.
        if (l.inks[i].flip) key[i] = true;
        // Black at zero: no pixel is full black, whatever else prints.
        if (blackSample >= 0 && l.inks[i].sample == blackSample && !l.inks[i].flip) {
            key[i] = true;
            blackGone = true;
        }
    }
    // With pure-only K100 and black printing, which pixels are pure black depends on the colour
    // inks, so every non-printing colour sample is blanked too.
    if (blackSample >= 0 && pureOnly && !blackGone) {
        for (size_t i = 0; i < l.inks.size(); ++i) {
            if (!prints[i] && l.inks[i].sample < l.colourSamples) key[i] = true;
        }
    }
    return key;
}

}  // namespace

PlatePasses planPlatePasses(const InkLayout& layout, const std::vector<std::vector<uint16_t>>& sets, int blackSample,
                            bool pureOnly) {
    PlatePasses plan;
    std::vector<std::vector<bool>> keys;
    for (const std::vector<uint16_t>& printing : sets) {
        // Checks the indices as a run with --plates would.
        const PlateSelection own(layout, printing);
        (void)own;
        std::vector<bool> prints(layout.inks.size(), false);
        for (uint16_t p : printing) prints[p] = true;
        const std::vector<bool> key = passKey(layout, prints, blackSample, pureOnly);
        PlatePasses::Set set;
        const auto found = std::find(keys.begin(), keys.end(), key);
        // When the key is new, found is end, so the index is keys.size() before the push, the new
        // pass's index.
        set.pass = static_cast<size_t>(found - keys.begin());
        if (found == keys.end()) {
            keys.push_back(key);
            PlatePasses::Pass pass;
            for (size_t i = 0; i < layout.inks.size(); ++i) {
                if (key[i]) {
                    // Any left-out ink makes the pass blank rows; an all-false key sums the row as
                    // read.
                    pass.blanks = true;
                } else {
                    pass.printing.push_back(static_cast<uint16_t>(i));
                }
            }
            pass.selection = PlateSelection(layout, pass.printing);
            plan.passes.push_back(std::move(pass));
        }
        for (size_t i = 0; i < layout.inks.size(); ++i) {
            // These inks are still in the shared pass's sums, so the set zeroes their averages
            // instead.
            if (!prints[i] && !key[i]) set.zeroSamples.push_back(layout.inks[i].sample);
        }
        plan.sets.push_back(std::move(set));
    }
    return plan;
}

}  // namespace tiffproof
