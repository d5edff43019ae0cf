#pragma once

// The working state of one worker (or of the single-threaded run): what the
// row stages need per row, owned by that worker alone, and what it counted.

#include <cstdint>
#include <memory>
#include <vector>

#include "../../common/handles.h"
#include "../../imaging/row_reader.h"
#include "../chain/chain.h"
#include "../stages/color_memo.h"
#include "../stages/gamut_check.h"
#include "../stages/warning_overlay.h"
#include "band_runner.h"

namespace tiffproof {

// Working buffers of one row conversion, sized for a given pixel count.
struct RowWork {
    TiffPtr tiff;  // a worker's own input handle; null: the set-up's
    std::unique_ptr<RowReader> reader;
    BandOutput* output = nullptr;                    // set: rows and messages are recorded for replay
    std::vector<uint32_t>* failedRowsTo = nullptr;   // where failed rows are listed, in order
    uint32_t ownedFrom = 0;                          // rows before it are an earlier band's: not counted or reported
    bool quiet = false;                              // reading such a row: libtiff's messages are dropped too
    uint64_t rows = 0, pixels = 0, chainPixels = 0;  // counts of this work's own rows
    uint64_t failedRows = 0;
    uint64_t richBlackPixels = 0;  // of those pixels: K100 with other process ink (the default rule flattens them)
    std::vector<uint8_t> previous, current, outRow;  // compact source rows, one preview row
    // One input row as read, then the converted columns, all samples,
    // fixed up (inverted) in place; left uninitialised, it can be large.
    std::unique_ptr<uint8_t[]> input;
    std::vector<uint8_t> source;        // their colour samples (and painted inks' coverage), packed
    ChainScratch chain;                 // the chain's working rows
    std::unique_ptr<ColorMemo> memo;    // set when the pixels are small enough to remember
    std::vector<uint8_t> colour;        // the chain's results per column, through the memo
    std::vector<uint8_t> inkFlags;      // per read column: WarningOverlay::Ink when over the limit
    std::vector<uint8_t> gamutFlags;    // per converted pixel: 1 when outside the press's gamut
    std::vector<uint8_t> gamutSource;   // with spots shown: the colour samples alone
    std::unique_ptr<GamutCheck> gamut;  // this worker's own: a check keeps working rows
    WarningOverlay::Tally tally;        // what this worker painted
};

// What the run counted, summed over its works on the calling thread.
struct RunCounts {
    uint64_t rows = 0, pixels = 0, chainPixels = 0, failedRows = 0;
    uint64_t richBlackPixels = 0;  // read pixels the default K100 rule flattens though they carry other ink
    WarningOverlay::Tally tally;

    void add(const RowWork& work) {
        rows += work.rows;
        pixels += work.pixels;
        chainPixels += work.chainPixels;
        failedRows += work.failedRows;
        richBlackPixels += work.richBlackPixels;
        tally.add(work.tally);
    }
};

}  // namespace tiffproof
