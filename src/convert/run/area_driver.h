#pragma once

#include <cstdint>
#include <memory>

#include "../../imaging/area_resampler.h"
#include "../proofpass/ink_scan.h"
#include "../proofpass/plate_passes.h"
#include "area_band.h"
#include "preview_sink.h"
#include "row_work.h"
#include "run_context.h"

namespace tiffproof {

// Each preview pixel averages the device samples under its footprint; only
// that average goes through the chain, so a screen or fine pattern shows as
// the tint it prints. Rows are read once, in order, and only one preview row
// of sums is held. With plate sets, every set's preview comes from the same
// read (target s + 1 of the sink for set s), and the ink scan from the same
// rows.
class AreaDriver {
public:
    // passes and scan may be null; passes plans the preview as set 0.
    AreaDriver(const RunContext& ctx, const PlatePasses* passes, InkScan* scan);

    void run(PreviewSink& sink, RunCounts& counts, std::unique_ptr<GamutCheck> firstGamut);

private:
    // The preview rows y0..y1-1, of the preview alone or of every plate set.
    void band(PreviewSink& sink, uint32_t y0, uint32_t y1, RowWork& work) const;
    void setsBand(PreviewSink& sink, uint32_t y0, uint32_t y1, RowWork& work) const;
    void startBand(RowWork& work, AreaBand& band) const;
    void addSource(uint32_t y, uint32_t k, RowWork& work, AreaBand& band) const;
    bool readRow(uint32_t r, RowWork& work, AreaBand& band) const;
    // A wide tiled input's rows (area_tiles.cpp).
    bool takeTileRow(uint32_t r, RowWork& work, AreaBand& band) const;
    void loadTileRows(uint32_t r, RowWork& work, AreaBand& band) const;
    void sumTilePiece(uint32_t x0, uint32_t span, uint32_t i, RowWork& work, AreaBand& band) const;
    // Plate sets (area_sets.cpp).
    void sumPass(size_t p, uint32_t weight, RowWork& work, SetsBand& band) const;
    void finishSetRows(PreviewSink& sink, uint32_t y, RowWork& work, SetsBand& band) const;
    // One preview row from its sums: averaged, through the chain, the full
    // black share mixed in, the flags (when given) painted, alpha as to
    // takes it; into out.
    void finishRow(const AreaResampler::RowAccumulator& acc, AreaRow& row, RowWork& work, uint8_t* previewFlags,
                   const PreviewWriter& to, uint8_t* out) const;
    // finishRow in its two halves: the averages and weights into row; then
    // the preview row from averages (alpha undone in place) and weights.
    void averageRow(const AreaResampler::RowAccumulator& acc, AreaRow& row) const;
    void colourRow(uint8_t* averaged, const AreaRow& weights, RowWork& work, uint8_t* previewFlags,
                   const PreviewWriter& to, uint8_t* out) const;
    void placeColour(const uint8_t* colour, const uint8_t* averaged, const AreaRow& weights, uint8_t* out) const;

    const RunContext& ctx_;
    AreaResampler area_;
    const PlatePasses* passes_;
    InkScan* scan_;
};

}  // namespace tiffproof
