#pragma once

// The working state of one worker (or of the single-threaded run): what the
// row stages need per row, owned by that worker alone. Internal to the
// converter and its drivers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../common/handles.h"
#include "../../imaging/row_reader.h"
#include "band_runner.h"
#include "color_converter.h"
#include "../stages/color_memo.h"
#include "../stages/gamut_check.h"
#include "../stages/warning_overlay.h"

namespace tiffproof {

// Working buffers of one row conversion, sized for a given pixel count.
struct ColorConverter::RowWork {
    TiffPtr tiff;  // a worker's own input handle; null: the converter's
    std::unique_ptr<RowReader> reader;
    BandOutput* output = nullptr;                    // set: rows and messages are recorded for replay
    uint32_t ownedFrom = 0;                          // rows before it are an earlier band's: not counted or reported
    bool quiet = false;                              // reading such a row: libtiff's messages are dropped too
    uint64_t rows = 0, pixels = 0, chainPixels = 0;  // counts of this work's own rows
    uint64_t richBlackPixels = 0;  // of those pixels: K100 with other process ink (the default rule flattens them)
    std::vector<uint8_t> previous, current, outRow;  // compact source rows, one preview row
    std::vector<double> overprintScratch;
    // One input row as read, then the converted columns, all samples,
    // fixed up (inverted) in place; left uninitialised, it can be large.
    std::unique_ptr<uint8_t[]> input;
    std::vector<uint8_t> source;               // their colour samples, packed
    std::vector<uint8_t> mid;                  // output of the first step
    std::vector<std::vector<uint8_t>> stages;  // output of each chain transform
    std::unique_ptr<ColorMemo> memo;           // set when the pixels are small enough to remember
    std::vector<uint8_t> colour;               // the chain's results per column, through the memo
    std::vector<uint8_t> colourOnly;           // with spots shown: the packed input split into colour
    std::vector<uint8_t> coverage;             // and the painted inks' coverage
    std::vector<uint8_t> overprinted;          // the last step's output
    std::vector<uint8_t> inkFlags;             // per read column: WarningOverlay::Ink when over the limit
    std::vector<uint8_t> gamutFlags;           // per converted pixel: 1 when outside the press's gamut
    std::vector<uint8_t> gamutSource;          // with spots shown: the colour samples alone
    std::unique_ptr<GamutCheck> gamut;         // this worker's own: a check keeps working rows
    WarningOverlay::Tally tally;               // what this worker painted
};

}  // namespace tiffproof
