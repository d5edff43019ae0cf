#pragma once

#include <cstdint>
#include <memory>

#include "kept_band.h"
#include "row_reader.h"
#include "row_request.h"

namespace tiffproof {

// Tiles, samples together or in separate planes: a tile row is decoded a
// tile at a time into a band of kept rows, just their kept columns; a tile
// holding none of them is not decoded. A damaged tile loses its own pixels
// only.
class TileReader : public RowReader {
public:
    // tileBytes: one decoded tile, above 0 and at most kMaxTileBytes.
    TileReader(const RowRequest& request, bool separate, uint32_t tileWidth, uint32_t tileLength, size_t tileBytes);

    bool readRow(uint32_t y, uint8_t* out) override;
    const Lost& lost() const override { return lost_; }
    size_t outputBytes() const override { return request_.deliveredBytes(); }

private:
    void loadBand();
    // Decodes one tile (of plane s, from column x0, span wide) into the
    // band's rows; false when it fails.
    bool loadTile(uint16_t s, uint32_t x0, uint32_t span);
    // The band's failed tiles: its rows fail, their pixels zeros.
    void markLost();

    RowRequest request_;
    KeptColumns columns_;
    KeptBand band_;
    bool separate_;
    uint32_t tileWidth_;
    size_t tileBytes_;
    std::unique_ptr<uint8_t[]> tile_;  // one decoded tile; untouched pages cost nothing
    Lost bandLost_;                    // pixels of the band's failed tiles
    Lost lost_;                        // of the last row read
};

}  // namespace tiffproof
