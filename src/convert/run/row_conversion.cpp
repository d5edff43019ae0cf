// Reading and converting rows: a worker's buffers, one source row read and
// fixed up as the chain takes it, and pixels through the chain (with the
// colour memo when there is one).
#include "color_converter.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "../../common/messages.h"
#include "../../imaging/row_reader.h"
#include "../stages/color_memo.h"
#include "../stages/gamut_check.h"
#include "row_work.h"
#include "../chain/spot_overprint.h"
#include "../stages/warning_overlay.h"

namespace tiffproof {

void ColorConverter::prepareRowWork(RowWork& work, size_t readCount, size_t count, const std::vector<uint32_t>* columns,
                                    const std::vector<uint32_t>* rows) {
    const size_t bytes = input->bitsPerSample / 8;
    TIFF* tif = work.tiff ? work.tiff.get() : inputTiff.get();
    work.reader = std::make_unique<RowReader>(tif, input->width, input->height, input->samplesPerPixel,
                                              input->bitsPerSample, columns, rows);
    work.outRow.assign(previewRowBytes, 0);
    work.input.reset(new uint8_t[work.reader->outputBytes()]);
    const size_t packedSamples = chain->sourceChannels + (chain->overprint ? paintedExtras.size() : 0);
    work.source.assign(count * packedSamples * bytes, 0);
    if (chain->overprint) {
        work.colourOnly.assign(count * chain->sourceChannels * bytes, 0);
        work.coverage.assign(count * paintedExtras.size() * bytes, 0);
        work.overprinted.assign(count * chain->finalChannels * bytes, 0);
    }
    if (overlay) work.inkFlags.assign(readCount, 0);
    if (gamutPress) {
        // Workers come here at once; the profiles they share are read one
        // transform at a time. The check made at set-up serves the first.
        std::lock_guard<std::mutex> lock(gamutSetup);
        work.gamut = gamut ? std::move(gamut)
                           : std::make_unique<GamutCheck>(chain->srcProfile.get(), chain->sourceChannels, gamutPress,
                                                          static_cast<uint16_t>(bytes), gamutIntent,
                                                          settings.blackPointCompensation);
        work.gamutFlags.assign(count, 0);
        if (chain->overprint) work.gamutSource.assign(count * chain->sourceChannels * bytes, 0);
    }
    work.mid.assign(chain->firstTransform ? count * chain->midChannels * bytes : 0, 0);
    work.stages.clear();
    for (uint16_t ch : chain->transformOutChannels) work.stages.emplace_back(count * ch * bytes, 0);
    const size_t sourceBytes = packedSamples * bytes;
    const size_t colourBytes = static_cast<size_t>(chain->finalChannels) * bytes;
    if (ColorMemo::fits(sourceBytes, colourBytes) && transformCount() > 0) {
        work.memo = std::make_unique<ColorMemo>(sourceBytes, colourBytes);
        work.colour.assign(count * colourBytes, 0);
    }
}

// A source row that could not be read (wholly or in part): said once, by the
// band that owns it, and counted; with --strict the run fails.
void ColorConverter::reportFailedRow(RowWork& work, uint32_t y) {
    report(work, concat("读取第 ", y, " 行失败"));
    if (work.output) {
        work.output->failedRows.push_back(y);
    } else {
        facts->failedReadRows.push_back(y);
    }
    ++failedRowCount;
    if (settings.strict) throw TiffproofError(concat("读取第 ", y, " 行失败，--strict 时不写出不完整的预览"));
}

bool ColorConverter::readDeviceRow(uint32_t y, const std::vector<uint32_t>* columns, RowWork& work) {
    const size_t bytes = input->bitsPerSample / 8;
    const size_t count = columns ? columns->size() : input->width;
    const bool owned = y >= work.ownedFrom;
    work.quiet = !owned;
    const bool read = work.reader->readRow(y, work.input.get());
    work.quiet = false;
    if (!read) {
        if (owned) reportFailedRow(work, y);
        // A row only part of which failed (a damaged tile) still gives its
        // other pixels; the lost ones are zeros, set below.
        if (work.reader->lost().empty()) return false;
    }
    const size_t inPixelBytes = static_cast<size_t>(input->samplesPerPixel) * bytes;
    // The reader was made with the same column list: it delivers just those,
    // fixed up where they are.
    uint8_t* px = work.input.get();
    fixup.apply(px, count);
    if (plates) plates->apply(px, count);
    for (const auto& lost : work.reader->lost()) {
        std::memset(px + lost.first * inPixelBytes, 0, (lost.second - lost.first) * inPixelBytes);
    }
    if (overlay && settings.inkLimitWarning > 0) {
        std::fill(work.inkFlags.begin(), work.inkFlags.begin() + count, 0);
        overlay->markInk(px, count, input->samplesPerPixel, work.inkFlags.data(), work.tally);
    }
    if (owned) {
        ++work.rows;
        work.pixels += count;
        if (k100Active() && !settings.k100PureOnly) work.richBlackPixels += k100.richBlackCount(px, count);
    }
    return true;
}

const uint8_t* ColorConverter::convertColours(const uint8_t* pixels, size_t count, RowWork& work) {
    const size_t bytes = input->bitsPerSample / 8;
    const size_t inPixelBytes = static_cast<size_t>(input->samplesPerPixel) * bytes;
    const size_t srcPixelBytes = static_cast<size_t>(chain->sourceChannels) * bytes;
    if (chain->overprint) {
        // The painted inks' coverage travels with the colour, so the memo
        // tells pixels apart by both.
        const size_t packed = srcPixelBytes + paintedExtras.size() * bytes;
        for (size_t j = 0; j < count; ++j) {
            uint8_t* to = &work.source[j * packed];
            std::memcpy(to, &pixels[j * inPixelBytes], srcPixelBytes);
            for (size_t k = 0; k < paintedExtras.size(); ++k) {
                uint8_t* ink = to + srcPixelBytes + k * bytes;
                std::memcpy(ink, &pixels[j * inPixelBytes + srcPixelBytes + paintedExtras[k] * bytes], bytes);
                if (paintedFlip[k]) {
                    for (size_t b = 0; b < bytes; ++b) ink[b] = static_cast<uint8_t>(~ink[b]);
                }
            }
        }
    } else {
        for (size_t j = 0; j < count; ++j) {
            std::memcpy(&work.source[j * srcPixelBytes], &pixels[j * inPixelBytes], srcPixelBytes);
        }
    }
    if (gamutPress) {
        const uint8_t* colourOnly = work.source.data();
        if (chain->overprint) {
            for (size_t j = 0; j < count; ++j) {
                std::memcpy(&work.gamutSource[j * srcPixelBytes], &pixels[j * inPixelBytes], srcPixelBytes);
            }
            colourOnly = work.gamutSource.data();
        }
        work.gamut->check(colourOnly, count, work.gamutFlags.data());
    }
    if (work.memo) {
        work.memo->apply(work.source.data(), count, work.colour.data(),
                         [&](const uint8_t* in, size_t n) { return runChain(in, n, work); });
        return work.colour.data();
    }
    return runChain(work.source.data(), count, work);
}

const uint8_t* ColorConverter::runChain(const uint8_t* in, size_t count, RowWork& work) {
    work.chainPixels += count;
    const auto n = static_cast<cmsUInt32Number>(count);
    const uint8_t* stage = in;
    const size_t bytes = input->bitsPerSample / 8;
    if (chain->overprint) {
        const size_t colourBytes = static_cast<size_t>(chain->sourceChannels) * bytes;
        const size_t inkBytes = paintedExtras.size() * bytes;
        for (size_t j = 0; j < count; ++j) {
            const uint8_t* from = in + j * (colourBytes + inkBytes);
            std::memcpy(&work.colourOnly[j * colourBytes], from, colourBytes);
            std::memcpy(&work.coverage[j * inkBytes], from + colourBytes, inkBytes);
        }
        stage = work.colourOnly.data();
    }
    if (chain->firstTransform) {
        if (chain->firstEvaluator) {
            chain->firstEvaluator->run(stage, work.mid.data(), count);
        } else {
            cmsDoTransform(chain->firstTransform.get(), stage, work.mid.data(), n);
        }
        stage = work.mid.data();
    }
    for (size_t i = 0; i < chain->transforms.size(); ++i) {
        if (chain->evaluators[i]) {
            chain->evaluators[i]->run(stage, work.stages[i].data(), count);
        } else {
            cmsDoTransform(chain->transforms[i].get(), stage, work.stages[i].data(), n);
        }
        stage = work.stages[i].data();
    }
    if (chain->overprint) {
        chain->overprint->apply(stage, work.coverage.data(), count, work.overprinted.data(), work.overprintScratch);
        stage = work.overprinted.data();
    }
    return stage;
}

}  // namespace tiffproof
