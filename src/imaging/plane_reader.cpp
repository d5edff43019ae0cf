/*
 * Delivers rows of an image whose samples are stored in separate planes. When band_ reports that
 * row y starts a new band, loadBand decodes every plane's kept rows into the band. It tries a
 * whole-strip decode through WholeStrips first and otherwise reads scanline by scanline through
 * StripScanlines. KeptColumns writes each plane's sample at byte offset s * bytes of every kept
 * pixel, which interleaves the planes in place. band_ then copies the requested row out, and a row
 * that fails in any plane fails entirely.
 */
#include "plane_reader.h"

#include <algorithm>

namespace tiffproof {

PlaneReader::PlaneReader(const RowRequest& request, const StripLayout& layout)
    : request_(request),
      columns_(request.columns, request.pixelBytes()),
      lines_(request.tif, layout, request.samples, request.height),
      whole_(request.tif, layout, request.height, request.rows),
      band_(request, layout.rowsPerStrip),
      plane_(new uint8_t[layout.scanline]) {}

bool PlaneReader::readRow(uint32_t y, uint8_t* out) {
    if (y >= request_.height) return false;
    if (band_.take(y)) loadBand();
    return band_.deliver(y, out, false);
}

uint32_t PlaneReader::failedUntil(uint32_t y) const {
    // The row fails when any plane does: with the rest of that plane's strip.
    uint32_t until = y + 1;
    for (uint16_t s = 0; s < request_.samples; ++s) until = std::max(until, lines_.failedUntil(s, y));
    return until;
}

bool PlaneReader::loadWhole(uint16_t s) {
    const std::vector<uint32_t>& kept = band_.rows();
    if (!whole_.enabled()) return false;
    // Deflate strips (entire) are decoded to their strip's end; other strips stop right after the
    // band's last kept row.
    const uint32_t end = whole_.entire() ? whole_.rowsEnd(kept.front()) : kept.back() + 1;
    if (!whole_.decode(s, kept.front(), end, lines_)) return false;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!band_.ok(i)) continue;
        columns_.keep(whole_.row(kept[i]), 0, request_.width, request_.bytes, s * request_.bytes, band_.row(i));
    }
    return true;
}

void PlaneReader::loadBand() {
    const std::vector<uint32_t>& kept = band_.rows();
    for (uint16_t s = 0; s < request_.samples; ++s) {
        // Each plane is its own strip: libtiff starts it afresh, and its
        // kept rows are then decoded in order.
        if (loadWhole(s)) continue;
        // Each plane's strip begins with no row decoded, so the first sequential read starts from
        // that strip's first row.
        int64_t lastRow = -1;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (!band_.ok(i)) continue;
            if (!lines_.read(s, kept[i], plane_.get(), lastRow)) {
                // Marking the row failed makes the later planes skip it too, so one damaged plane
                // costs the row once.
                band_.fail(i);
                continue;
            }
            columns_.keep(plane_.get(), 0, request_.width, request_.bytes, s * request_.bytes, band_.row(i));
        }
    }
}

}  // namespace tiffproof
