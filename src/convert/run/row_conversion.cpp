// Reading and converting rows for every driver.
#include "row_conversion.h"

#include <algorithm>
#include <cstring>

#include "../../common/error.h"
#include "../../common/messages.h"
#include "../../imaging/plate_set_reader.h"
#include "../../imaging/row_reader.h"

namespace tiffproof {

// Input split into plate files (input.plates non-empty) is read by a PlateSetReader, which is made
// without the column and row lists; a single TIFF gets a RowReader that keeps just those columns
// and rows.
void prepareRowWork(const RunContext& ctx, TIFF* tif, RowWork& work, size_t readCount, size_t count,
                    const std::vector<uint32_t>* columns, const std::vector<uint32_t>* rows,
                    std::unique_ptr<GamutCheck> gamut) {
    const Input& input = ctx.input;
    const Chain& chain = ctx.chain;
    const size_t bytes = ctx.bytes();
    if (input.plates.empty()) {
        work.reader =
            RowReader::open(tif, input.width, input.height, input.samplesPerPixel, input.bitsPerSample, columns, rows);
    } else {
        work.reader = std::make_unique<PlateSetReader>(input.plates, input.width, input.height, input.samplesPerPixel,
                                                       input.bitsPerSample);
    }
    work.outRow.assign(ctx.previewRowBytes(), 0);
    work.input.reset(new uint8_t[work.reader->outputBytes()]);
    const size_t packedSamples = chain.packedSamples();
    // Room for count packed pixels: with overprint each holds the painted inks' coverage after its
    // colour samples, as packSource lays them out.
    work.source.assign(count * packedSamples * bytes, 0);
    work.chain = chainScratch(chain, count);
    if (ctx.overlay()) work.inkFlags.assign(readCount, 0);
    if (ctx.gamutOn()) {
        // A check handed in is used as it is; otherwise this work makes its own, because a check
        // keeps working rows and cannot be shared between workers.
        work.gamut = gamut ? std::move(gamut) : gamutCheckFor(ctx.warnings, ctx.profiles, input, ctx.settings);
        work.gamutFlags.assign(count, 0);
        // With overprint the packed source carries ink coverage, so the gamut check needs a
        // separate copy of the colour samples alone.
        if (chain.overprint) work.gamutSource.assign(count * chain.sourceChannels * bytes, 0);
    }
    const size_t sourceBytes = packedSamples * bytes;
    const size_t colourBytes = static_cast<size_t>(chain.finalChannels) * bytes;
    // A memo is made only when both sizes suit ColorMemo and the chain has a transform to save;
    // e.g. 8-bit CMYK into RGB gives sourceBytes 4 and colourBytes 3.
    if (ColorMemo::fits(sourceBytes, colourBytes) && chain.transformCount() > 0) {
        work.memo = std::make_unique<ColorMemo>(sourceBytes, colourBytes);
        work.colour.assign(count * colourBytes, 0);
    }
}

void report(RowWork& work, const std::string& text) {
    if (work.output) {
        work.output->addMessage(text);
    } else {
        warn(text);
    }
}

// The row is reported, listed and counted before --strict throws, so the counts still include it
// when the run fails.
void reportFailedRow(const RunContext& ctx, RowWork& work, uint32_t y) {
    report(work, concat("读取第 ", y, " 行失败"));
    if (work.failedRowsTo) work.failedRowsTo->push_back(y);
    ++work.failedRows;
    if (ctx.settings.strict) throw TiffproofError(concat("读取第 ", y, " 行失败，--strict 时不写出不完整的预览"));
}

bool readDeviceRow(const RunContext& ctx, uint32_t y, const std::vector<uint32_t>* columns, RowWork& work) {
    const Input& input = ctx.input;
    const size_t bytes = ctx.bytes();
    const size_t count = columns ? columns->size() : input.width;
    // Rows below ownedFrom belong to an earlier band: they are read for this band's use, but not
    // counted or reported, and quiet silences libtiff while reading them; quiet is cleared again
    // right after the read.
    const bool owned = y >= work.ownedFrom;
    work.quiet = !owned;
    const bool read = work.reader->readRow(y, work.input.get());
    work.quiet = false;
    if (!read) {
        if (owned) reportFailedRow(ctx, work, y);
        // A row only part of which failed (a damaged tile) still gives its
        // other pixels; the lost ones are zeros, set below.
        if (work.reader->lost().empty()) return false;
    }
    const size_t inPixelBytes = static_cast<size_t>(input.samplesPerPixel) * bytes;
    // The reader was made with the same column list: it delivers just those,
    // fixed up where they are.
    uint8_t* px = work.input.get();
    ctx.fixup.apply(px, count);
    if (ctx.plates) ctx.plates->apply(px, count);
    for (const auto& lost : work.reader->lost()) {
        std::memset(px + lost.first * inPixelBytes, 0, (lost.second - lost.first) * inPixelBytes);
    }
    if (ctx.inkWarningOn()) {
        // Only the first count flags are cleared each row, because markInk writes into exactly
        // those entries.
        std::fill(work.inkFlags.begin(), work.inkFlags.begin() + count, 0);
        ctx.overlay()->markInk(px, count, input.samplesPerPixel, work.inkFlags.data(), work.tally);
    }
    if (owned) {
        ++work.rows;
        work.pixels += count;
        // Rich black is counted only when the K100 rule is active and not limited to pure K, the
        // case in which such pixels are flattened.
        if (ctx.k100Active() && !ctx.settings.k100PureOnly) work.richBlackPixels += ctx.k100.richBlackCount(px, count);
    }
    return true;
}

namespace {

// The colour samples of each pixel packed for the chain, with the painted
// inks' coverage after them (each read as stored 0 = full ink): the memo
// then tells pixels apart by both.
void packSource(const RunContext& ctx, const uint8_t* pixels, size_t count, uint8_t* to) {
    const size_t bytes = ctx.bytes();
    const size_t inPixelBytes = static_cast<size_t>(ctx.input.samplesPerPixel) * bytes;
    const size_t srcPixelBytes = static_cast<size_t>(ctx.chain.sourceChannels) * bytes;
    // Without overprint only the colour samples are copied; e.g. 8-bit CMYK with one extra channel
    // copies 4 of each 5 bytes.
    if (!ctx.chain.overprint) {
        for (size_t j = 0; j < count; ++j)
            std::memcpy(&to[j * srcPixelBytes], &pixels[j * inPixelBytes], srcPixelBytes);
        return;
    }
    const std::vector<uint16_t>& painted = ctx.spots.paintedExtras;
    // painted[k] is an extra-channel index counted after the colour channels; e.g. 16-bit CMYK
    // with painted {1} gives 10-byte packed pixels, the ink taken from byte 10 of each input
    // pixel.
    const size_t packed = srcPixelBytes + painted.size() * bytes;
    for (size_t j = 0; j < count; ++j) {
        uint8_t* slot = &to[j * packed];
        std::memcpy(slot, &pixels[j * inPixelBytes], srcPixelBytes);
        for (size_t k = 0; k < painted.size(); ++k) {
            uint8_t* ink = slot + srcPixelBytes + k * bytes;
            std::memcpy(ink, &pixels[j * inPixelBytes + srcPixelBytes + painted[k] * bytes], bytes);
            if (ctx.spots.paintedFlip[k]) {
                for (size_t b = 0; b < bytes; ++b) ink[b] = static_cast<uint8_t>(~ink[b]);
            }
        }
    }
}

const uint8_t* throughChain(const RunContext& ctx, const uint8_t* in, size_t count, RowWork& work) {
    // Only pixels that really run through the chain are counted, so with a memo just the ones it
    // did not yet remember.
    work.chainPixels += count;
    return runChain(ctx.chain, in, count, work.chain);
}

}  // namespace

const uint8_t* convertColours(const RunContext& ctx, const uint8_t* pixels, size_t count, RowWork& work) {
    const size_t bytes = ctx.bytes();
    packSource(ctx, pixels, count, work.source.data());
    if (ctx.gamutOn()) {
        const uint8_t* colourOnly = work.source.data();
        // The gamut check takes colour samples alone; with overprint the packed source interleaves
        // ink coverage, so the colours are copied out with the plain source stride.
        if (ctx.chain.overprint) {
            const size_t inPixelBytes = static_cast<size_t>(ctx.input.samplesPerPixel) * bytes;
            const size_t srcPixelBytes = static_cast<size_t>(ctx.chain.sourceChannels) * bytes;
            for (size_t j = 0; j < count; ++j) {
                std::memcpy(&work.gamutSource[j * srcPixelBytes], &pixels[j * inPixelBytes], srcPixelBytes);
            }
            colourOnly = work.gamutSource.data();
        }
        work.gamut->check(colourOnly, count, work.gamutFlags.data());
    }
    if (work.memo) {
        // The memo calls back into the chain only for pixels it has not remembered. The result
        // pointer refers to this work's buffers and stays valid only until the next call.
        work.memo->apply(work.source.data(), count, work.colour.data(),
                         [&](const uint8_t* in, size_t n) { return throughChain(ctx, in, n, work); });
        return work.colour.data();
    }
    return throughChain(ctx, work.source.data(), count, work);
}

}  // namespace tiffproof
