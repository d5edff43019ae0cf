// The area driver: each preview pixel the average of the device samples
// under its footprint, converted once.
#include "area_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../../imaging/area_resampler.h"
#include "../../imaging/interpolation.h"
#include "../../imaging/row_reader.h"
#include "../stages/sample_fixup.h"
#include "area_band.h"
#include "band_driving.h"
#include "row_conversion.h"

namespace tiffproof {

// The resampler treats sourceChannels as colour and watches the source black sample only while
// K100 is active.
AreaDriver::AreaDriver(const RunContext& ctx, const PlatePasses* passes, InkScan* scan)
    : ctx_(ctx),
      area_(ctx.input.width, ctx.input.height, ctx.input.outWidth, ctx.input.outHeight, ctx.input.samplesPerPixel,
            ctx.chain.sourceChannels, ctx.input.bitsPerSample, ctx.k100Active() ? K100Rule::kSourceBlack : -1,
            ctx.settings.k100PureOnly),
      passes_(passes),
      scan_(scan) {}

void AreaDriver::run(PreviewSink& sink, RunCounts& counts, std::unique_ptr<GamutCheck> firstGamut) {
    BandPlan bands;
    bands.readCount = ctx_.input.width;
    bands.count = ctx_.input.outWidth;
    // A band owns source rows from the end of the previous preview row's footprint: if preview row
    // y0 - 1 has first 10 and count 4, the band owns from 14.
    bands.firstOwnedRow = [this](uint32_t y0) {
        return y0 == 0 ? 0 : area_.rows().first(y0 - 1) + area_.rows().count(y0 - 1);
    };
    runInBands(ctx_, sink, counts, std::move(firstGamut), bands, [&](RowWork& work, uint32_t y0, uint32_t y1) {
        if (passes_) {
            setsBand(sink, y0, y1, work);
        } else {
            band(sink, y0, y1, work);
        }
    });
}

void AreaDriver::band(PreviewSink& sink, uint32_t y0, uint32_t y1, RowWork& work) const {
    const WarningOverlay* overlay = ctx_.overlay();
    AreaBand band;
    startBand(work, band);
    for (uint32_t y = y0; y < y1; ++y) {
        // Reset for every preview row; column sums are only used when whole rows are read, since
        // tiled rows accumulate into acc directly.
        area_.prepare(band.acc);
        if (!band.byTiles) area_.begin(band.columnSums);
        // Flags are ORed over the footprint's rows, so they are cleared per preview row.
        if (overlay) std::fill(band.previewFlags.begin(), band.previewFlags.end(), 0);
        for (uint32_t k = 0; k < area_.rows().count(y); ++k) addSource(y, k, work, band);
        if (!band.byTiles) area_.collapse(band.columnSums, band.acc);
        finishRow(band.acc, band.row, work, overlay ? band.previewFlags.data() : nullptr, sink.writer(0),
                  work.outRow.data());
        sink.emit(work, y, work.outRow.data());
    }
}

void AreaDriver::startBand(RowWork& work, AreaBand& band) const {
    const WarningOverlay* overlay = ctx_.overlay();
    area_.prepare(band.sums);
    band.inkWarning = ctx_.inkWarningOn();
    if (overlay) {
        band.rowInk.assign(ctx_.input.outWidth, 0);
        band.previewFlags.assign(ctx_.input.outWidth, 0);
    }
    const size_t rowBytes =
        static_cast<size_t>(ctx_.input.width) * ctx_.input.samplesPerPixel * (ctx_.input.bitsPerSample / 8);
    // One row's sums as doubles plus one ink-flag byte per preview column.
    const size_t sumsBytes = band.sums.values.size() * sizeof(double) + ctx_.input.outWidth;
    // Tile columns only when no plates are selected; the worker's own TIFF handle is used when it
    // has one.
    band.byTiles = ctx_.input.plates.empty() &&
                   readsByTiles(work.tiff ? work.tiff.get() : ctx_.tiff, rowBytes, sumsBytes, band.tiles);
    // Whole rows are summed column by column first.
    if (!band.byTiles) area_.prepare(band.columnSums);
}

// Source row k of preview row y into the band's sums; read first unless it
// is the boundary row the preview row before read last.
void AreaDriver::addSource(uint32_t y, uint32_t k, RowWork& work, AreaBand& band) const {
    const uint32_t r = area_.rows().first(y) + k;
    // Skipping the read relies on work.input or band.sums still holding the boundary row.
    if (static_cast<int64_t>(r) != band.lastRow) {
        band.lastRowRead = band.byTiles ? takeTileRow(r, work, band) : readRow(r, work, band);
        band.lastRow = r;
    }
    // The reused boundary row's flags are ORed in again; an unread row's flags are zero.
    if (band.inkWarning) {
        for (uint32_t x = 0; x < ctx_.input.outWidth; ++x) band.previewFlags[x] |= band.rowInk[x];
    }
    // An unreadable row adds its weight as missing, which placeColour turns into zero.
    if (!band.lastRowRead) {
        area_.accumulateMissing(band.acc, area_.rows().weight(y, k));
    } else if (band.byTiles) {
        area_.accumulate(band.acc, band.sums, area_.rows().weight(y, k));
    } else {
        area_.addRow(work.input.get(), area_.rows().weight(y, k), work.reader->lost(), band.columnSums);
    }
}

// Whole row r into work.input, and its ink flags per preview column.
bool AreaDriver::readRow(uint32_t r, RowWork& work, AreaBand& band) const {
    const bool read = readDeviceRow(ctx_, r, nullptr, work);
    if (band.inkWarning) {
        for (uint32_t x = 0; x < ctx_.input.outWidth; ++x) {
            uint8_t f = 0;
            const uint32_t from = area_.columns().first(x), cols = area_.columns().count(x);
            // A failed read skips the loop, so the row flags no ink.
            for (uint32_t col = 0; read && col < cols; ++col) f |= work.inkFlags[from + col];
            band.rowInk[x] = f;
        }
    }
    return read;
}

void AreaDriver::finishRow(const AreaResampler::RowAccumulator& acc, AreaRow& row, RowWork& work, uint8_t* previewFlags,
                           const PreviewWriter& to, uint8_t* out) const {
    averageRow(acc, row);
    colourRow(row.averaged.data(), row, work, previewFlags, to, out);
}

void AreaDriver::averageRow(const AreaResampler::RowAccumulator& acc, AreaRow& row) const {
    const size_t inPixelBytes = static_cast<size_t>(ctx_.input.samplesPerPixel) * (ctx_.input.bitsPerSample / 8);
    row.averaged.resize(static_cast<size_t>(ctx_.input.outWidth) * inPixelBytes);
    row.blackWeight.resize(ctx_.input.outWidth);
    row.colourWeight.resize(ctx_.input.outWidth);
    area_.finish(acc, row.averaged.data(), row.blackWeight.data(), row.colourWeight.data());
}

void AreaDriver::colourRow(uint8_t* averaged, const AreaRow& weights, RowWork& work, uint8_t* previewFlags,
                           const PreviewWriter& to, uint8_t* out) const {
    // The averages are of premultiplied colour, so alpha is divided out before conversion; the
    // alpha channel sits at sourceChannels + associatedAlpha.
    if (ctx_.extras.associatedAlpha >= 0) {
        divideByAlpha(averaged, ctx_.input.outWidth, ctx_.input.samplesPerPixel,
                      ctx_.chain.sourceChannels + static_cast<size_t>(ctx_.extras.associatedAlpha),
                      ctx_.chain.sourceChannels, ctx_.input.bitsPerSample == 16);
    }
    const uint8_t* colour = convertColours(ctx_, averaged, ctx_.input.outWidth, work);

    placeColour(colour, averaged, weights, out);
    if (previewFlags) {
        if (ctx_.gamutOn()) {
            for (uint32_t x = 0; x < ctx_.input.outWidth; ++x) {
                if (work.gamutFlags[x]) previewFlags[x] |= WarningOverlay::Gamut;
            }
        }
        ctx_.overlay()->paint(out, previewFlags, ctx_.input.outWidth, ctx_.outSamplesPerPixel(), work.tally);
    }
    // A TIFF that declares associated alpha holds premultiplied colour.
    if (ctx_.extras.associatedAlpha >= 0 && !to.straightAlpha()) {
        // Premultiplied again after conversion, now with alpha at finalChannels + associatedAlpha.
        multiplyByAlpha(out, ctx_.input.outWidth, ctx_.outSamplesPerPixel(),
                        ctx_.chain.finalChannels + static_cast<size_t>(ctx_.extras.associatedAlpha),
                        ctx_.chain.finalChannels, ctx_.input.bitsPerSample == 16);
    }
}

// The preview row from the chain's colour of the averages: the colour stands
// for its share of the footprint, pure black for the full-black share, and
// unreadable rows for zero; the averaged extra channels beside it.
void AreaDriver::placeColour(const uint8_t* colour, const uint8_t* averaged, const AreaRow& weights,
                             uint8_t* out) const {
    const size_t bytes = ctx_.bytes();
    const bool k100On = ctx_.k100Active();
    const double total = area_.totalWeight();
    const size_t inPixelBytes = static_cast<size_t>(ctx_.input.samplesPerPixel) * bytes;
    const size_t srcPixelBytes = static_cast<size_t>(ctx_.chain.sourceChannels) * bytes;
    const size_t extraBytes = static_cast<size_t>(ctx_.extras.count) * bytes;
    const double* blackWeight = weights.blackWeight.data();
    const double* colourWeight = weights.colourWeight.data();
    for (uint32_t x = 0; x < ctx_.input.outWidth; ++x) {
        const size_t slot = static_cast<size_t>(x) * ctx_.outSamplesPerPixel();
        // Not mixed means the whole footprint is colour, and the chain's value is used without
        // rounding.
        const bool mixed = blackWeight[x] > 0 || colourWeight[x] < total;
        for (size_t c = 0; c < ctx_.chain.finalChannels; ++c) {
            const size_t at = static_cast<size_t>(x) * ctx_.chain.finalChannels + c;
            uint32_t v = bytes == 1 ? colour[at] : loadSample16(colour, at);
            if (mixed) {
                const double black = k100On ? blackWeight[x] * ctx_.k100.pureBlack(c) : 0.0;
                // E.g. total 4, blackWeight 1, colourWeight 3, pureBlack(c) 0, v 200: (0 + 600) /
                // 4 = 150. The missing share adds nothing, so it darkens to zero.
                v = static_cast<uint32_t>(std::lround((black + colourWeight[x] * v) / total));
            }
            if (bytes == 1) {
                out[slot + c] = static_cast<uint8_t>(v);
            } else {
                storeSample16(out, slot + c, static_cast<uint16_t>(v));
            }
        }
        // Extra channels are copied unconverted from the averages after the source colour samples.
        std::memcpy(&out[(slot + ctx_.chain.finalChannels) * bytes], &averaged[x * inPixelBytes + srcPixelBytes],
                    extraBytes);
    }
}

}  // namespace tiffproof
