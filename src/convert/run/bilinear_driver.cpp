// The bilinear driver: each preview pixel from the four source pixels
// around it, converted first.
#include "color_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../../common/messages.h"
#include "../../imaging/area_resampler.h"
#include "../../imaging/interpolation.h"
#include "../../imaging/row_reader.h"
#include "row_work.h"
#include "../stages/sample_fixup.h"

namespace tiffproof {

void ColorConverter::convertRow(uint32_t y, const std::vector<uint32_t>* columns, RowWork& work, uint8_t* out,
                                uint8_t* flags) {
    const size_t bytes = input->bitsPerSample / 8;
    const size_t count = columns ? columns->size() : input->width;
    const size_t outPixelBytes = static_cast<size_t>(outSamplesPerPixel) * bytes;
    if (flags) std::memset(flags, 0, count);
    if (!readDeviceRow(y, columns, work)) {
        std::memset(out, 0, count * outPixelBytes);
        return;
    }
    const uint8_t* px = work.input.get();
    const uint8_t* stage = convertColours(px, count, work);
    if (flags) {
        for (size_t j = 0; j < count; ++j) {
            flags[j] = static_cast<uint8_t>((settings.inkLimitWarning > 0 ? work.inkFlags[j] : 0) |
                                            (gamutPress && work.gamutFlags[j] ? WarningOverlay::Gamut : 0));
        }
    }

    const size_t inPixelBytes = static_cast<size_t>(input->samplesPerPixel) * bytes;
    const size_t srcPixelBytes = static_cast<size_t>(chain->sourceChannels) * bytes;
    const size_t colourBytes = static_cast<size_t>(chain->finalChannels) * bytes;
    const size_t extraBytes = static_cast<size_t>(extras->count) * bytes;
    for (size_t j = 0; j < count; ++j) {
        uint8_t* slot = out + j * outPixelBytes;
        std::memcpy(slot, stage + j * colourBytes, colourBytes);
        std::memcpy(slot + colourBytes, &px[j * inPixelBytes + srcPixelBytes], extraBytes);
    }

    // Full black in the source becomes the destination's pure black.
    if (k100Active()) k100.apply(px, out, count);
    // Resampled as premultiplied colour, so a transparent pixel's colour
    // does not bleed into its neighbours.
    if (extras->associatedAlpha >= 0) {
        multiplyByAlpha(out, count, outSamplesPerPixel,
                        chain->finalChannels + static_cast<size_t>(extras->associatedAlpha), chain->finalChannels,
                        input->bitsPerSample == 16);
    }
    // Pixels the reader lost show as a failed row does: zeros, unflagged.
    for (const auto& lost : work.reader->lost()) {
        std::memset(out + lost.first * outPixelBytes, 0, (lost.second - lost.first) * outPixelBytes);
        if (flags) std::memset(flags + lost.first, 0, lost.second - lost.first);
    }
}

void ColorConverter::convertBilinear() {
    const SamplingPlan plan(input->width, input->height, input->outWidth, input->outHeight);
    const size_t count = plan.neededColumns.size();
    runInBands(
        count, count, [&](RowWork& work, uint32_t y0, uint32_t y1) { bilinearBand(plan, y0, y1, work); },
        [&](uint32_t y0) { return y0 == 0 ? 0 : plan.rows[y0 - 1].i1 + 1; }, &plan.neededColumns, &plan.neededRows);
}

// A preview pixel carries the flags of every source pixel it reads with a
// weight above zero: of the upper and lower source rows around row s.
static void blendFlags(const SamplingPlan& plan, const AxisSample& s, const uint8_t* upper, const uint8_t* lower,
                       uint8_t* preview) {
    for (size_t x = 0; x < plan.columns.size(); ++x) {
        const AxisSample& c = plan.columns[x];
        const uint32_t x0 = plan.compactX0[x], x1 = plan.compactX1[x];
        uint8_t f = 0;
        if (s.f < 1.0f) f |= (c.f < 1.0f ? upper[x0] : 0) | (c.f > 0.0f ? upper[x1] : 0);
        if (s.f > 0.0f) f |= (c.f < 1.0f ? lower[x0] : 0) | (c.f > 0.0f ? lower[x1] : 0);
        preview[x] = f;
    }
}

void ColorConverter::bilinearBand(const SamplingPlan& plan, uint32_t y0, uint32_t y1, RowWork& work) {
    const size_t bytes = input->bitsPerSample / 8;
    // The two most recent converted source rows: the resampler never reads
    // more than two neighbouring rows for one preview row.
    const size_t count = plan.neededColumns.size();
    const size_t compactBytes = count * outSamplesPerPixel * bytes;
    work.previous.assign(compactBytes, 0);
    work.current.assign(compactBytes, 0);
    // Warning flags of the same two rows, and of one preview row.
    std::vector<uint8_t> previousFlags, currentFlags, previewFlags;
    if (overlay) {
        previousFlags.assign(count, 0);
        currentFlags.assign(count, 0);
        previewFlags.assign(input->outWidth, 0);
    }
    uint8_t* out = work.outRow.data();
    uint32_t nextOut = y0;
    auto next = std::lower_bound(plan.neededRows.begin(), plan.neededRows.end(), plan.rows[y0].i0);
    for (; next != plan.neededRows.end() && nextOut < y1; ++next) {
        const uint32_t r = *next;
        convertRow(r, &plan.neededColumns, work, work.current.data(), overlay ? currentFlags.data() : nullptr);
        while (nextOut < y1 && plan.rows[nextOut].i1 == r) {
            const AxisSample& s = plan.rows[nextOut];
            const uint8_t* upper = s.i0 == r ? work.current.data() : work.previous.data();
            blendRows(upper, work.current.data(), s.f, plan, outSamplesPerPixel, input->bitsPerSample, out);
            if (overlay) {
                const uint8_t* upperFlags = s.i0 == r ? currentFlags.data() : previousFlags.data();
                blendFlags(plan, s, upperFlags, currentFlags.data(), previewFlags.data());
                overlay->paint(out, previewFlags.data(), input->outWidth, outSamplesPerPixel, work.tally);
            }
            // A PNG holds plain colour, as PNG defines alpha.
            if (extras->associatedAlpha >= 0 && writer->straightAlpha()) {
                divideByAlpha(out, input->outWidth, outSamplesPerPixel,
                              chain->finalChannels + static_cast<size_t>(extras->associatedAlpha), chain->finalChannels,
                              input->bitsPerSample == 16);
            }
            emitRow(work, nextOut, out);
            ++nextOut;
        }
        work.previous.swap(work.current);
        previousFlags.swap(currentFlags);
    }
}

std::vector<uint8_t> ColorConverter::referencePreview() {
    const size_t bytes = input->bitsPerSample / 8;
    RowWork work;
    prepareRowWork(work, input->width, input->width);

    const size_t rowBytes = static_cast<size_t>(input->width) * outSamplesPerPixel * bytes;
    std::vector<uint8_t> image(rowBytes * input->height, 0);
    for (uint32_t y = 0; y < input->height; ++y) convertRow(y, nullptr, work, &image[y * rowBytes]);
    addCounts(work);
    std::vector<uint8_t> preview;
    bilinearInterpolate(image, input->width, input->height, preview, input->outWidth, input->outHeight,
                        outSamplesPerPixel, input->bitsPerSample);
    return preview;
}

}  // namespace tiffproof
