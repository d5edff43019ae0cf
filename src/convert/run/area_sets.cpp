// Plate sets in the area driver's pass: every set's preview from one read of
// the input.
#include <cstring>
#include <stdexcept>

#include "../../imaging/area_resampler.h"
#include "../../imaging/row_reader.h"
#include "area_band.h"
#include "color_converter.h"
#include "../proofpass/ink_scan.h"
#include "../proofpass/plate_passes.h"
#include "row_work.h"

namespace tiffproof {

void ColorConverter::addPlateSets(const std::vector<std::vector<uint16_t>>& sets,
                                  std::vector<std::unique_ptr<PreviewWriter>> setWriters) {
    if (settings.resample != Resample::Area || overlay || plates || sets.size() != setWriters.size()) {
        throw std::logic_error("addPlateSets: area resampling of every plate without overlays only");
    }
    // The preview itself prints every ink: the first set, sharing a pass
    // with the sets that can.
    const InkLayout layout = inkLayout();
    std::vector<std::vector<uint16_t>> all(1);
    for (size_t i = 0; i < layout.inks.size(); ++i) all[0].push_back(static_cast<uint16_t>(i));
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
    SetsBand band;
    band.columnSums.resize(passes);
    band.acc.resize(passes);
    for (auto& sums : band.columnSums) area.prepare(sums);
    band.blanked.resize(static_cast<size_t>(input->width) * inPixelBytes);
    band.setRow.resize(previewRowBytes);
    if (inkScan) inkScan->prepare(band.inkRows);
    for (uint32_t y = y0; y < y1; ++y) {
        for (size_t p = 0; p < passes; ++p) {
            area.prepare(band.acc[p]);
            area.begin(band.columnSums[p]);
        }
        if (inkScan) inkScan->begin(band.inkRows);
        for (uint32_t k = 0; k < area.rows().count(y); ++k) {
            const uint32_t r = area.rows().first(y) + k;
            const uint32_t weight = area.rows().weight(y, k);
            // Neighbouring preview rows share at most their boundary row,
            // which is then still in work.input.
            if (static_cast<int64_t>(r) != band.lastRow) band.lastRowRead = readDeviceRow(r, nullptr, work);
            band.lastRow = r;
            if (inkScan) {
                inkScan->add(band.inkRows, y, k, band.lastRowRead ? work.input.get() : nullptr, work.reader->lost());
            }
            for (size_t p = 0; p < passes; ++p) sumPass(area, p, weight, work, band);
        }
        for (size_t p = 0; p < passes; ++p) area.collapse(band.columnSums[p], band.acc[p]);
        if (inkScan) inkScan->finish(band.inkRows, y);
        finishSetRows(area, plan, y, work, band);
    }
}

// The source row just read into pass p's sums, with weight.
void ColorConverter::sumPass(const AreaResampler& area, size_t p, uint32_t weight, RowWork& work,
                             SetsBand& band) const {
    const PlatePasses::Pass& pass = platePasses->passes[p];
    if (!band.lastRowRead) {
        area.accumulateMissing(band.acc[p], weight);
        return;
    }
    const uint8_t* device = work.input.get();
    if (pass.blanks) {
        // As readDeviceRow leaves it with these plates: lost pixels zero
        // even where no ink is full scale.
        const size_t inPixelBytes = static_cast<size_t>(input->samplesPerPixel) * (input->bitsPerSample / 8);
        std::memcpy(band.blanked.data(), device, band.blanked.size());
        pass.selection.apply(band.blanked.data(), input->width);
        for (const auto& lost : work.reader->lost()) {
            std::memset(&band.blanked[lost.first * inPixelBytes], 0, (lost.second - lost.first) * inPixelBytes);
        }
        device = band.blanked.data();
    }
    area.addRow(device, weight, work.reader->lost(), band.columnSums[p]);
}

// Preview row y of every set from its pass's sums: the preview first, then
// each further set into its own writer.
void ColorConverter::finishSetRows(const AreaResampler& area, const PlatePasses& plan, uint32_t y, RowWork& work,
                                   SetsBand& band) {
    const size_t stride = static_cast<size_t>(input->samplesPerPixel) + 2;  // doubles per preview column in the sums
    for (size_t s = 0; s < plan.sets.size(); ++s) {
        const PlatePasses::Set& set = plan.sets[s];
        const AreaResampler::RowAccumulator* sums = &band.acc[set.pass];
        if (!set.zeroSamples.empty()) {
            // Those samples were no ink in every pixel: whole-number sums
            // of zero.
            band.zeroed = *sums;
            for (uint32_t x = 0; x < input->outWidth; ++x) {
                for (uint16_t sample : set.zeroSamples) band.zeroed.values[x * stride + sample] = 0;
            }
            sums = &band.zeroed;
        }
        if (s == 0) {
            finishAreaRow(area, *sums, band.row, work, nullptr, *writer, work.outRow.data());
            emitRow(work, y, work.outRow.data());
            continue;
        }
        finishAreaRow(area, *sums, band.row, work, nullptr, *plateSetWriters[s - 1], band.setRow.data());
        emitRow(work, y, band.setRow.data(), static_cast<uint16_t>(s));
    }
}

}  // namespace tiffproof
