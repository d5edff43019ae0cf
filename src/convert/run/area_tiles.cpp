// The area driver on a wide tiled input: the rows ahead summed a tile column
// at a time, each tile decoded once for as many rows as their sums may take
// of the reader's band memory.
#include <algorithm>

#include "../../imaging/area_resampler.h"
#include "../../imaging/row_reader.h"
#include "../stages/sample_fixup.h"
#include "area_band.h"
#include "area_driver.h"
#include "row_conversion.h"

namespace tiffproof {

bool readsByTiles(TIFF* tif, size_t rowBytes, size_t sumsBytes, TileRows& tiles) {
    uint32_t tileWidth = 0, tileLength = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    }
    const bool byTiles = tileWidth > 0 && tileLength > 0 &&
                         sumsBytes<rowBytes&& static_cast<uint64_t>(tileLength) * rowBytes> RowReader::kBandBytes;
    if (byTiles) {
        tiles.tif = tif;
        tiles.tileWidth = tileWidth;
        tiles.tileLength = tileLength;
        tiles.sumsBytes = sumsBytes;
    }
    return byTiles;
}

// Row r from the rows ahead into band.sums and band.rowInk, as readDeviceRow
// and the row's sums would give it; false when no pixel of it was read.
bool AreaDriver::takeTileRow(uint32_t r, RowWork& work, AreaBand& band) const {
    TileRows& tiles = band.tiles;
    if (!tiles.holds(r)) loadTileRows(r, work, band);
    const size_t i = r - tiles.first;
    const auto& lost = tiles.lost[i];
    const bool owned = r >= work.ownedFrom;
    if (!lost.empty() && owned) reportFailedRow(ctx_, work, r);
    if (lost.size() == 1 && lost[0].first == 0 && lost[0].second == ctx_.input.width) {
        if (band.inkWarning) std::fill(band.rowInk.begin(), band.rowInk.end(), 0);
        return false;
    }
    band.sums.values.swap(tiles.sums[i].values);
    area_.loseSources(lost, band.sums);
    if (band.inkWarning) band.rowInk.swap(tiles.ink[i]);
    if (owned) {
        ++work.rows;
        work.pixels += ctx_.input.width;
    }
    return true;
}

// The rows from r on, to the end of r's tile row or as many as fit in the
// reader's band memory, summed tile column by tile column.
void AreaDriver::loadTileRows(uint32_t r, RowWork& work, AreaBand& band) const {
    TileRows& tiles = band.tiles;
    const size_t inPixelBytes = static_cast<size_t>(ctx_.input.samplesPerPixel) * (ctx_.input.bitsPerSample / 8);
    const uint32_t tileRowEnd = static_cast<uint32_t>(
        std::min<uint64_t>((r / tiles.tileLength + 1) * static_cast<uint64_t>(tiles.tileLength), ctx_.input.height));
    const uint32_t count = static_cast<uint32_t>(
        std::min<size_t>(tileRowEnd - r, std::max<size_t>(1, RowReader::kBandBytes / tiles.sumsBytes)));
    tiles.first = r;
    tiles.sums.resize(count);
    for (auto& rowSums : tiles.sums) area_.prepare(rowSums);
    tiles.ink.assign(band.inkWarning ? count : 0, std::vector<uint8_t>(ctx_.input.outWidth, 0));
    tiles.lost.assign(count, {});
    tiles.pieceRows.resize(count);
    for (uint32_t i = 0; i < count; ++i) tiles.pieceRows[i] = r + i;
    work.quiet = r < work.ownedFrom;
    for (uint32_t x0 = 0; x0 < ctx_.input.width; x0 += tiles.tileWidth) {
        const uint32_t span = std::min(tiles.tileWidth, ctx_.input.width - x0);
        tiles.pieceColumns.resize(span);
        for (uint32_t j = 0; j < span; ++j) tiles.pieceColumns[j] = x0 + j;
        const auto reader = RowReader::open(tiles.tif, ctx_.input.width, ctx_.input.height, ctx_.input.samplesPerPixel,
                                            ctx_.input.bitsPerSample, &tiles.pieceColumns, &tiles.pieceRows);
        tiles.piece.resize(std::max<size_t>(reader->outputBytes(), span * inPixelBytes));
        for (uint32_t i = 0; i < count; ++i) {
            if (reader->readRow(r + i, tiles.piece.data())) {
                sumTilePiece(x0, span, i, work, band);
                continue;
            }
            // One tile column of one row: its tile is damaged.
            auto& lost = tiles.lost[i];
            if (!lost.empty() && lost.back().second == x0) {
                lost.back().second = x0 + span;
            } else {
                lost.emplace_back(x0, x0 + span);
            }
        }
    }
    work.quiet = false;
}

// The piece just read (columns x0 .. x0 + span of row ahead i) fixed up,
// its ink flags gathered per preview column, and summed.
void AreaDriver::sumTilePiece(uint32_t x0, uint32_t span, uint32_t i, RowWork& work, AreaBand& band) const {
    uint8_t* piece = band.tiles.piece.data();
    ctx_.fixup.apply(piece, span);
    if (ctx_.plates) ctx_.plates->apply(piece, span);
    if (band.inkWarning) {
        std::fill(work.inkFlags.begin(), work.inkFlags.begin() + span, 0);
        ctx_.overlay()->markInk(piece, span, ctx_.input.samplesPerPixel, work.inkFlags.data(), work.tally);
        std::vector<uint8_t>& ink = band.tiles.ink[i];
        uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(x0) * ctx_.input.outWidth / ctx_.input.width);
        for (; x < ctx_.input.outWidth && area_.columns().first(x) < x0 + span; ++x) {
            for (uint32_t k = 0; k < area_.columns().count(x); ++k) {
                const uint32_t c = area_.columns().first(x) + k;
                if (c >= x0 && c < x0 + span) ink[x] |= work.inkFlags[c - x0];
            }
        }
    }
    area_.addSums(piece, x0, span, band.tiles.sums[i]);
}

}  // namespace tiffproof
