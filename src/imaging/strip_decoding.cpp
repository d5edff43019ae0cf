/*
 * StripScanlines reads rows one scanline at a time. For each plane it records the strip that
 * failed and its first failed row, so that the rest of that strip is not tried again. Because the
 * TIFF handle is shared, it also tracks which strip libtiff holds and whether that buffer may have
 * been cleared. WholeStrips decodes a strip's rows into data_ with one call. When that call fails,
 * it marks the strip damaged and restarts it, so the rows are then read scanline by scanline from
 * the strip's first row. Every successful decode goes through filled so that loaded_ stays
 * accurate.
 */
#include "strip_decoding.h"

#include <algorithm>

#include "../common/tiff_messages.h"

namespace tiffproof {

StripScanlines::StripScanlines(TIFF* tif, const StripLayout& layout, uint16_t planes, uint32_t height)
    : tif_(tif),
      rowsPerStrip_(layout.rowsPerStrip),
      height_(height),
      sequential_(layout.sequential),
      failedStrip_(planes, -1),
      failedFrom_(planes, 0) {
    // Left uninitialised: a declared row whose data is missing costs no
    // memory until it is decoded.
    if (sequential_) skipped_.reset(new uint8_t[layout.scanline]);
}

bool StripScanlines::failAt(uint16_t plane, uint32_t from, int64_t& lastRow) {
    // Every row of this strip from from on now fails untried; lastRow -1 makes the next read start
    // the strip afresh.
    failedStrip_[plane] = from / rowsPerStrip_;
    failedFrom_[plane] = from;
    clobbered_ = true;
    lastRow = -1;
    return false;
}

bool StripScanlines::refillIfCleared(uint32_t strip, int64_t& lastRow) {
    if (static_cast<int64_t>(strip) != loaded_) {
        lastRow = -1;  // libtiff starts that strip afresh
        return true;
    }
    // The strip libtiff holds is still intact, so nothing needs reading again.
    if (!clobbered_) return true;
    // Decoding none of it reads the strip afresh and starts its decoding
    // at its first row, whatever the codec.
    uint8_t none = 0;
    lastRow = -1;
    // A zero-byte read reloads the strip without copying any data.
    if (TIFFReadEncodedStrip(tif_, strip, &none, 0) < 0) return false;
    filled(strip);
    return true;
}

bool StripScanlines::read(uint16_t plane, uint32_t y, uint8_t* out, int64_t& lastRow) {
    const uint32_t stripStart = y - y % rowsPerStrip_;
    // A row at or after the recorded failure in the same strip fails at once.
    if (failedStrip_[plane] == y / rowsPerStrip_ && y >= failedFrom_[plane]) {
        lastRow = -1;
        return false;
    }
    const uint32_t strip = TIFFComputeStrip(tif_, y, plane);
    if (!refillIfCleared(strip, lastRow)) return failAt(plane, stripStart, lastRow);
    if (sequential_) {
        // rowsPerStrip 16, y 20: if lastRow is 17, rows 18 and 19 are decoded into skipped_; if
        // lastRow is -1 or 25, decoding restarts at row 16.
        int64_t next = lastRow >= static_cast<int64_t>(stripStart) && lastRow < static_cast<int64_t>(y)
                           ? lastRow + 1
                           : static_cast<int64_t>(stripStart);
        for (; next < static_cast<int64_t>(y); ++next) {
            if (TIFFReadScanline(tif_, skipped_.get(), static_cast<uint32_t>(next), plane) < 0) {
                return failAt(plane, static_cast<uint32_t>(next), lastRow);
            }
            filled(strip);
        }
    }
    if (TIFFReadScanline(tif_, out, y, plane) < 0) return failAt(plane, y, lastRow);
    filled(strip);
    lastRow = y;
    return true;
}

void StripScanlines::restart(uint16_t plane, uint32_t first) {
    if (TIFFReadScanline(tif_, skipped_.get(), first, plane) < 0) {
        clobbered_ = true;
    } else {
        filled(TIFFComputeStrip(tif_, first, plane));
    }
}

uint32_t StripScanlines::failedUntil(uint16_t plane, uint32_t y) const {
    if (failedStrip_[plane] != y / rowsPerStrip_ || y < failedFrom_[plane]) return y + 1;
    // rowsPerStrip 16, height 40, y 35: the strip would end at 48 but is clipped to 40.
    const uint64_t end = (static_cast<uint64_t>(y / rowsPerStrip_) + 1) * rowsPerStrip_;
    return static_cast<uint32_t>(std::min<uint64_t>(end, height_));
}

WholeStrips::WholeStrips(TIFF* tif, const StripLayout& layout, uint32_t height, const std::vector<uint32_t>* rows)
    : tif_(tif), layout_(layout), height_(height), wanted_(rows) {}

uint32_t WholeStrips::rowsEnd(uint32_t y) const {
    const uint32_t first = y - y % layout_.rowsPerStrip;
    const auto end =
        static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(first) + layout_.rowsPerStrip, height_));
    if (!wanted_ || layout_.entire) return end;
    const auto after = std::lower_bound(wanted_->begin(), wanted_->end(), end);
    // rowsPerStrip 10, wanted {3,7,12}, y 3: end is 10, the last wanted row below it is 7, so
    // decoding stops at 8; for y 7 the result is y + 1, also 8.
    return after != wanted_->begin() && *(after - 1) > y ? *(after - 1) + 1 : y + 1;
}

bool WholeStrips::decode(uint16_t plane, uint32_t y, uint32_t end, StripScanlines& lines) {
    const uint32_t first = y - y % layout_.rowsPerStrip;
    const tstrip_t strip = TIFFComputeStrip(tif_, y, plane);
    held_ = -1;
    const size_t size = static_cast<size_t>(end - first) * layout_.rowBytes;
    if (data_.size() < size) data_.resize(size);
    {
        const MutedTiffMessages muted;
        // Only a full-size result counts; a short decode is treated as damage.
        if (TIFFReadEncodedStrip(tif_, strip, data_.data(), static_cast<tmsize_t>(size)) ==
            static_cast<tmsize_t>(size)) {
            lines.filled(strip);
            held_ = strip;
            first_ = first;
            end_ = end;
            return true;
        }
        lines.damaged();
        // libtiff would otherwise resume mid-strip, so the strip is restarted at its first row.
        lines.restart(plane, first);
    }
    rowByRow_ = strip;
    return false;
}

}  // namespace tiffproof
