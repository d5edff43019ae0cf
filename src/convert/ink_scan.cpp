/*
 * Builds, from one pass over the input TIFF, per-ink mean coverage maps and a largest-total-ink
 * map at preview size. For each preview row, the AreaResampler's row ranges name the source rows.
 * Each source row is read once, fixed up, and has its lost spans zeroed. It then yields per-pixel
 * ink totals, whose maxima over each preview column's range feed largestTotal, and is added to the
 * column sums. Once a preview row's sources are done, the sums are collapsed and finished into
 * averaged samples. From these, each ink's coverage is scaled to 0..255.
 */
#include "ink_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "../common/error.h"
#include "../common/handles.h"
#include "../imaging/area_resampler.h"
#include "../imaging/interpolation.h"
#include "../imaging/row_reader.h"

namespace tiffproof {

namespace {

// index counts samples, not bytes; 16-bit samples go through loadSample16.
uint32_t sampleAt(const uint8_t* px, size_t index, bool wide) { return wide ? loadSample16(px, index) : px[index]; }

}  // namespace

InkMaps scanInks(const InkLayout& l) {
    TiffPtr tif(TIFFOpen(l.inputPath.c_str(), "rm"));
    if (!tif) throw TiffproofError("无法打开输入 TIFF: " + l.inputPath);
    RowReader::deliverRgb(tif.get());
    RowReader reader(tif.get(), l.width, l.height, l.samplesPerPixel, l.bitsPerSample, nullptr, nullptr);
    const bool wide = l.bitsPerSample == 16;
    const size_t bytes = wide ? 2 : 1;
    const size_t pixelBytes = static_cast<size_t>(l.samplesPerPixel) * bytes;
    const uint32_t full = l.fullScale();
    // Plain averages: no K100 share, every sample over every pixel.
    const AreaResampler area(l.width, l.height, l.outWidth, l.outHeight, l.samplesPerPixel, l.samplesPerPixel,
                             l.bitsPerSample, -1);

    InkMaps maps;
    maps.fullScale = full;
    for (size_t i = 0; i < l.inks.size(); ++i) maps.coverage.emplace_back(l.outWidth, l.outHeight, 1);
    maps.largestTotal.assign(static_cast<size_t>(l.outWidth) * l.outHeight, 0);

    // The buffer is the larger of what the reader writes and one full row of samples, as the loops
    // below index up to width * pixelBytes.
    std::unique_ptr<uint8_t[]> input(new uint8_t[std::max(reader.outputBytes(), l.width * pixelBytes)]);
    // Whole rows summed column by column; the row two preview rows share
    // stays in input for the second.
    AreaResampler::ColumnSums sums;
    AreaResampler::RowAccumulator acc;
    area.prepare(sums);
    std::vector<uint8_t> averaged(static_cast<size_t>(l.outWidth) * pixelBytes);
    std::vector<double> blackWeight(l.outWidth), colourWeight(l.outWidth);
    std::vector<uint32_t> pixelTotal(l.width), rowLargest(l.outWidth);
    // Starting at -1 forces the first row to be read. A source row shared by two preview rows then
    // reuses input, rowLargest and lastRead.
    int64_t lastRow = -1;
    bool lastRead = false;
    for (uint32_t y = 0; y < l.outHeight; ++y) {
        area.prepare(acc);
        area.begin(sums);
        uint32_t* largest = &maps.largestTotal[static_cast<size_t>(y) * l.outWidth];
        for (uint32_t k = 0; k < area.rows().count(y); ++k) {
            const uint32_t r = area.rows().first(y) + k;
            if (static_cast<int64_t>(r) != lastRow) {
                lastRow = r;
                uint8_t* px = input.get();
                // A row whose readRow fails but that reports lost spans is still used, with those
                // spans treated as missing. Only a row with neither is treated as wholly missing.
                lastRead = reader.readRow(r, px) || !reader.lost().empty();
                if (lastRead) {
                    l.fixup.apply(px, l.width);
                    for (const auto& lost : reader.lost()) {
                        // Lost spans are [first, second) pixel ranges.
                        std::memset(px + lost.first * pixelBytes, 0, (lost.second - lost.first) * pixelBytes);
                    }
                    for (uint32_t x = 0; x < l.width; ++x) {
                        uint32_t total = 0;
                        for (const InkLayout::Ink& ink : l.inks) {
                            const uint32_t v =
                                sampleAt(px, static_cast<size_t>(x) * l.samplesPerPixel + ink.sample, wide);
                            total += ink.flip ? full - v : v;
                        }
                        pixelTotal[x] = total;
                    }
                    // Totals of lost pixels are forced to 0 after summing, because a flipped ink
                    // would turn the zeroed samples into full coverage.
                    for (const auto& lost : reader.lost()) {
                        std::fill(pixelTotal.begin() + lost.first, pixelTotal.begin() + lost.second, 0);
                    }
                    for (uint32_t x = 0; x < l.outWidth; ++x) {
                        const uint32_t from = area.columns().first(x);
                        // Each preview column takes the largest total over its count(x) source
                        // columns starting at first(x).
                        rowLargest[x] = *std::max_element(pixelTotal.begin() + from,
                                                          pixelTotal.begin() + from + area.columns().count(x));
                    }
                } else {
                    std::fill(rowLargest.begin(), rowLargest.end(), 0);
                }
            }
            // The maximum runs over all source rows of the footprint, starting from the 0 that
            // largestTotal was filled with.
            for (uint32_t x = 0; x < l.outWidth; ++x) largest[x] = std::max(largest[x], rowLargest[x]);
            if (lastRead) {
                // A read row adds its samples into sums with this weight; an unreadable row only
                // adds its weight as missing.
                area.addRow(input.get(), area.rows().weight(y, k), reader.lost(), sums);
            } else {
                area.accumulateMissing(acc, area.rows().weight(y, k));
            }
        }
        area.collapse(sums, acc);
        area.finish(acc, averaged.data(), blackWeight.data(), colourWeight.data());
        for (size_t i = 0; i < l.inks.size(); ++i) {
            const InkLayout::Ink& ink = l.inks[i];
            uint8_t* out = maps.coverage[i].at(0, y);
            for (uint32_t x = 0; x < l.outWidth; ++x) {
                // A missing part of the footprint is no ink, whichever way the
                // sample stores it.
                uint32_t v = sampleAt(averaged.data(), static_cast<size_t>(x) * l.samplesPerPixel + ink.sample, wide);
                if (ink.flip) v = full - v;
                // With v = full and share = 0.5, the output is lround(127.5) = 128.
                const double share = colourWeight[x] / area.totalWeight();
                out[x] = static_cast<uint8_t>(std::lround(v * share * 255.0 / full));
            }
        }
    }
    return maps;
}

}  // namespace tiffproof
