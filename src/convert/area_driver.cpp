// The area driver: each preview pixel the average of the device samples
// under its footprint, converted once.
#include "color_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "../common/messages.h"
#include "../imaging/area_resampler.h"
#include "../imaging/interpolation.h"
#include "../imaging/row_reader.h"
#include "ink_scan.h"
#include "plate_passes.h"
#include "row_work.h"
#include "sample_fixup.h"

namespace tiffproof {

// Each preview pixel averages the device samples under its footprint; only
// that average goes through the chain, so a screen or fine pattern shows as
// the tint it prints. Rows are read once, in order, and only one preview
// row of sums is held.
void ColorConverter::convertArea() {
    const AreaResampler area(input->width, input->height, input->outWidth, input->outHeight, input->samplesPerPixel,
                             chain.sourceChannels, input->bitsPerSample, k100Active() ? 3 : -1, settings.k100PureOnly);
    runInBands(
        input->width, input->outWidth,
        [&](RowWork& work, uint32_t y0, uint32_t y1) {
            if (platePasses) {
                areaSetsBand(area, y0, y1, work);
            } else {
                areaBand(area, y0, y1, work);
            }
        },
        [&](uint32_t y0) { return y0 == 0 ? 0 : area.rows().first(y0 - 1) + area.rows().count(y0 - 1); });
    for (const auto& setWriter : plateSetWriters) {
        if (plateSetWriteFailed) throw TiffproofError(setWriter->writeFailure());
        setWriter->complete();
        setWriter->finish();
    }
}

void ColorConverter::addPlateSets(const std::vector<std::vector<uint16_t>>& sets,
                                  std::vector<std::unique_ptr<PreviewWriter>> setWriters) {
    if (settings.resample != Resample::Area || overlay || plates || sets.size() != setWriters.size()) {
        throw std::logic_error("addPlateSets: area resampling of every plate without overlays only");
    }
    // The preview itself prints every ink: the first set, sharing a pass
    // with the sets that can.
    const InkLayout layout = inkLayout();
    std::vector<std::vector<uint16_t>> all(1);
    for (uint16_t i = 0; i < layout.inks.size(); ++i) all[0].push_back(i);
    all.insert(all.end(), sets.begin(), sets.end());
    platePasses =
        std::make_shared<PlatePasses>(planPlatePasses(layout, all, k100Active() ? 3 : -1, settings.k100PureOnly));
    plateSetWriters = std::move(setWriters);
}

// Every plate set from one read: each source row is read and fixed up
// once, then summed once per pass (with the inks that pass leaves out read
// as no ink); per preview row each set takes its pass's sums, its other
// left-out inks' averages zero, and goes through the chain.
void ColorConverter::areaSetsBand(const AreaResampler& area, uint32_t y0, uint32_t y1, RowWork& work) {
    const PlatePasses& plan = *platePasses;
    const size_t passes = plan.passes.size();
    const size_t inPixelBytes = static_cast<size_t>(input->samplesPerPixel) * (input->bitsPerSample / 8);
    const size_t stride = static_cast<size_t>(input->samplesPerPixel) + 2;  // doubles per preview column in the sums
    std::vector<AreaResampler::ColumnSums> columnSums(passes);
    std::vector<AreaResampler::RowAccumulator> acc(passes);
    for (auto& sums : columnSums) area.prepare(sums);
    AreaResampler::RowAccumulator zeroed;
    std::vector<uint8_t> blanked(static_cast<size_t>(input->width) * inPixelBytes);
    std::vector<uint8_t> setRow(previewRowBytes);
    AreaRow row;
    InkScan::Rows inkRows;
    if (inkScan) inkScan->prepare(inkRows);
    int64_t lastRow = -1;
    bool lastRowRead = false;
    for (uint32_t y = y0; y < y1; ++y) {
        for (size_t p = 0; p < passes; ++p) {
            area.prepare(acc[p]);
            area.begin(columnSums[p]);
        }
        if (inkScan) inkScan->begin(inkRows);
        for (uint32_t k = 0; k < area.rows().count(y); ++k) {
            const uint32_t r = area.rows().first(y) + k;
            const uint32_t weight = area.rows().weight(y, k);
            // Neighbouring preview rows share at most their boundary row,
            // which is then still in work.input.
            if (static_cast<int64_t>(r) != lastRow) lastRowRead = readDeviceRow(r, nullptr, work);
            lastRow = r;
            if (inkScan) inkScan->add(inkRows, y, k, lastRowRead ? work.input.get() : nullptr, work.reader->lost());
            for (size_t p = 0; p < passes; ++p) {
                if (!lastRowRead) {
                    area.accumulateMissing(acc[p], weight);
                    continue;
                }
                const uint8_t* device = work.input.get();
                if (plan.passes[p].blanks) {
                    // As readDeviceRow leaves it with these plates: lost
                    // pixels zero even where no ink is full scale.
                    std::memcpy(blanked.data(), device, blanked.size());
                    plan.passes[p].selection.apply(blanked.data(), input->width);
                    for (const auto& lost : work.reader->lost()) {
                        std::memset(&blanked[lost.first * inPixelBytes], 0, (lost.second - lost.first) * inPixelBytes);
                    }
                    device = blanked.data();
                }
                area.addRow(device, weight, work.reader->lost(), columnSums[p]);
            }
        }
        for (size_t p = 0; p < passes; ++p) area.collapse(columnSums[p], acc[p]);
        if (inkScan) inkScan->finish(inkRows, y);
        for (size_t s = 0; s < plan.sets.size(); ++s) {
            const PlatePasses::Set& set = plan.sets[s];
            const AreaResampler::RowAccumulator* sums = &acc[set.pass];
            if (!set.zeroSamples.empty()) {
                // Those samples were no ink in every pixel: whole-number
                // sums of zero.
                zeroed = *sums;
                for (uint32_t x = 0; x < input->outWidth; ++x) {
                    for (uint16_t sample : set.zeroSamples) zeroed.values[x * stride + sample] = 0;
                }
                sums = &zeroed;
            }
            if (s == 0) {
                finishAreaRow(area, *sums, row, work, nullptr, *writer, work.outRow.data());
                emitRow(work, y, work.outRow.data());
                continue;
            }
            finishAreaRow(area, *sums, row, work, nullptr, *plateSetWriters[s - 1], setRow.data());
            emitRow(work, y, setRow.data(), static_cast<uint16_t>(s));
        }
    }
}

void ColorConverter::areaBand(const AreaResampler& area, uint32_t y0, uint32_t y1, RowWork& work) {
    const size_t bytes = input->bitsPerSample / 8;
    AreaResampler::RowSums sums;
    AreaResampler::RowAccumulator acc;
    area.prepare(sums);
    AreaRow row;
    const size_t inPixelBytes = static_cast<size_t>(input->samplesPerPixel) * bytes;

    // Ink flags: per preview column, whether any source pixel of the row
    // just read within the column's footprint is over the limit; ORed over
    // the footprint's rows. Gamut flags come from the averaged colour.
    const bool inkWarning = overlay && settings.inkLimitWarning > 0;
    std::vector<uint8_t> rowInk, previewFlags;
    if (overlay) {
        rowInk.assign(input->outWidth, 0);
        previewFlags.assign(input->outWidth, 0);
    }
    // A wide tiled input: whole rows of one tile row are more than the
    // reader holds at once, and reading row by row would decode each of its
    // tiles again every few rows. The rows ahead are summed a tile column at
    // a time instead, each tile decoded once for as many rows as their sums
    // may take of the reader's band memory.
    TIFF* tif = work.tiff ? work.tiff.get() : inputTiff.get();
    uint32_t tileWidth = 0, tileLength = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    }
    const size_t rowBytes = static_cast<size_t>(input->width) * inPixelBytes;
    const size_t sumsBytes = sums.values.size() * sizeof(double) + input->outWidth;
    const bool byTiles = tileWidth > 0 && tileLength > 0 &&
                         sumsBytes<rowBytes&& static_cast<uint64_t>(tileLength) * rowBytes> RowReader::kBandBytes;
    std::vector<AreaResampler::RowSums> aheadSums;
    std::vector<std::vector<uint8_t>> aheadInk;
    std::vector<std::vector<std::pair<size_t, size_t>>> aheadLost;
    uint32_t aheadFirst = 0;
    std::vector<uint32_t> pieceColumns, pieceRows;
    std::vector<uint8_t> piece;
    auto loadAhead = [&](uint32_t r) {
        const uint32_t tileRowEnd = static_cast<uint32_t>(
            std::min<uint64_t>((r / tileLength + 1) * static_cast<uint64_t>(tileLength), input->height));
        const uint32_t count = static_cast<uint32_t>(
            std::min<size_t>(tileRowEnd - r, std::max<size_t>(1, RowReader::kBandBytes / sumsBytes)));
        aheadFirst = r;
        aheadSums.resize(count);
        for (auto& rowSums : aheadSums) area.prepare(rowSums);
        aheadInk.assign(inkWarning ? count : 0, std::vector<uint8_t>(input->outWidth, 0));
        aheadLost.assign(count, {});
        pieceRows.resize(count);
        for (uint32_t i = 0; i < count; ++i) pieceRows[i] = r + i;
        work.quiet = r < work.ownedFrom;
        for (uint32_t x0 = 0; x0 < input->width; x0 += tileWidth) {
            const uint32_t span = std::min(tileWidth, input->width - x0);
            pieceColumns.resize(span);
            for (uint32_t j = 0; j < span; ++j) pieceColumns[j] = x0 + j;
            RowReader reader(tif, input->width, input->height, input->samplesPerPixel, input->bitsPerSample,
                             &pieceColumns, &pieceRows);
            piece.resize(std::max<size_t>(reader.outputBytes(), span * inPixelBytes));
            for (uint32_t i = 0; i < count; ++i) {
                if (!reader.readRow(r + i, piece.data())) {
                    // One tile column of one row: its tile is damaged.
                    auto& lost = aheadLost[i];
                    if (!lost.empty() && lost.back().second == x0) {
                        lost.back().second = x0 + span;
                    } else {
                        lost.emplace_back(x0, x0 + span);
                    }
                    continue;
                }
                fixup.apply(piece.data(), span);
                if (plates) plates->apply(piece.data(), span);
                if (inkWarning) {
                    std::fill(work.inkFlags.begin(), work.inkFlags.begin() + span, 0);
                    overlay->markInk(piece.data(), span, input->samplesPerPixel, work.inkFlags.data(), work.tally);
                    uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(x0) * input->outWidth / input->width);
                    for (; x < input->outWidth && area.columns().first(x) < x0 + span; ++x) {
                        for (uint32_t k = 0; k < area.columns().count(x); ++k) {
                            const uint32_t c = area.columns().first(x) + k;
                            if (c >= x0 && c < x0 + span) aheadInk[i][x] |= work.inkFlags[c - x0];
                        }
                    }
                }
                area.addSums(piece.data(), x0, span, aheadSums[i]);
            }
        }
        work.quiet = false;
    };
    // Row r from the rows ahead, as readDeviceRow and horizontalSums would
    // give it.
    auto sumsAhead = [&](uint32_t r) {
        if (aheadSums.empty() || r < aheadFirst || r - aheadFirst >= aheadSums.size()) loadAhead(r);
        const size_t i = r - aheadFirst;
        const auto& lost = aheadLost[i];
        const bool owned = r >= work.ownedFrom;
        if (!lost.empty() && owned) reportFailedRow(work, r);
        if (lost.size() == 1 && lost[0].first == 0 && lost[0].second == input->width) return false;
        sums.values.swap(aheadSums[i].values);
        area.loseSources(lost, sums);
        if (inkWarning) rowInk.swap(aheadInk[i]);
        if (owned) {
            ++work.rows;
            work.pixels += input->width;
        }
        return true;
    };
    // Whole rows are summed column by column first (the shared boundary
    // row stays in work.input for the next preview row).
    AreaResampler::ColumnSums columnSums;
    if (!byTiles) area.prepare(columnSums);
    int64_t lastRow = -1;
    bool lastRowRead = false;
    for (uint32_t y = y0; y < y1; ++y) {
        area.prepare(acc);
        if (!byTiles) area.begin(columnSums);
        if (overlay) std::fill(previewFlags.begin(), previewFlags.end(), 0);
        const uint32_t first = area.rows().first(y), n = area.rows().count(y);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t r = first + k;
            // Neighbouring preview rows share at most their boundary row,
            // which is then still in sums.
            if (static_cast<int64_t>(r) != lastRow && byTiles) {
                lastRowRead = sumsAhead(r);
                if (inkWarning && !lastRowRead) std::fill(rowInk.begin(), rowInk.end(), 0);
                lastRow = r;
            } else if (static_cast<int64_t>(r) != lastRow) {
                lastRowRead = readDeviceRow(r, nullptr, work);
                if (inkWarning) {
                    for (uint32_t x = 0; x < input->outWidth; ++x) {
                        uint8_t f = 0;
                        const uint32_t from = area.columns().first(x), cols = area.columns().count(x);
                        for (uint32_t col = 0; lastRowRead && col < cols; ++col) f |= work.inkFlags[from + col];
                        rowInk[x] = f;
                    }
                }
                lastRow = r;
            }
            if (inkWarning) {
                for (uint32_t x = 0; x < input->outWidth; ++x) previewFlags[x] |= rowInk[x];
            }
            if (!lastRowRead) {
                area.accumulateMissing(acc, area.rows().weight(y, k));
            } else if (byTiles) {
                area.accumulate(acc, sums, area.rows().weight(y, k));
            } else {
                area.addRow(work.input.get(), area.rows().weight(y, k), work.reader->lost(), columnSums);
            }
        }
        if (!byTiles) area.collapse(columnSums, acc);
        finishAreaRow(area, acc, row, work, overlay ? previewFlags.data() : nullptr, *writer, work.outRow.data());
        emitRow(work, y, work.outRow.data());
    }
}

