// The area driver: each preview pixel the average of the device samples
// under its footprint, converted once.
#include "color_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "../../common/messages.h"
#include "../../imaging/area_resampler.h"
#include "../../imaging/interpolation.h"
#include "../../imaging/row_reader.h"
#include "area_band.h"
#include "row_work.h"
#include "../stages/sample_fixup.h"

namespace tiffproof {

// Each preview pixel averages the device samples under its footprint; only
// that average goes through the chain, so a screen or fine pattern shows as
// the tint it prints. Rows are read once, in order, and only one preview
// row of sums is held.
void ColorConverter::convertArea() {
    const AreaResampler area(input->width, input->height, input->outWidth, input->outHeight, input->samplesPerPixel,
                             chain->sourceChannels, input->bitsPerSample, k100Active() ? 3 : -1, settings.k100PureOnly);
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

void ColorConverter::areaBand(const AreaResampler& area, uint32_t y0, uint32_t y1, RowWork& work) {
    AreaBand band;
    startAreaBand(area, work, band);
    for (uint32_t y = y0; y < y1; ++y) {
        area.prepare(band.acc);
        if (!band.byTiles) area.begin(band.columnSums);
        if (overlay) std::fill(band.previewFlags.begin(), band.previewFlags.end(), 0);
        for (uint32_t k = 0; k < area.rows().count(y); ++k) addAreaSource(area, y, k, work, band);
        if (!band.byTiles) area.collapse(band.columnSums, band.acc);
        finishAreaRow(area, band.acc, band.row, work, overlay ? band.previewFlags.data() : nullptr, *writer,
                      work.outRow.data());
        emitRow(work, y, work.outRow.data());
    }
}

void ColorConverter::startAreaBand(const AreaResampler& area, RowWork& work, AreaBand& band) const {
    area.prepare(band.sums);
    band.inkWarning = overlay && settings.inkLimitWarning > 0;
    if (overlay) {
        band.rowInk.assign(input->outWidth, 0);
        band.previewFlags.assign(input->outWidth, 0);
    }
    const size_t rowBytes = static_cast<size_t>(input->width) * input->samplesPerPixel * (input->bitsPerSample / 8);
    const size_t sumsBytes = band.sums.values.size() * sizeof(double) + input->outWidth;
    band.byTiles = readsByTiles(work.tiff ? work.tiff.get() : inputTiff.get(), rowBytes, sumsBytes, band.tiles);
    // Whole rows are summed column by column first.
    if (!band.byTiles) area.prepare(band.columnSums);
}

// Source row k of preview row y into the band's sums; read first unless it
// is the boundary row the preview row before read last.
void ColorConverter::addAreaSource(const AreaResampler& area, uint32_t y, uint32_t k, RowWork& work, AreaBand& band) {
    const uint32_t r = area.rows().first(y) + k;
    if (static_cast<int64_t>(r) != band.lastRow) {
        band.lastRowRead = band.byTiles ? takeTileRow(area, r, work, band) : readAreaRow(area, r, work, band);
        band.lastRow = r;
    }
    if (band.inkWarning) {
        for (uint32_t x = 0; x < input->outWidth; ++x) band.previewFlags[x] |= band.rowInk[x];
    }
    if (!band.lastRowRead) {
        area.accumulateMissing(band.acc, area.rows().weight(y, k));
    } else if (band.byTiles) {
        area.accumulate(band.acc, band.sums, area.rows().weight(y, k));
    } else {
        area.addRow(work.input.get(), area.rows().weight(y, k), work.reader->lost(), band.columnSums);
    }
}

// Whole row r into work.input, and its ink flags per preview column.
bool ColorConverter::readAreaRow(const AreaResampler& area, uint32_t r, RowWork& work, AreaBand& band) {
    const bool read = readDeviceRow(r, nullptr, work);
    if (band.inkWarning) {
        for (uint32_t x = 0; x < input->outWidth; ++x) {
            uint8_t f = 0;
            const uint32_t from = area.columns().first(x), cols = area.columns().count(x);
            for (uint32_t col = 0; read && col < cols; ++col) f |= work.inkFlags[from + col];
            band.rowInk[x] = f;
        }
    }
    return read;
}

void ColorConverter::finishAreaRow(const AreaResampler& area, const AreaResampler::RowAccumulator& acc, AreaRow& row,
                                   RowWork& work, uint8_t* previewFlags, const PreviewWriter& to, uint8_t* out) {
    const size_t bytes = input->bitsPerSample / 8;
    const bool k100On = k100Active();
    const double total = area.totalWeight();
    const size_t inPixelBytes = static_cast<size_t>(input->samplesPerPixel) * bytes;
    const size_t srcPixelBytes = static_cast<size_t>(chain->sourceChannels) * bytes;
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
                      chain->sourceChannels + static_cast<size_t>(extras->associatedAlpha), chain->sourceChannels,
                      input->bitsPerSample == 16);
    }
    const uint8_t* colour = convertColours(averaged, input->outWidth, work);

    // The colour stands for its share of the footprint, pure black for
    // the full-black share, and unreadable rows for zero.
    for (uint32_t x = 0; x < input->outWidth; ++x) {
        const size_t slot = static_cast<size_t>(x) * outSamplesPerPixel;
        const bool mixed = blackWeight[x] > 0 || colourWeight[x] < total;
        for (size_t c = 0; c < chain->finalChannels; ++c) {
            const size_t at = static_cast<size_t>(x) * chain->finalChannels + c;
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
        std::memcpy(&out[(slot + chain->finalChannels) * bytes], &averaged[x * inPixelBytes + srcPixelBytes],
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
                        chain->finalChannels + static_cast<size_t>(extras->associatedAlpha), chain->finalChannels,
                        input->bitsPerSample == 16);
    }
}

}  // namespace tiffproof
