#pragma once

// How many workers may decode at once: each holds decoded data of its own,
// and some layouts make that large, so fewer workers keep the total within a
// fixed budget. The output does not depend on the worker count.

#include <tiffio.h>

#include <cstddef>
#include <cstdint>

namespace tiffproof {

// What one worker holds decoded, by layout.
struct DecodeHold {
    uint64_t tileBytes = 0;       // tiled input: one decoded tile
    uint64_t planeBandBytes = 0;  // strips in separate planes: the band of kept rows, every plane's samples

    // For an input read through readColumns columns (pixels) of samples
    // samples of bitsPerSample bits each.
    static DecodeHold of(TIFF* tif, size_t readColumns, uint16_t samples, uint16_t bitsPerSample);
};

struct ThreadBudget {
    // All workers' decoded tiles; a tile is at most 256 MiB, so one always fits.
    static constexpr uint64_t kTileBytes = 512ull << 20;
    // All workers' bands of separate planes: within the 64 MiB a run may
    // take with room for everything else; a band is at most 16 MiB (the
    // reader's), so one always fits.
    static constexpr uint64_t kPlaneBandBytes = 24ull << 20;

    unsigned threads;    // at most the count asked for, at least 1
    uint64_t heldBytes;  // what one worker holds of what bounded it; 0: nothing did
    bool tiles;          // the tile budget bounded it (else the plane bands', if anything)

    static ThreadBudget fit(const DecodeHold& hold, unsigned asked);
};

}  // namespace tiffproof
