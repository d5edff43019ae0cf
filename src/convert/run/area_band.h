#pragma once

// What one band of the area driver holds while it sums source rows into
// preview rows (area_driver.cpp, area_tiles.cpp, area_sets.cpp).

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "../../imaging/area_resampler.h"
#include "../proofpass/ink_scan.h"

namespace tiffproof {

// A wide tiled input's rows ahead, summed a tile column at a time: whole
// rows of one tile row are more than the reader holds at once, and reading
// row by row would decode each of its tiles again every few rows.
struct TileRows {
    TIFF* tif = nullptr;  // the band's input handle
    uint32_t tileWidth = 0, tileLength = 0;
    size_t sumsBytes = 0;  // one row's sums and ink flags
    uint32_t first = 0;    // the first row held
    std::vector<AreaResampler::RowSums> sums;
    std::vector<std::vector<uint8_t>> ink;                     // per row: ink flags per preview column
    std::vector<std::vector<std::pair<size_t, size_t>>> lost;  // per row: the columns of damaged tiles
    std::vector<uint32_t> pieceColumns, pieceRows;
    std::vector<uint8_t> piece;  // one tile column of one row

    bool holds(uint32_t r) const { return !sums.empty() && r >= first && r - first < sums.size(); }
};

// Whether a band reads tif by tile columns, rows of rowBytes as read and
// sumsBytes as summed; when it does, tiles is set up for it.
bool readsByTiles(TIFF* tif, size_t rowBytes, size_t sumsBytes, TileRows& tiles);

// Scratch of a finished preview row, one preview row wide.
struct AreaRow {
    std::vector<uint8_t> averaged;
    std::vector<double> blackWeight, colourWeight;
};

// One band of the preview alone.
struct AreaBand {
    bool byTiles = false;
    bool inkWarning = false;               // ink flags are gathered
    AreaResampler::RowSums sums;           // by tiles: the source row taken last
    AreaResampler::ColumnSums columnSums;  // by whole rows
    AreaResampler::RowAccumulator acc;     // the preview row's sums
    AreaRow row;
    // Ink flags: per preview column, whether any source pixel of the row
    // just read within the column's footprint is over the limit; ORed over
    // the footprint's rows. Gamut flags come from the averaged colour.
    std::vector<uint8_t> rowInk, previewFlags;
    TileRows tiles;
    // Neighbouring preview rows share at most their boundary row, which is
    // then still read (in work.input, or in sums).
    int64_t lastRow = -1;
    bool lastRowRead = false;
};

// One band of every plate set, the preview the first.
struct SetsBand {
    std::vector<AreaResampler::ColumnSums> columnSums;  // per pass
    std::vector<AreaResampler::RowAccumulator> acc;     // per pass
    std::vector<AreaRow> passRows;                      // per pass: the preview row's averages
    std::vector<uint8_t> averaged;                      // a set's averages, its other inks zero
    std::vector<uint8_t> blanked;                       // a source row with a pass's inks left out
    std::vector<uint8_t> setRow;                        // a further set's preview row
    std::vector<uint8_t> setColour;                     // its colour samples alone, as its writer takes them
    InkScan::Rows inkRows;
    int64_t lastRow = -1;
    bool lastRowRead = false;
};

}  // namespace tiffproof
