#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tiffproof {

// How the file's strips are to be decoded, as the reader's factory found it.
struct StripLayout {
    uint32_t rowsPerStrip;  // at least 1, at most the height
    // Compressed strips of several rows: libtiff cannot seek to a row, the
    // rows before it in its strip have to be decoded first.
    bool sequential;
    bool whole;       // compressed strips decoded whole (WholeStrips)
    bool entire;      // and to their last row, whatever rows are asked for
    size_t rowBytes;  // one decoded row of one plane's strip: libtiff's scanline
    size_t scanline;  // a buffer for one such row, at least the row's pixels
};

// Strips read a scanline at a time.
//
// A row that fails to decode fails the rows after it in its strip too (a
// codec cannot go on past damage, and uncompressed rows end where the data
// does): they are not tried again, each with a message of its own.
class StripScanlines {
public:
    // planes: the strips' planes (1 for samples together).
    StripScanlines(TIFF* tif, const StripLayout& layout, uint16_t planes, uint32_t height);

    // Reads row y of one plane, decoding the rows before it in its strip
    // when the codec cannot seek; lastRow: the plane's last row decoded, -1
    // for none, kept up to date.
    bool read(uint16_t plane, uint32_t y, uint8_t* out, int64_t& lastRow);
    // Starts the strip holding row first afresh: libtiff would go on
    // decoding a scanline of it where a whole-strip decoding stopped, and one
    // scanline read moves its row past the strip's first, so the next read
    // of that row restarts the strip.
    void restart(uint16_t plane, uint32_t first);
    // After read failed for row y of plane: the end of the rows from y that
    // fail with it, untried (the end of its strip); y + 1 when none is known.
    uint32_t failedUntil(uint16_t plane, uint32_t y) const;
    // A whole strip decoded (WholeStrips): libtiff holds it now.
    void filled(uint32_t strip) {
        loaded_ = strip;
        clobbered_ = false;
    }
    // A read failed: libtiff may have cleared the strip it holds.
    void damaged() { clobbered_ = true; }

private:
    bool failAt(uint16_t plane, uint32_t from, int64_t& lastRow);
    // libtiff keeps the strip it read last as its current one; a failed read
    // of another clears that strip's data but leaves it named current, so a
    // later read of its rows would deliver zeros as read (whether that happens
    // depends on which rows the handle read before: on the thread count).
    // That strip is read afresh first.
    bool refillIfCleared(uint32_t strip, int64_t& lastRow);

    TIFF* tif_;
    uint32_t rowsPerStrip_, height_;
    bool sequential_;
    std::unique_ptr<uint8_t[]> skipped_;  // rows decoded only to reach the next one
    // Per plane: the strip that failed last (-1: none) and its first failed row.
    std::vector<int64_t> failedStrip_;
    std::vector<uint32_t> failedFrom_;
    int64_t loaded_ = -1;  // the strip libtiff holds, as far as is known
    bool clobbered_ = false;
};

// Compressed strips up to RowReader::kStripBytes decoded whole, as far as
// the rows still to be asked for reach: one codec call instead of one a row.
class WholeStrips {
public:
    // rows: the sorted rows that will be asked for, nullptr for all.
    WholeStrips(TIFF* tif, const StripLayout& layout, uint32_t height, const std::vector<uint32_t>* rows);

    bool enabled() const { return layout_.whole; }
    bool entire() const { return layout_.entire; }
    // Where decoding y's strip stops: one past the last of its rows that will
    // be asked for (at least y + 1), or its end for entire strips.
    uint32_t rowsEnd(uint32_t y) const;
    // Decodes y's strip of one plane up to row end. False when that fails;
    // the strip is then to be read row by row after all (rowByRow), which
    // delivers the rows before the damage and says what failed as it always
    // did.
    bool decode(uint16_t plane, uint32_t y, uint32_t end, StripScanlines& lines);
    // Whether row y of strip (of the first plane) is held.
    bool holds(int64_t strip, uint32_t y) const { return strip == held_ && y >= first_ && y < end_; }
    const uint8_t* row(uint32_t y) const { return &data_[(y - first_) * layout_.rowBytes]; }
    int64_t rowByRow() const { return rowByRow_; }
    size_t rowBytes() const { return layout_.rowBytes; }

private:
    TIFF* tif_;
    StripLayout layout_;
    uint32_t height_;
    const std::vector<uint32_t>* wanted_;
    std::vector<uint8_t> data_;     // the decoded rows of one strip
    int64_t held_ = -1;             // the strip in data_, -1 for none
    uint32_t first_ = 0, end_ = 0;  // its rows [first, end)
    int64_t rowByRow_ = -1;         // a strip that failed whole: read row by row
};

}  // namespace tiffproof
