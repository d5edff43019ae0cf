// The bilinear driver: each preview pixel from the four source pixels
// around it, converted first.
#include "bilinear_driver.h"

#include <algorithm>
#include <cstring>

#include "../../imaging/interpolation.h"
#include "../../imaging/row_reader.h"
#include "../stages/sample_fixup.h"
#include "band_driving.h"
#include "row_conversion.h"

namespace tiffproof {

// The sampling plan is fixed once from the source and preview sizes; run, band and blendFlags read
// its per-row and per-column samples and the compact lists of source rows and columns needed.
BilinearDriver::BilinearDriver(const RunContext& ctx)
    : ctx_(ctx), plan_(ctx.input.width, ctx.input.height, ctx.input.outWidth, ctx.input.outHeight) {}

void BilinearDriver::convertRow(uint32_t y, const std::vector<uint32_t>* columns, RowWork& work, uint8_t* out,
                                uint8_t* flags) const {
    const Input& input = ctx_.input;
    const Chain& chain = ctx_.chain;
    const ExtraChannels& extras = ctx_.extras;
    const uint16_t outSamplesPerPixel = ctx_.outSamplesPerPixel();
    const size_t bytes = ctx_.bytes();
    // With columns given, only those pixels are read and converted, in that order; null means
    // every pixel of the row.
    const size_t count = columns ? columns->size() : input.width;
    const size_t outPixelBytes = static_cast<size_t>(outSamplesPerPixel) * bytes;
    // Flags are cleared before the read so that a row that fails leaves them all unflagged as well
    // as zero.
    if (flags) std::memset(flags, 0, count);
    if (!readDeviceRow(ctx_, y, columns, work)) {
        std::memset(out, 0, count * outPixelBytes);
        return;
    }
    const uint8_t* px = work.input.get();
    // The converted colour comes back as finalChannels samples per pixel, packed, which is the
    // stride colourBytes uses below.
    const uint8_t* stage = convertColours(ctx_, px, count, work);
    if (flags) {
        for (size_t j = 0; j < count; ++j) {
            // Ink flags count only when an ink limit warning is set, and the gamut bit only when
            // the gamut check is on.
            flags[j] = static_cast<uint8_t>((ctx_.settings.inkLimitWarning > 0 ? work.inkFlags[j] : 0) |
                                            (ctx_.gamutOn() && work.gamutFlags[j] ? WarningOverlay::Gamut : 0));
        }
    }

    const size_t inPixelBytes = static_cast<size_t>(input.samplesPerPixel) * bytes;
    const size_t srcPixelBytes = static_cast<size_t>(chain.sourceChannels) * bytes;
    const size_t colourBytes = static_cast<size_t>(chain.finalChannels) * bytes;
    const size_t extraBytes = static_cast<size_t>(extras.count) * bytes;
    // Each output pixel is the converted colour followed by the source's extra channels, which sit
    // after its sourceChannels. For example, 8-bit CMYK plus alpha into RGB gives inPixelBytes 5,
    // srcPixelBytes 4, colourBytes 3 and extraBytes 1: RGB, then source byte 4.
    for (size_t j = 0; j < count; ++j) {
        uint8_t* slot = out + j * outPixelBytes;
        std::memcpy(slot, stage + j * colourBytes, colourBytes);
        std::memcpy(slot + colourBytes, &px[j * inPixelBytes + srcPixelBytes], extraBytes);
    }

    // Full black in the source becomes the destination's pure black.
    if (ctx_.k100Active()) ctx_.k100.apply(px, out, count);
    // Resampled as premultiplied colour, so a transparent pixel's colour
    // does not bleed into its neighbours.
    if (extras.associatedAlpha >= 0) {
        // The alpha sample in the output sits at finalChannels plus its index among the extras,
        // since colour comes first.
        multiplyByAlpha(out, count, outSamplesPerPixel,
                        chain.finalChannels + static_cast<size_t>(extras.associatedAlpha), chain.finalChannels,
                        input.bitsPerSample == 16);
    }
    // Pixels the reader lost show as a failed row does: zeros, unflagged.
    for (const auto& lost : work.reader->lost()) {
        // Each lost range is a half-open span of pixel indices, [first, second), in the converted
        // columns.
        std::memset(out + lost.first * outPixelBytes, 0, (lost.second - lost.first) * outPixelBytes);
        if (flags) std::memset(flags + lost.first, 0, lost.second - lost.first);
    }
}

void BilinearDriver::run(PreviewSink& sink, RunCounts& counts, std::unique_ptr<GamutCheck> firstGamut) {
    BandPlan bands;
    // Reading and conversion both cover just the compact list of needed columns.
    bands.readCount = bands.count = plan_.neededColumns.size();
    bands.columns = &plan_.neededColumns;
    bands.rows = &plan_.neededRows;
    // A band owns the source rows after the lower row of the preview row before it, since the
    // earlier band reads up to there. For example, if preview row y0-1 has i1 = 9, the band owns
    // rows from 10 on.
    bands.firstOwnedRow = [this](uint32_t y0) { return y0 == 0 ? 0 : plan_.rows[y0 - 1].i1 + 1; };
    runInBands(ctx_, sink, counts, std::move(firstGamut), bands,
               [&](RowWork& work, uint32_t y0, uint32_t y1) { band(sink, y0, y1, work); });
}

// A preview pixel carries the flags of every source pixel it reads with a
// weight above zero: of the upper and lower source rows around row s.
static void blendFlags(const SamplingPlan& plan, const AxisSample& s, const uint8_t* upper, const uint8_t* lower,
                       uint8_t* preview) {
    for (size_t x = 0; x < plan.columns.size(); ++x) {
        const AxisSample& c = plan.columns[x];
        // x0 and x1 index the compact needed-column arrays, not source columns.
        const uint32_t x0 = plan.compactX0[x], x1 = plan.compactX1[x];
        uint8_t f = 0;
        // The upper row has weight 1-f, so it counts only when s.f < 1; in the same way x0 counts
        // when c.f < 1 and x1 when c.f > 0.
        if (s.f < 1.0f) f |= (c.f < 1.0f ? upper[x0] : 0) | (c.f > 0.0f ? upper[x1] : 0);
        if (s.f > 0.0f) f |= (c.f < 1.0f ? lower[x0] : 0) | (c.f > 0.0f ? lower[x1] : 0);
        preview[x] = f;
    }
}

void BilinearDriver::band(PreviewSink& sink, uint32_t y0, uint32_t y1, RowWork& work) const {
    const Input& input = ctx_.input;
    const SamplingPlan& plan = plan_;
    const WarningOverlay* overlay = ctx_.overlay();
    const uint16_t outSamplesPerPixel = ctx_.outSamplesPerPixel();
    const size_t bytes = ctx_.bytes();
    // The two most recent converted source rows: the resampler never reads
    // more than two neighbouring rows for one preview row.
    const size_t count = plan.neededColumns.size();
    const size_t compactBytes = count * outSamplesPerPixel * bytes;
    // Both row buffers are reset for each band, so nothing is carried over from a band run earlier
    // on this worker.
    work.previous.assign(compactBytes, 0);
    work.current.assign(compactBytes, 0);
    // Warning flags of the same two rows, and of one preview row.
    std::vector<uint8_t> previousFlags, currentFlags, previewFlags;
    if (overlay) {
        previousFlags.assign(count, 0);
        currentFlags.assign(count, 0);
        previewFlags.assign(input.outWidth, 0);
    }
    uint8_t* out = work.outRow.data();
    uint32_t nextOut = y0;
    // The band starts at the first needed source row at or after the upper row of its first
    // preview row, so it converts again the row it shares with the band before.
    auto next = std::lower_bound(plan.neededRows.begin(), plan.neededRows.end(), plan.rows[y0].i0);
    for (; next != plan.neededRows.end() && nextOut < y1; ++next) {
        const uint32_t r = *next;
        convertRow(r, &plan.neededColumns, work, work.current.data(), overlay ? currentFlags.data() : nullptr);
        // Every preview row whose lower source row is r is made now; when enlarging, several
        // preview rows share the same pair.
        while (nextOut < y1 && plan.rows[nextOut].i1 == r) {
            const AxisSample& s = plan.rows[nextOut];
            // When both neighbours are row r, the current row serves as the upper one too.
            const uint8_t* upper = s.i0 == r ? work.current.data() : work.previous.data();
            blendRows(upper, work.current.data(), s.f, plan, outSamplesPerPixel, input.bitsPerSample, out);
            if (overlay) {
                const uint8_t* upperFlags = s.i0 == r ? currentFlags.data() : previousFlags.data();
                blendFlags(plan, s, upperFlags, currentFlags.data(), previewFlags.data());
                overlay->paint(out, previewFlags.data(), input.outWidth, outSamplesPerPixel, work.tally);
            }
            // A PNG holds plain colour, as PNG defines alpha.
            if (ctx_.extras.associatedAlpha >= 0 && sink.writer(0).straightAlpha()) {
                divideByAlpha(out, input.outWidth, outSamplesPerPixel,
                              ctx_.chain.finalChannels + static_cast<size_t>(ctx_.extras.associatedAlpha),
                              ctx_.chain.finalChannels, input.bitsPerSample == 16);
            }
            sink.emit(work, nextOut, out);
            ++nextOut;
        }
        // After the swap, the row just converted becomes the previous one, and the next convertRow
        // overwrites the other buffer.
        work.previous.swap(work.current);
        previousFlags.swap(currentFlags);
    }
}

std::vector<uint8_t> BilinearDriver::referencePreview(RunCounts& counts) const {
    const Input& input = ctx_.input;
    const uint16_t outSamplesPerPixel = ctx_.outSamplesPerPixel();
    const size_t bytes = ctx_.bytes();
    RowWork work;
    // One thread and the set-up handle convert whole rows, input.width pixels read and converted
    // at once.
    prepareRowWork(ctx_, ctx_.tiff, work, input.width, input.width);

    const size_t rowBytes = static_cast<size_t>(input.width) * outSamplesPerPixel * bytes;
    // The full-resolution image holds no warning flags, so this path paints no overlay.
    std::vector<uint8_t> image(rowBytes * input.height, 0);
    for (uint32_t y = 0; y < input.height; ++y) convertRow(y, nullptr, work, &image[y * rowBytes]);
    counts.add(work);
    std::vector<uint8_t> preview;
    // The whole image is interpolated in one call, against which the banded streaming result can
    // be compared.
    bilinearInterpolate(image, input.width, input.height, preview, input.outWidth, input.outHeight, outSamplesPerPixel,
                        input.bitsPerSample);
    return preview;
}

}  // namespace tiffproof
