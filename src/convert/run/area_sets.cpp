// Plate sets in the area driver's pass: every set's preview from one read of
// the input.
#include <cstring>

#include "../../imaging/area_resampler.h"
#include "../../imaging/row_reader.h"
#include "../proofpass/ink_scan.h"
#include "../proofpass/plate_passes.h"
#include "area_band.h"
#include "area_driver.h"
#include "row_conversion.h"

namespace tiffproof {

// Every plate set from one read: each source row is read and fixed up
// once, then summed once per pass (with the inks that pass leaves out read
// as no ink); per preview row each pass is averaged once, and each set
// takes its pass's averages, its other left-out inks' zero, through the chain.
void AreaDriver::setsBand(PreviewSink& sink, uint32_t y0, uint32_t y1, RowWork& work) const {
    const PlatePasses& plan = *passes_;
    const size_t passes = plan.passes.size();
    const size_t inPixelBytes = static_cast<size_t>(ctx_.input.samplesPerPixel) * (ctx_.input.bitsPerSample / 8);
    SetsBand band;
    band.columnSums.resize(passes);
    band.acc.resize(passes);
    band.passRows.resize(passes);
    for (auto& sums : band.columnSums) area_.prepare(sums);
    band.blanked.resize(static_cast<size_t>(ctx_.input.width) * inPixelBytes);
    band.averaged.resize(static_cast<size_t>(ctx_.input.outWidth) * inPixelBytes);
    band.setRow.resize(ctx_.previewRowBytes());
    band.setColour.resize(static_cast<size_t>(ctx_.input.outWidth) * ctx_.chain.finalChannels * ctx_.bytes());
    if (scan_) scan_->prepare(band.inkRows);
    for (uint32_t y = y0; y < y1; ++y) {
        for (size_t p = 0; p < passes; ++p) {
            area_.prepare(band.acc[p]);
            area_.begin(band.columnSums[p]);
        }
        if (scan_) scan_->begin(band.inkRows);
        for (uint32_t k = 0; k < area_.rows().count(y); ++k) {
            const uint32_t r = area_.rows().first(y) + k;
            const uint32_t weight = area_.rows().weight(y, k);
            // Neighbouring preview rows share at most their boundary row,
            // which is then still in work.input.
            if (static_cast<int64_t>(r) != band.lastRow) band.lastRowRead = readDeviceRow(ctx_, r, nullptr, work);
            band.lastRow = r;
            if (scan_) {
                scan_->add(band.inkRows, y, k, band.lastRowRead ? work.input.get() : nullptr, work.reader->lost());
            }
            for (size_t p = 0; p < passes; ++p) sumPass(p, weight, work, band);
        }
        for (size_t p = 0; p < passes; ++p) {
            area_.collapse(band.columnSums[p], band.acc[p]);
            averageRow(band.acc[p], band.passRows[p]);
        }
        if (scan_) scan_->finish(band.inkRows, y);
        finishSetRows(sink, y, work, band);
    }
}

// The source row just read into pass p's sums, with weight.
void AreaDriver::sumPass(size_t p, uint32_t weight, RowWork& work, SetsBand& band) const {
    const PlatePasses::Pass& pass = passes_->passes[p];
    if (!band.lastRowRead) {
        area_.accumulateMissing(band.acc[p], weight);
        return;
    }
    const uint8_t* device = work.input.get();
    if (pass.blanks) {
        // As readDeviceRow leaves it with these plates: lost pixels zero
        // even where no ink is full scale.
        const size_t inPixelBytes = static_cast<size_t>(ctx_.input.samplesPerPixel) * (ctx_.input.bitsPerSample / 8);
        std::memcpy(band.blanked.data(), device, band.blanked.size());
        pass.selection.apply(band.blanked.data(), ctx_.input.width);
        for (const auto& lost : work.reader->lost()) {
            std::memset(&band.blanked[lost.first * inPixelBytes], 0, (lost.second - lost.first) * inPixelBytes);
        }
        device = band.blanked.data();
    }
    area_.addRow(device, weight, work.reader->lost(), band.columnSums[p]);
}

// Preview row y of every set from its pass's averages: the preview first,
// then each further set into its own writer, its colour samples alone. A
// sample whose sums are zero averages to zero, so a set's other left-out
// inks are zeroed in the averages, which the set's own sums would have
// given to the bit.
void AreaDriver::finishSetRows(PreviewSink& sink, uint32_t y, RowWork& work, SetsBand& band) const {
    const PlatePasses& plan = *passes_;
    const size_t bytes = ctx_.bytes();
    const size_t spp = ctx_.input.samplesPerPixel;
    for (size_t s = 0; s < plan.sets.size(); ++s) {
        const PlatePasses::Set& set = plan.sets[s];
        AreaRow& pass = band.passRows[set.pass];
        uint8_t* averaged = pass.averaged.data();
        // Undoing alpha changes the averages in place, and they are the
        // pass's other sets' too.
        if (!set.zeroSamples.empty() || ctx_.extras.associatedAlpha >= 0) {
            std::memcpy(band.averaged.data(), averaged, band.averaged.size());
            averaged = band.averaged.data();
            for (uint32_t x = 0; x < ctx_.input.outWidth; ++x) {
                uint8_t* px = &averaged[x * spp * bytes];
                for (uint16_t sample : set.zeroSamples) {
                    px[sample * bytes] = 0;
                    px[sample * bytes + bytes - 1] = 0;
                }
            }
        }
        if (s == 0) {
            colourRow(averaged, pass, work, nullptr, sink.writer(0), work.outRow.data());
            sink.emit(work, y, work.outRow.data());
            continue;
        }
        const auto target = static_cast<uint16_t>(s);
        colourRow(averaged, pass, work, nullptr, sink.writer(target), band.setRow.data());
        const size_t colourBytes = ctx_.chain.finalChannels * bytes, pixelBytes = ctx_.outSamplesPerPixel() * bytes;
        for (uint32_t x = 0; x < ctx_.input.outWidth; ++x) {
            std::memcpy(&band.setColour[x * colourBytes], &band.setRow[x * pixelBytes], colourBytes);
        }
        sink.emit(work, y, band.setColour.data(), target);
    }
}

}  // namespace tiffproof
