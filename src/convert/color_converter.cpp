#include "color_converter.h"

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <thread>

#include "../common/atomic_file.h"
#include "../common/builtin_profiles.h"
#include "../common/engine_log.h"
#include "../common/messages.h"
#include "../common/output_target.h"
#include "../common/printable.h"
#include "../common/tiff_messages.h"
#include "../common/worker_threads.h"
#include "../imaging/area_resampler.h"
#include "../imaging/interpolation.h"
#include "../imaging/photoshop_resources.h"
#include "../imaging/row_reader.h"
#include "../output/output_profile.h"
#include "../output/png_writer.h"
#include "../output/tiff_writer.h"
#include "../profiles/dynamic_icc.h"
#include "../profiles/profile_report.h"
#include "band_runner.h"
#include "chain_evaluator.h"
#include "color_memo.h"
#include "gamut_check.h"
#include "profile_text.h"
#include "row_work.h"
#include "spot_overprint.h"
#include "thread_budget.h"
#include "warning_overlay.h"

namespace tiffproof {

ColorConverter::ColorConverter(const Settings& settings_, RunSummary* summary)
    : settings(settings_), facts(summary ? summary : &ownFacts) {
    const auto setupStart = std::chrono::steady_clock::now();
    struct SetupTiming {
        RunSummary* facts;
        std::chrono::steady_clock::time_point start;
        ~SetupTiming() {
            facts->setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    } setupTiming{facts, setupStart};
    facts->input.path = settings.inputPath;
    facts->output.path = settings.outputPath;
    facts->resampler = settings.resample == Resample::Area ? "area" : "bilinear";
    openInputTiff(settings.inputPath);
    try {
        loadProfiles();
    } catch (...) {
        recordProfiles();
        throw;
    }
    recordProfiles();
    fixup = SampleFixup(fixupLayout());
    k100 = K100Rule(k100Layout());
    if (settings.plates) plates.emplace(inkLayout(), *settings.plates);
    prepareSpots();
    createTransforms(settings.blackPointCompensation);
    prepareWarnings();
    // The preview is a classic TIFF: refuse one that cannot fit in it
    // (thousands of extra channels) rather than write for hours and fail.
    if (settings.previewTo) {
        writer = settings.previewTo(previewFormat());
    } else if (isPngPath(settings.outputPath)) {
        createOutputPng(settings.outputPath);
    } else {
        const uint64_t previewBytes =
            static_cast<uint64_t>(input->outWidth) * input->outHeight * outSamplesPerPixel * (input->bitsPerSample / 8);
        if (previewBytes > 0xFFFFFFFFull - (1u << 20)) {
            throw TiffproofError(concat("预览过大: ", previewBytes, " 字节，超出 TIFF 文件的 4 GiB 上限"));
        }
        createOutputTiff(settings.outputPath);
    }
    const size_t rowBytes = static_cast<size_t>(input->outWidth) * outSamplesPerPixel * (input->bitsPerSample / 8);
    if (rowBytes == 0) throw TiffproofError("缓冲区分配失败");
    previewRowBytes = rowBytes;
    say("ColorConverter 构造完成");
}

// How the samples are fixed up before the chain. Bilinear converts each
// source pixel, so it needs plain colour; the area driver averages the stored
// (premultiplied) values and divides after.
SampleFixup::Layout ColorConverter::fixupLayout() const {
    const bool unpremultiply = extras->associatedAlpha >= 0 && settings.resample != Resample::Area;
    return {input->samplesPerPixel,
            chain.sourceChannels,
            input->bitsPerSample,
            extras->invertedSamples,
            chain.invertGray,
            chain.signedLab,
            unpremultiply ? chain.sourceChannels + extras->associatedAlpha : -1};
}

K100Rule::Layout ColorConverter::k100Layout() const {
    return {input->samplesPerPixel,  chain.sourceChannels, outSamplesPerPixel,   chain.finalChannels,
            chain.blackChannelIndex, input->bitsPerSample, settings.k100PureOnly};
}

// Members go in reverse order of declaration: the evaluators before the
// transforms they check against, and an unfinished preview (the writer)
// removed after everything that could still write to it.
ColorConverter::~ColorConverter() = default;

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
    const size_t srcPixelBytes = static_cast<size_t>(chain.sourceChannels) * bytes;
    if (chain.overprint) {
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
        if (chain.overprint) {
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
    if (chain.overprint) {
        const size_t colourBytes = static_cast<size_t>(chain.sourceChannels) * bytes;
        const size_t inkBytes = paintedExtras.size() * bytes;
        for (size_t j = 0; j < count; ++j) {
            const uint8_t* from = in + j * (colourBytes + inkBytes);
            std::memcpy(&work.colourOnly[j * colourBytes], from, colourBytes);
            std::memcpy(&work.coverage[j * inkBytes], from + colourBytes, inkBytes);
        }
        stage = work.colourOnly.data();
    }
    if (chain.firstTransform) {
        if (chain.firstEvaluator) {
            chain.firstEvaluator->run(stage, work.mid.data(), count);
        } else {
            cmsDoTransform(chain.firstTransform.get(), stage, work.mid.data(), n);
        }
        stage = work.mid.data();
    }
    for (size_t i = 0; i < chain.transforms.size(); ++i) {
        if (chain.evaluators[i]) {
            chain.evaluators[i]->run(stage, work.stages[i].data(), count);
        } else {
            cmsDoTransform(chain.transforms[i].get(), stage, work.stages[i].data(), n);
        }
        stage = work.stages[i].data();
    }
    if (chain.overprint) {
        chain.overprint->apply(stage, work.coverage.data(), count, work.overprinted.data(), work.overprintScratch);
        stage = work.overprinted.data();
    }
    return stage;
}

void ColorConverter::prepareRowWork(RowWork& work, size_t readCount, size_t count, const std::vector<uint32_t>* columns,
                                    const std::vector<uint32_t>* rows) {
    const size_t bytes = input->bitsPerSample / 8;
    TIFF* tif = work.tiff ? work.tiff.get() : inputTiff.get();
    work.reader = std::make_unique<RowReader>(tif, input->width, input->height, input->samplesPerPixel,
                                              input->bitsPerSample, columns, rows);
    work.outRow.assign(previewRowBytes, 0);
    work.input.reset(new uint8_t[work.reader->outputBytes()]);
    const size_t packedSamples = chain.sourceChannels + (chain.overprint ? paintedExtras.size() : 0);
    work.source.assign(count * packedSamples * bytes, 0);
    if (chain.overprint) {
        work.colourOnly.assign(count * chain.sourceChannels * bytes, 0);
        work.coverage.assign(count * paintedExtras.size() * bytes, 0);
        work.overprinted.assign(count * chain.finalChannels * bytes, 0);
    }
    if (overlay) work.inkFlags.assign(readCount, 0);
    if (gamutPress) {
        // Workers come here at once; the profiles they share are read one
        // transform at a time. The check made at set-up serves the first.
        std::lock_guard<std::mutex> lock(gamutSetup);
        work.gamut = gamut ? std::move(gamut)
                           : std::make_unique<GamutCheck>(chain.srcProfile.get(), chain.sourceChannels, gamutPress,
                                                          static_cast<uint16_t>(bytes), gamutIntent,
                                                          settings.blackPointCompensation);
        work.gamutFlags.assign(count, 0);
        if (chain.overprint) work.gamutSource.assign(count * chain.sourceChannels * bytes, 0);
    }
    work.mid.assign(chain.firstTransform ? count * chain.midChannels * bytes : 0, 0);
    work.stages.clear();
    for (uint16_t ch : chain.transformOutChannels) work.stages.emplace_back(count * ch * bytes, 0);
    const size_t sourceBytes = packedSamples * bytes;
    const size_t colourBytes = static_cast<size_t>(chain.finalChannels) * bytes;
    if (ColorMemo::fits(sourceBytes, colourBytes) && transformCount() > 0) {
        work.memo = std::make_unique<ColorMemo>(sourceBytes, colourBytes);
        work.colour.assign(count * colourBytes, 0);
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

// Seconds since start.
static double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ColorConverter::convert() {
    const auto start = std::chrono::steady_clock::now();
    // Whatever way convert ends, the time spent is split into writing and
    // the rest.
    struct Timing {
        ColorConverter& c;
        std::chrono::steady_clock::time_point start;
        ~Timing() {
            c.facts->writingSeconds = c.writeSeconds;
            c.facts->conversionSeconds = std::max(0.0, secondsSince(start) - c.writeSeconds);
        }
    } timing{*this, start};
    say("开始转换...");
    if (settings.resample == Resample::Area) {
        convertArea();
    } else {
        convertBilinear();
    }
    // Single unreadable rows count as zeros, but a preview of which no row
    // could be read is all black and no preview at all.
    if (convertedRowCount == 0) throw TiffproofError("读取输入 TIFF 失败: 没有一行可以读取");
    reportWarnings();
    const auto writeStart = std::chrono::steady_clock::now();
    // The preview is written out whole first; then the saved profile and
    // the preview are renamed into place, so a write that fails replaces
    // neither.
    if (writeFailed) throw TiffproofError(writer->writeFailure());
    writer->complete();
    if (savedDynamic) savedDynamic->commit();
    writer->finish();
    writer.reset();
    writeSeconds += secondsSince(writeStart);
    if (savedDynamic) {
        savedDynamic.reset();
        say("动态 ICC 已保存: ", settings.saveDynamicPath);
    }
    say("转换完成: ", input->outHeight, " 行已处理");
    // The preview is written, but rows read as zeros: say so before success.
    if (failedRowCount > 0) warn("警告: ", failedRowCount.load(), " 行读取失败，预览不完整");
    if (richBlackPixelCount > 0 && convertedPixelCount > 0) {
        char share[32];
        std::snprintf(share, sizeof share, "%.2f", 100.0 * richBlackPixelCount / convertedPixelCount);
        warn("警告: K100 保留把 ", share,
             "% 的已读像素 (K 为 100% 且带其他油墨，如四色黑、套版黑) 变成了纯黑，"
             "印刷时更浅；只让纯 K100 变成纯黑请用 --k100 pure");
    }
}

void ColorConverter::writePreviewRow(uint32_t y, const uint8_t* row) {
    const auto start = std::chrono::steady_clock::now();
    const bool written = writer->writeRow(y, row);
    writeSeconds += secondsSince(start);
    if (!written) {
        warn("写入第 ", y, " 行失败");
        facts->failedWriteRows.push_back(y);
        writeFailed = true;
    }
}

// A plate set's row; its writer takes rows in order, like the preview's.
void ColorConverter::writeSetRow(uint16_t set, uint32_t y, const uint8_t* row) {
    if (!plateSetWriters[set]->writeRow(y, row)) plateSetWriteFailed = true;
}

void ColorConverter::emitRow(RowWork& work, uint32_t y, const uint8_t* row, uint16_t target) {
    if (work.output) {
        work.output->addRow(y, row, previewRowBytes, target);
    } else if (target == 0) {
        writePreviewRow(y, row);
    } else {
        writeSetRow(target - 1, y, row);
    }
}

void ColorConverter::report(RowWork& work, const std::string& text) {
    if (work.output) {
        work.output->addMessage(text);
    } else {
        warn(text);
    }
}

// libtiff's messages on a worker's handle, in the words of its default
// handlers, recorded with the band so they come out in order.
static int recordTiffMessage(void* user, const char* module, const char* fmt, va_list ap, const char* kind) {
    auto* work = static_cast<ColorConverter::RowWork*>(user);
    if (MutedTiffMessages::active()) return 1;
    if (!work->output) return 0;
    if (work->quiet) return 1;
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    work->output->addMessage(std::string(module ? std::string(module) + ": " : "") + kind + text + ".");
    return 1;
}
static int recordTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    return recordTiffMessage(user, module, fmt, ap, "");
}
static int recordTiffWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    return recordTiffMessage(user, module, fmt, ap, "Warning, ");
}

TiffPtr ColorConverter::openInputHandle(const std::string& path, RowWork& work) const {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, recordTiffError, &work);
    TIFFOpenOptionsSetWarningHandlerExtR(options, recordTiffWarning, &work);
    errno = 0;
    TiffPtr tif(TIFFOpenExt(path.c_str(), "rm", options));
    const int error = errno;  // why open failed: out of descriptors with many workers
    TIFFOpenOptionsFree(options);
    if (!tif) throw TiffproofError("无法打开输入 TIFF: " + path + (error ? reasonText(error) : std::string()));
    RowReader::deliverRgb(tif.get());
    return tif;
}

void ColorConverter::addCounts(const RowWork& work) {
    convertedRowCount += work.rows;
    convertedPixelCount += work.pixels;
    chainPixelCount += work.chainPixels;
    richBlackPixelCount += work.richBlackPixels;
    warningTally.add(work.tally);
}

void ColorConverter::runInBands(size_t readCount, size_t count,
                                const std::function<void(RowWork&, uint32_t, uint32_t)>& band,
                                const std::function<uint32_t(uint32_t)>& firstOwnedRow,
                                const std::vector<uint32_t>* columns, const std::vector<uint32_t>* rows) {
    unsigned threads = settings.threads == 0 ? usableCores() : settings.threads;
    // Each worker decodes into buffers of its own: with huge tiles or many
    // separate planes, fewer workers keep the total within a budget.
    if (threads > 1) {
        const ThreadBudget budget = ThreadBudget::fit(
            DecodeHold::of(inputTiff.get(), readCount, input->samplesPerPixel, input->bitsPerSample), threads);
        // One per core (the default) is not a count anyone asked for: it
        // gives way quietly.
        if (budget.threads < threads && settings.threads != 0) {
            const uint64_t mib = (budget.heldBytes + (1u << 20) - 1) >> 20;
            warn(budget.tiles ? concat("警告: 输入图块解码后 ", mib, " MiB")
                              : concat("警告: 输入各通道分平面存储，每个线程的解码行带 ", mib, " MiB"),
                 "，为限制内存，线程数由 ", threads, " 降为 ", budget.threads);
        }
        threads = budget.threads;
    }
    // Bands of preview rows, several per thread so the last ones finish
    // together, but long enough that the source row two bands share costs
    // little.
    const uint32_t bandRows = std::clamp<uint32_t>(input->outHeight / (threads * 8), 4, 32);
    const uint32_t bands = (input->outHeight + bandRows - 1) / bandRows;
    threads = std::min<unsigned>(threads, bands);
    if (threads <= 1) {
        RowWork work;
        prepareRowWork(work, readCount, count, columns, rows);
        band(work, 0, input->outHeight);
        addCounts(work);
        return;
    }
    std::vector<std::unique_ptr<RowWork>> works(threads);
    try {
        runBands(
            threads, bands,
            [&](unsigned worker, uint32_t b, BandOutput& output) {
                if (!works[worker]) {
                    auto work = std::make_unique<RowWork>();
                    work->tiff = openInputHandle(settings.inputPath, *work);
                    prepareRowWork(*work, readCount, count, columns, rows);
                    works[worker] = std::move(work);
                }
                RowWork& work = *works[worker];
                const uint32_t y0 = b * bandRows, y1 = std::min(input->outHeight, y0 + bandRows);
                work.output = &output;
                work.ownedFrom = firstOwnedRow(y0);
                band(work, y0, y1);
                work.output = nullptr;
            },
            [&](uint32_t, const BandOutput& output) {
                facts->failedReadRows.insert(facts->failedReadRows.end(), output.failedRows.begin(),
                                             output.failedRows.end());
                for (const BandOutput::Event& e : output.events()) {
                    if (e.isRow && e.target == 0) {
                        writePreviewRow(e.y, output.rowData(e));
                    } else if (e.isRow) {
                        writeSetRow(e.target - 1, e.y, output.rowData(e));
                    } else {
                        warn(e.text);
                    }
                }
            });
    } catch (const std::bad_alloc&) {
        // Carried over from a worker, reported as the dynamic profile's fit does.
        throw TiffproofError("内存不足");
    }
    for (const auto& work : works) {
        if (work) addCounts(*work);
    }
}

}  // namespace tiffproof
