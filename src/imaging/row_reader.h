#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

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
//
// Each layout has a reader of its own; open looks at the file once and
// picks it.
class RowReader {
public:
    static constexpr uint64_t kMaxTileBytes = 256ull << 20;
    // What a band of kept rows may take before it is loaded in parts.
    static constexpr size_t kBandBytes = 16u << 20;
    // The largest compressed strip decoded whole (larger ones row by row):
    // every worker holds one, so it is kept well below a band.
    static constexpr size_t kStripBytes = 4u << 20;

    using Lost = std::vector<std::pair<size_t, size_t>>;

    // columns: the sorted, distinct columns the caller reads; rows then hold
    // just those pixels, in that order. nullptr: every column. rows: the
    // sorted rows that will be asked for, so that a band keeps only those
    // (others still read, at the cost of decoding their band again);
    // nullptr: every row may be. Both lists must outlive the reader.
    // Throws TiffproofError for a tile above kMaxTileBytes, and for samples
    // that cannot be widened.
    static std::unique_ptr<RowReader> open(TIFF* tif, uint32_t width, uint32_t height, uint16_t samples,
                                           uint16_t bitsPerSample, const std::vector<uint32_t>* columns = nullptr,
                                           const std::vector<uint32_t>* rows = nullptr);

    // A 1-bit single-channel file's rows as stored: packed, high bit first,
    // each row TIFFScanlineSize bytes (FillOrder already turned around).
    static std::unique_ptr<RowReader> openPacked(TIFF* tif, uint32_t height);

    RowReader() = default;
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;
    virtual ~RowReader() = default;

    // Reads row y into out (at least outputBytes() bytes); false when it fails.
    virtual bool readRow(uint32_t y, uint8_t* out) = 0;
    // After readRow: the delivered pixels [first, second) it could not read,
    // ascending. Empty after a full read, and after a failed one that
    // delivered nothing; otherwise the row failed only there (those pixels
    // are zeros in out) and its other pixels were delivered.
    virtual const Lost& lost() const = 0;
    // Bytes readRow may write: the row's pixels, or for every column at
    // least libtiff's scanline (JPEG YCbCr delivered as RGB can be wider).
    virtual size_t outputBytes() const = 0;
    // After readRow(y) failed delivering nothing: the end of the rows from y
    // that fail the same way without being tried again (the rest of a
    // damaged strip, a tile row whose tiles failed), at least y + 1. Asking
    // for them is cheap, and says nothing new.
    virtual uint32_t failedUntil(uint32_t y) const { return y + 1; }

    // Tiles decoded by every reader so far, for checking that none is
    // decoded more often than the reading needs.
    static uint64_t tilesDecoded();
    // Makes libtiff decode JPEG-compressed YCbCr data to RGB; call right
    // after opening, before any size is computed.
    static void deliverRgb(TIFF* tif);
};

}  // namespace tiffproof
