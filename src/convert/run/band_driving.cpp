// Driving the bands: a driver's band function run over all preview rows, on
// this thread or on workers with handles of their own; the rows and messages
// of a worker's band replayed in order; the run's counts summed.
#include "color_converter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "../../common/elapsed.h"
#include "../../common/messages.h"
#include "../../common/output_target.h"
#include "../../common/tiff_messages.h"
#include "../../common/worker_threads.h"
#include "../../imaging/row_reader.h"
#include "band_runner.h"
#include "row_work.h"
#include "thread_budget.h"

namespace tiffproof {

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

// As many threads as asked for (one per core by default), fewer when each
// worker's decode buffers would pass the memory budget.
unsigned ColorConverter::bandThreads(size_t readCount) const {
    const unsigned threads = settings.threads == 0 ? usableCores() : settings.threads;
    if (threads <= 1) return threads;
    // Each worker decodes into buffers of its own: with huge tiles or many
    // separate planes, fewer workers keep the total within a budget.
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
    return budget.threads;
}

// A worker's band, on the thread that writes: its failed rows noted, its rows
// and messages given out in the order the band made them.
void ColorConverter::replayBand(const BandOutput& output) {
    facts->failedReadRows.insert(facts->failedReadRows.end(), output.failedRows.begin(), output.failedRows.end());
    for (const BandOutput::Event& e : output.events()) {
        if (e.isRow && e.target == 0) {
            writePreviewRow(e.y, output.rowData(e));
        } else if (e.isRow) {
            writeSetRow(e.target - 1, e.y, output.rowData(e));
        } else {
            warn(e.text);
        }
    }
}

void ColorConverter::runInBands(size_t readCount, size_t count,
                                const std::function<void(RowWork&, uint32_t, uint32_t)>& band,
                                const std::function<uint32_t(uint32_t)>& firstOwnedRow,
                                const std::vector<uint32_t>* columns, const std::vector<uint32_t>* rows) {
    unsigned threads = bandThreads(readCount);
    // Bands of preview rows, several per thread so the last ones finish
    // together, but long enough that the source row two bands share costs
    // little. A band's rows wait for replay, up to twice as many bands as
    // workers: with plate sets each preview row comes with a row per set,
    // so their bands are shortened to hold about 512 KiB.
    const size_t bandRowBytes = previewRowBytes * (1 + plateSetWriters.size());
    const auto rowsInBudget =
        static_cast<uint32_t>(std::min<size_t>(32, (size_t{512} << 10) / std::max<size_t>(1, bandRowBytes)));
    const uint32_t bandRows = std::clamp<uint32_t>(input->outHeight / (threads * 8), 4, std::max(4u, rowsInBudget));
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
            [&](uint32_t, const BandOutput& output) { replayBand(output); });
    } catch (const std::bad_alloc&) {
        // Carried over from a worker, reported as the dynamic profile's fit does.
        throw TiffproofError("内存不足");
    }
    for (const auto& work : works) {
        if (work) addCounts(*work);
    }
}

}  // namespace tiffproof
