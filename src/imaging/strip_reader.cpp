/*
 * Reads one row of a strip-organised image into the caller's buffer. It first tries whole_, a
 * strip decoded whole, and falls back to scanline reads through lines_. With only some columns
 * kept, a row lands in scanline_ and columns_.keep copies out the kept pixels; with every column,
 * it goes straight to out. Both paths share lastRow_.
 */
#include "strip_reader.h"

#include <algorithm>
#include <cstring>

namespace tiffproof {

StripReader::StripReader(const RowRequest& request, const StripLayout& layout)
    : request_(request),
      columns_(request.columns, request.pixelBytes()),
      rowsPerStrip_(layout.rowsPerStrip),
      lines_(request.tif, layout, 1, request.height),
      whole_(request.tif, layout, request.height, request.rows),
      outputBytes_(request.deliveredBytes()) {
    if (!columns_.all()) {
        scanline_.reset(new uint8_t[layout.scanline]);
    } else {
        // With every column kept, a scanline is read straight into out, so the caller's buffer
        // must hold a whole scanline, not just the delivered bytes.
        outputBytes_ = std::max(outputBytes_, layout.scanline);
    }
}

bool StripReader::readWhole(uint32_t y, uint8_t* out) {
    const auto strip = static_cast<int64_t>(y / rowsPerStrip_);
    if (!whole_.enabled() || strip == whole_.rowByRow()) return false;
    // A strip not yet held is decoded up to rowsEnd(y). On failure, lastRow_ goes back to -1 (none
    // decoded) before the scanline path takes over.
    if (!whole_.holds(strip, y) && !whole_.decode(0, y, whole_.rowsEnd(y), lines_)) {
        lastRow_ = -1;
        return false;
    }
    if (columns_.all()) {
        std::memcpy(out, whole_.row(y), whole_.rowBytes());
    } else {
        columns_.keep(whole_.row(y), 0, request_.width, request_.pixelBytes(), 0, out);
    }
    return true;
}

bool StripReader::readRow(uint32_t y, uint8_t* out) {
    if (y >= request_.height) return false;
    if (readWhole(y, out)) return true;
    if (columns_.all()) return lines_.read(0, y, out, lastRow_);
    if (!lines_.read(0, y, scanline_.get(), lastRow_)) return false;
    columns_.keep(scanline_.get(), 0, request_.width, request_.pixelBytes(), 0, out);
    return true;
}

}  // namespace tiffproof
