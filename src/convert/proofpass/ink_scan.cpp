/*
 * Builds, one preview row at a time, a coverage map per ink and the largest per-pixel ink total
 * under each preview pixel. The constructor sizes one raster per ink and a zeroed grid of totals.
 * prepare sizes a worker's Rows once; begin resets them for each preview row; add takes each
 * source row of the footprint; finish averages and writes row y of every map. The largest totals
 * of a source row are kept in rows.rowLargest, so a boundary row shared by two preview rows is
 * scanned once.
 */
#include "ink_scan.h"

#include <algorithm>
#include <cmath>

#include "../../imaging/interpolation.h"

namespace tiffproof {

namespace {

// index counts samples, not bytes, so 16-bit rows go through loadSample16 and 8-bit rows read the
// byte directly.
uint32_t sampleAt(const uint8_t* px, size_t index, bool wide) { return wide ? loadSample16(px, index) : px[index]; }

}  // namespace

// Plain averages: no K100 share, every sample over every pixel.
InkScan::InkScan(const InkLayout& layout)
    : l_(layout),
      area_(layout.width, layout.height, layout.outWidth, layout.outHeight, layout.samplesPerPixel,
            layout.samplesPerPixel, layout.bitsPerSample, -1) {
    maps_.fullScale = l_.fullScale();
    for (size_t i = 0; i < l_.inks.size(); ++i) maps_.coverage.emplace_back(l_.outWidth, l_.outHeight, 1);
    // Starts at zero so the std::max in add only raises it; one entry per preview pixel,
    // row-major.
    maps_.largestTotal.assign(static_cast<size_t>(l_.outWidth) * l_.outHeight, 0);
}

void InkScan::prepare(Rows& rows) const {
    // Bytes per source pixel, e.g. 4 samples at 16 bits give 8.
    const size_t pixelBytes = static_cast<size_t>(l_.samplesPerPixel) * (l_.bitsPerSample / 8);
    area_.prepare(rows.sums);
    rows.averaged.resize(static_cast<size_t>(l_.outWidth) * pixelBytes);
    rows.blackWeight.resize(l_.outWidth);
    rows.colourWeight.resize(l_.outWidth);
    rows.pixelTotal.resize(l_.width);
    rows.rowLargest.resize(l_.outWidth);
    // -1 matches no row, so the first add after prepare always scans.
    rows.lastRow = -1;
}

void InkScan::begin(Rows& rows) const {
    area_.prepare(rows.acc);
    area_.begin(rows.sums);
}

void InkScan::add(Rows& rows, uint32_t y, uint32_t k, const uint8_t* row,
                  const std::vector<std::pair<size_t, size_t>>& lost) {
    const bool wide = l_.bitsPerSample == 16;
    const uint32_t full = l_.fullScale();
    // Absolute source row, compared with lastRow to spot the boundary row the previous preview row
    // already scanned.
    const uint32_t r = area_.rows().first(y) + k;
    // The row two preview rows share has its largest totals already.
    if (static_cast<int64_t>(r) != rows.lastRow) {
        rows.lastRow = r;
        if (row) {
            for (uint32_t x = 0; x < l_.width; ++x) {
                uint32_t total = 0;
                for (const InkLayout::Ink& ink : l_.inks) {
                    const uint32_t v = sampleAt(row, static_cast<size_t>(x) * l_.samplesPerPixel + ink.sample, wide);
                    // A flipped ink stores 0 as full ink, so full - v is its amount; e.g. an 8-bit
                    // flipped 55 counts as 200.
                    total += ink.flip ? full - v : v;
                }
                rows.pixelTotal[x] = total;
            }
            // Lost pixels are zeros, which a flipped ink reads as full.
            for (const auto& range : lost) {
                // Ranges are half-open source columns [first, second).
                std::fill(rows.pixelTotal.begin() + range.first, rows.pixelTotal.begin() + range.second, 0);
            }
            for (uint32_t x = 0; x < l_.outWidth; ++x) {
                const uint32_t from = area_.columns().first(x);
                // The maximum over source columns first(x) .. first(x) + count(x) - 1, the
                // footprint of preview column x.
                rows.rowLargest[x] = *std::max_element(rows.pixelTotal.begin() + from,
                                                       rows.pixelTotal.begin() + from + area_.columns().count(x));
            }
        } else {
            std::fill(rows.rowLargest.begin(), rows.rowLargest.end(), 0);
        }
    }
    uint32_t* largest = &maps_.largestTotal[static_cast<size_t>(y) * l_.outWidth];
    // Folded on every add, including a repeated boundary row, which std::max leaves unchanged.
    for (uint32_t x = 0; x < l_.outWidth; ++x) largest[x] = std::max(largest[x], rows.rowLargest[x]);
    if (row) {
        area_.addRow(row, area_.rows().weight(y, k), lost, rows.sums);
    } else {
        area_.accumulateMissing(rows.acc, area_.rows().weight(y, k));
    }
}

void InkScan::finish(Rows& rows, uint32_t y) {
    const bool wide = l_.bitsPerSample == 16;
    const uint32_t full = l_.fullScale();
    area_.collapse(rows.sums, rows.acc);
    area_.finish(rows.acc, rows.averaged.data(), rows.blackWeight.data(), rows.colourWeight.data());
    for (size_t i = 0; i < l_.inks.size(); ++i) {
        const InkLayout::Ink& ink = l_.inks[i];
        uint8_t* out = maps_.coverage[i].at(0, y);
        for (uint32_t x = 0; x < l_.outWidth; ++x) {
            // A missing part of the footprint is no ink, whichever way the
            // sample stores it.
            uint32_t v = sampleAt(rows.averaged.data(), static_cast<size_t>(x) * l_.samplesPerPixel + ink.sample, wide);
            if (ink.flip) v = full - v;
            // Scales the average by the colour share of the footprint weight. E.g. 8-bit v = 200
            // with share 0.5 gives q = 100.
            const double share = rows.colourWeight[x] / area_.totalWeight();
            // std::lround of a value that is not negative, inline: it is
            // called once per ink and pixel.
            const double q = v * share * 255.0 / full;
            const auto whole = static_cast<uint32_t>(q);
            // Rounds half up: q = 127.5 gives 127 + 1 = 128.
            out[x] = static_cast<uint8_t>(whole + (q - whole >= 0.5));
        }
    }
}

}  // namespace tiffproof
