/*
 * DecodeHold::of measures the decoded data one worker holds for the input's layout: a tile, or a
 * band of strips stored in separate planes; other layouts count nothing. ThreadBudget::fit then
 * lowers the asked worker count, never below one, so that all workers' holdings together stay
 * within a fixed total.
 */
#include "thread_budget.h"

#include <algorithm>

#include "../../imaging/row_reader.h"

namespace tiffproof {

DecodeHold DecodeHold::of(TIFF* tif, size_t readColumns, uint16_t samples, uint16_t bitsPerSample) {
    DecodeHold hold;
    if (TIFFIsTiled(tif)) {
        hold.tileBytes = std::max<uint64_t>(1, TIFFTileSize64(tif));
        return hold;
    }
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // Contiguous strips, or a single plane, hold nothing counted, so both sizes stay 0.
    if (planar != PLANARCONFIG_SEPARATE || samples < 2) return hold;
    uint32_t height = 0, rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // As the reader keeps them: a strip's rows, as many as its band holds.
    const uint64_t row = std::max<uint64_t>(1, static_cast<uint64_t>(readColumns) * samples * (bitsPerSample / 8));
    // E.g. 8-bit, 4 samples, 1000 columns: a row is 4000 bytes, and with 64 rows per strip the
    // band keeps the smaller of 64 and kBandBytes / 4000 rows.
    const uint64_t rows = std::min<uint64_t>(
        {std::max<uint32_t>(1, std::min(rowsPerStrip, height)), std::max<uint64_t>(1, RowReader::kBandBytes / row)});
    hold.planeBandBytes = rows * row;
    return hold;
}

ThreadBudget ThreadBudget::fit(const DecodeHold& hold, unsigned asked) {
    ThreadBudget budget{std::max(1u, asked), 0, false};
    auto within = [&](uint64_t total, uint64_t each, bool byTiles) {
        if (each == 0) return;
        // E.g. 64 MiB tiles with 16 asked: 512 / 64 = 8 workers; the plane check that follows can
        // only lower the count further.
        const auto fits = static_cast<unsigned>(std::clamp<uint64_t>(total / each, 1, budget.threads));
        if (fits < budget.threads) budget = ThreadBudget{fits, each, byTiles};
    };
    within(kTileBytes, hold.tileBytes, true);
    within(kPlaneBandBytes, hold.planeBandBytes, false);
    return budget;
}

}  // namespace tiffproof
