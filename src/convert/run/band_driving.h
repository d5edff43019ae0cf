#pragma once

// Driving the bands: a driver's band function run over all preview rows, on
// this thread or on workers with handles of their own; the rows and messages
// of a worker's band replayed in order; the run's counts summed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "preview_sink.h"
#include "row_work.h"
#include "run_context.h"

namespace tiffproof {

// What the bands of a driver read.
struct BandPlan {
    size_t readCount = 0;                            // pixels read of a row
    size_t count = 0;                                // pixels converted at once
    const std::vector<uint32_t>* columns = nullptr;  // the columns and rows read; all when null
    const std::vector<uint32_t>* rows = nullptr;
    // The first source row a band starting at preview row y0 reads that no
    // earlier band reads.
    std::function<uint32_t(uint32_t y0)> firstOwnedRow;
};

using BandFunction = std::function<void(RowWork& work, uint32_t y0, uint32_t y1)>;

// Runs band over all preview rows: on this thread for one thread, else in
// bands on worker threads, each with its own buffers, input handle and gamut
// check (firstGamut the first's); rows go to sink, counts are added to counts.
void runInBands(const RunContext& ctx, PreviewSink& sink, RunCounts& counts, std::unique_ptr<GamutCheck> firstGamut,
                const BandPlan& plan, const BandFunction& band);

}  // namespace tiffproof
