#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../common/handles.h"
#include "sample_widening.h"

namespace tiffproof {

// Hands out input rows as interleaved samples whatever the file's layout:
// strips or tiles, samples contiguous or in separate planes, JPEG YCbCr
// delivered as RGB, palette images as 8-bit RGB and gray of 1, 2 or 4 bits
// as 8-bit gray (SampleWidening: samples and bits are then the widened
// ones). Rows are best asked for in increasing order; a row
// nobody asks for is skipped as cheaply as the layout allows.
//
// Memory follows what is read, not what the file claims: given the columns
// the caller reads, only those are kept of each decoded tile or plane row,
// so a tiled or planar input costs the preview's width, not its own. A tile
// larger than kMaxTileBytes decoded is refused. Every plane is read through
// the one handle.
class RowReader {
public:
    static constexpr uint64_t kMaxTileBytes = 256ull << 20;
    // What a band of kept rows may take before it is loaded in parts.
    static constexpr size_t kBandBytes = 16u << 20;
    // The largest compressed strip decoded whole (larger ones row by row):
    // every worker holds one, so it is kept well below a band.
    static constexpr size_t kStripBytes = 4u << 20;

    // columns: the sorted, distinct columns the caller reads; rows then hold
    // just those pixels, in that order. nullptr: every column. rows: the
    // sorted rows that will be asked for, so that a band keeps only those
    // (others still read, at the cost of decoding their band again);
    // nullptr: every row may be. Both lists must outlive the reader.
    // Throws TiffproofError for a tile above kMaxTileBytes.
    RowReader(TIFF* tif, uint32_t width, uint32_t height, uint16_t samples, uint16_t bitsPerSample,
              const std::vector<uint32_t>* columns = nullptr, const std::vector<uint32_t>* rows = nullptr);

    // Reads row y into out (at least outputBytes() bytes); false when it fails.
    bool readRow(uint32_t y, uint8_t* out);
    // After readRow: the delivered pixels [first, second) it could not read,
    // ascending. Empty after a full read, and after a failed one that
    // delivered nothing; otherwise the row failed only there (those pixels
    // are zeros in out) and its other pixels were delivered.
    const std::vector<std::pair<size_t, size_t>>& lost() const { return lost_; }
    // Tiles decoded by every reader so far, for checking that none is
    // decoded more often than the reading needs.
    static uint64_t tilesDecoded();
    // Bytes readRow may write: the row's pixels, or for every column at
    // least libtiff's scanline (JPEG YCbCr delivered as RGB can be wider).
    size_t outputBytes() const { return outputBytes_; }

    // Makes libtiff decode JPEG-compressed YCbCr data to RGB; call right
    // after opening, before any size is computed.
    static void deliverRgb(TIFF* tif);

private:
    // widen false: the samples as the file stores them.
    RowReader(TIFF* tif, uint32_t width, uint32_t height, uint16_t samples, uint16_t bitsPerSample,
              const std::vector<uint32_t>* columns, const std::vector<uint32_t>* rows, bool widen);
    void setUp();
    bool readWidenedRow(uint32_t y, uint8_t* out);

    // Reads row y of one plane, decoding the rows before it in its strip
    // when the codec cannot seek.
    bool readStripRow(uint16_t plane, uint32_t y, uint8_t* out, int64_t& lastRow);
    // Compressed strips up to kStripBytes are decoded whole, as far as
    // the rows still to be asked for reach (end: one past the last of them):
    // one codec call instead of one a row. False when that fails; the strip
    // is then read row by row after all, which delivers the rows before the
    // damage and says what failed as it always did.
    bool decodeStrip(uint16_t plane, uint32_t y, uint32_t end);
    // Where decoding y's strip stops: one past the last of its rows that will
    // be asked for (at least y + 1), or its end for entire strips.
    uint32_t stripRowsEnd(uint32_t y) const;
    bool readContiguousRow(uint32_t y, uint8_t* out);
    // Copies the kept columns of one decoded row (perPixel bytes a pixel,
    // first column x0, span pixels wide) into a band row at byte offset at.
    void keepColumns(const uint8_t* from, uint32_t x0, uint32_t span, size_t perPixel, size_t at, uint8_t* to) const;
    // The band (tile row, or strip of separate planes) holding y, with the
    // rows to keep from it; decodes it.
    void loadBand(uint32_t y);
    void loadTileBand(uint32_t y0);
    void loadPlaneBand();

    TIFF* tif_;
    uint32_t width_, height_;
    uint16_t samples_;
    size_t bytes_;
    const std::vector<uint32_t>* columns_;
    const std::vector<uint32_t>* rows_;
    size_t count_;           // pixels per delivered row
    size_t pixelBytes_;      // samples x bytes
    size_t deliveredBytes_;  // count_ x pixelBytes_
    size_t outputBytes_;
    bool planar_;
    bool tiled_;
    std::vector<uint8_t> scanline_;  // contiguous strips, compact: one whole decoded row
    std::vector<uint8_t> skipped_;   // rows decoded only to reach the next one
    bool sequential_ = false;        // compressed strips: rows must be decoded in order
    uint32_t rowsPerStrip_ = 0;
    int64_t lastRow_ = -1;                  // contiguous strips: last row decoded, -1 for none
    bool wholeStrips_ = false;              // compressed strips decoded whole (decodeStrip)
    bool entireStrips_ = false;             // and to their last row, whatever rows are asked for
    size_t stripRowBytes_ = 0;              // one decoded row of one plane's strip
    std::vector<uint8_t> strip_;            // the decoded rows of one strip
    int64_t heldStrip_ = -1;                // the strip in strip_, -1 for none
    uint32_t heldFirst_ = 0, heldEnd_ = 0;  // its rows [first, end)
    int64_t rowByRowStrip_ = -1;            // a strip that failed whole: read row by row

    // Bands: tiles or separate planes, decoded a band at a time.
    uint32_t bandHeight_ = 0;  // tile length, or rows per strip
    uint32_t tileWidth_ = 0;
    size_t maxBandRows_ = 1;  // kept rows per load, bounding the band's memory
    int64_t band_ = -1;
    std::vector<uint32_t> kept_;       // the band's rows held, ascending
    std::vector<char> rowOk_;          // per kept row
    std::vector<uint8_t> bandData_;    // per kept row: deliveredBytes_
    std::unique_ptr<uint8_t[]> tile_;  // one decoded tile; untouched pages cost nothing
    size_t tileBytes_ = 0;
    std::vector<uint8_t> plane_;                       // one row of one plane
    std::vector<std::pair<size_t, size_t>> bandLost_;  // pixels of the band's failed tiles
    std::vector<std::pair<size_t, size_t>> lost_;      // of the last row read

    // Widened inputs: the stored values come from a reader of their own.
    std::optional<SampleWidening> widening_;
    std::unique_ptr<RowReader> stored_;
    std::vector<uint8_t> storedRow_;
    std::vector<uint8_t> widened_;  // packed values: the whole row widened, before the columns are kept
};

}  // namespace tiffproof