void ColorConverter::finishAreaRow(const AreaResampler& area, const AreaResampler::RowAccumulator& acc, AreaRow& row,
                                   RowWork& work, uint8_t* previewFlags, const PreviewWriter& to, uint8_t* out) {
    const size_t bytes = input->bitsPerSample / 8;
    const bool k100On = k100Active();
    const double total = area.totalWeight();
    const size_t inPixelBytes = static_cast<size_t>(input->samplesPerPixel) * bytes;
    const size_t srcPixelBytes = static_cast<size_t>(chain.sourceChannels) * bytes;
    const size_t extraBytes = static_cast<size_t>(extras->count) * bytes;
    row.averaged.resize(static_cast<size_t>(input->outWidth) * inPixelBytes);
    row.blackWeight.resize(input->outWidth);
    row.colourWeight.resize(input->outWidth);
    const double* blackWeight = row.blackWeight.data();
    const double* colourWeight = row.colourWeight.data();
    uint8_t* averaged = row.averaged.data();
    area.finish(acc, averaged, row.blackWeight.data(), row.colourWeight.data());
    if (extras->associatedAlpha >= 0) {
        divideByAlpha(averaged, input->outWidth, input->samplesPerPixel,
                      chain.sourceChannels + static_cast<size_t>(extras->associatedAlpha), chain.sourceChannels,
                      input->bitsPerSample == 16);
    }
    const uint8_t* colour = convertColours(averaged, input->outWidth, work);

    // The colour stands for its share of the footprint, pure black for
    // the full-black share, and unreadable rows for zero.
    for (uint32_t x = 0; x < input->outWidth; ++x) {
        const size_t slot = static_cast<size_t>(x) * outSamplesPerPixel;
        const bool mixed = blackWeight[x] > 0 || colourWeight[x] < total;
        for (size_t c = 0; c < chain.finalChannels; ++c) {
            const size_t at = static_cast<size_t>(x) * chain.finalChannels + c;
            uint32_t v = bytes == 1 ? colour[at] : loadSample16(colour, at);
            if (mixed) {
                const double black = k100On ? blackWeight[x] * k100.pureBlack(c) : 0.0;
                v = static_cast<uint32_t>(std::lround((black + colourWeight[x] * v) / total));
            }
            if (bytes == 1) {
                out[slot + c] = static_cast<uint8_t>(v);
            } else {
                storeSample16(out, slot + c, static_cast<uint16_t>(v));
            }
        }
        std::memcpy(&out[(slot + chain.finalChannels) * bytes], &averaged[x * inPixelBytes + srcPixelBytes],
                    extraBytes);
    }
    if (previewFlags) {
        if (gamutPress) {
            for (uint32_t x = 0; x < input->outWidth; ++x) {
                if (work.gamutFlags[x]) previewFlags[x] |= WarningOverlay::Gamut;
            }
        }
        overlay->paint(out, previewFlags, input->outWidth, outSamplesPerPixel, work.tally);
    }
    // A TIFF that declares associated alpha holds premultiplied colour.
    if (extras->associatedAlpha >= 0 && !to.straightAlpha()) {
        multiplyByAlpha(out, input->outWidth, outSamplesPerPixel,
                        chain.finalChannels + static_cast<size_t>(extras->associatedAlpha), chain.finalChannels,
                        input->bitsPerSample == 16);
    }
}

}  // namespace tiffproof
