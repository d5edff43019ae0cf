#include "band_driving.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "../../common/error.h"
#include "../../common/input_file.h"
#include "../../common/messages.h"
#include "../../common/output_target.h"
#include "../../common/tiff_messages.h"
#include "../../common/worker_threads.h"
#include "../../imaging/row_reader.h"
#include "band_runner.h"
#include "row_conversion.h"
#include "thread_budget.h"

namespace tiffproof {

namespace {

// libtiff's messages on a worker's handle, in the words of its default
// handlers, recorded with the band so they come out in order.
int recordTiffMessage(void* user, const char* module, const char* fmt, va_list ap, const char* kind) {
    auto* work = static_cast<RowWork*>(user);
    if (MutedTiffMessages::active()) return 1;
    if (!work->output) return 0;
    if (work->quiet) return 1;
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    work->output->addMessage(std::string(module ? std::string(module) + ": " : "") + kind + text + ".");
    return 1;
}
int recordTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    return recordTiffMessage(user, module, fmt, ap, "");
}
int recordTiffWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    return recordTiffMessage(user, module, fmt, ap, "Warning, ");
}

// A worker's read-only handle on the input, opened as the set-up's is;
// libtiff's messages on it are recorded in work's band.
TiffPtr openInputHandle(const std::string& path, RowWork& work) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, recordTiffError, &work);
    TIFFOpenOptionsSetWarningHandlerExtR(options, recordTiffWarning, &work);
    errno = 0;
    TiffPtr tif = openTiffInput(path, "rm", options);
    const int error = errno;  // why open failed: out of descriptors with many workers
    TIFFOpenOptionsFree(options);
    if (!tif) throw TiffproofError("无法打开输入 TIFF: " + path + (error ? reasonText(error) : std::string()));
    RowReader::deliverRgb(tif.get());
    return tif;
}

// What one worker holds decoded: a plate set's worker a tile of each plate.
DecodeHold decodeHold(const RunContext& ctx, size_t readCount) {
    if (ctx.input.plates.empty()) {
        return DecodeHold::of(ctx.tiff, readCount, ctx.input.samplesPerPixel, ctx.input.bitsPerSample);
    }
    DecodeHold all;
    for (const PlateSource& p : ctx.input.plates) {
        const TiffPtr tif = openTiffInput(p.path, "rm");
        if (!tif) continue;  // the reader says why
        all.tileBytes += DecodeHold::of(tif.get(), readCount, 1, p.bits).tileBytes;
    }
    return all;
}

// As many threads as asked for (one per core by default), fewer when each
// worker's decode buffers would pass the memory budget.
unsigned bandThreads(const RunContext& ctx, size_t readCount) {
    const Settings& settings = ctx.settings;
    const unsigned threads = settings.threads == 0 ? usableCores() : settings.threads;
    if (threads <= 1) return threads;
    // Each worker decodes into buffers of its own: with huge tiles or many
    // separate planes, fewer workers keep the total within a budget.
    const ThreadBudget budget = ThreadBudget::fit(decodeHold(ctx, readCount), threads);
    // One per core (the default) is not a count anyone asked for: it
    // gives way quietly.
    if (budget.threads < threads && settings.threads != 0) {
        const uint64_t mib = (budget.heldBytes + (1u << 20) - 1) >> 20;
        warn(budget.tiles ? concat("警告: 输入图块解码后 ", mib, " MiB")
                          : concat("警告: 输入各通道分平面存储，每个线程的解码行带 ", mib, " MiB"),
             "，为限制内存，线程数由 ", threads, " 降为 ", budget.threads);
    }
    return budget.threads;
}

// Each worker's gamut check, made here on the calling thread: the profiles
// they share are read one transform at a time.
std::vector<std::unique_ptr<GamutCheck>> gamutChecks(const RunContext& ctx, unsigned threads,
                                                     std::unique_ptr<GamutCheck> first) {
    std::vector<std::unique_ptr<GamutCheck>> checks(threads);
    if (!ctx.gamutOn()) return checks;
    for (unsigned i = 0; i < threads; ++i) {
        checks[i] =
            i == 0 && first ? std::move(first) : gamutCheckFor(ctx.warnings, ctx.profiles, ctx.input, ctx.settings);
    }
    return checks;
}

}  // namespace

void runInBands(const RunContext& ctx, PreviewSink& sink, RunCounts& counts, std::unique_ptr<GamutCheck> firstGamut,
                const BandPlan& plan, const BandFunction& band) {
    const uint32_t height = ctx.input.outHeight;
    unsigned threads = bandThreads(ctx, plan.readCount);
    // Bands of preview rows, several per thread so the last ones finish
    // together, but long enough that the source row two bands share costs
    // little. A band's rows wait for replay, up to twice as many bands as
    // workers: with plate sets each preview row comes with a row per set,
    // so their bands are shortened to hold about 512 KiB.
    const size_t bandRowBytes = sink.bandRowBytes();
    const auto rowsInBudget =
        static_cast<uint32_t>(std::min<size_t>(32, (size_t{512} << 10) / std::max<size_t>(1, bandRowBytes)));
    const uint32_t bandRows = std::clamp<uint32_t>(height / (threads * 8), 4, std::max(4u, rowsInBudget));
    const uint32_t bands = (height + bandRows - 1) / bandRows;
    threads = std::min<unsigned>(threads, bands);
    if (threads <= 1) {
        RowWork work;
        work.failedRowsTo = &sink.failedReadRows();
        prepareRowWork(ctx, ctx.tiff, work, plan.readCount, plan.count, plan.columns, plan.rows, std::move(firstGamut));
        band(work, 0, height);
        counts.add(work);
        return;
    }
    std::vector<std::unique_ptr<RowWork>> works(threads);
    try {
        std::vector<std::unique_ptr<GamutCheck>> checks = gamutChecks(ctx, threads, std::move(firstGamut));
        runBands(
            threads, bands,
            [&](unsigned worker, uint32_t b, BandOutput& output) {
                if (!works[worker]) {
                    auto work = std::make_unique<RowWork>();
                    // A plate set's reader opens its plates itself.
                    if (ctx.input.plates.empty()) work->tiff = openInputHandle(ctx.settings.inputPath, *work);
                    prepareRowWork(ctx, work->tiff.get(), *work, plan.readCount, plan.count, plan.columns, plan.rows,
                                   std::move(checks[worker]));
                    works[worker] = std::move(work);
                }
                RowWork& work = *works[worker];
                const uint32_t y0 = b * bandRows, y1 = std::min(height, y0 + bandRows);
                work.output = &output;
                work.failedRowsTo = &output.failedRows;
                work.ownedFrom = plan.firstOwnedRow(y0);
                band(work, y0, y1);
                work.output = nullptr;
                work.failedRowsTo = nullptr;
            },
            [&](uint32_t, const BandOutput& output) { sink.replay(output); });
    } catch (const std::bad_alloc&) {
        // Carried over from a worker, reported as the dynamic profile's fit does.
        throw TiffproofError("内存不足");
    }
    for (const auto& work : works) {
        if (work) counts.add(*work);
    }
}

}  // namespace tiffproof
