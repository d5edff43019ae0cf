/*
 * Finished rows reach their writers here: emit writes a row at once, or records it in the band's
 * BandOutput when the band runs on a worker, and replay later gives out such a band's rows and
 * messages in the order they were made. Write failures only set flags; convert() checks them after
 * the pass and throws.
 */
#include "preview_sink.h"

#include <chrono>

#include "../../common/elapsed.h"
#include "../../common/messages.h"

namespace tiffproof {

void PreviewSink::write(uint32_t y, const uint8_t* row, uint16_t target) {
    if (target != 0) {
        // A plate set's writer takes rows in order, like the preview's.
        if (!sets_[target - 1]->writeRow(y, row)) setFailed_ = true;
        return;
    }
    // Only preview writes are timed and listed in failedWriteRows; a plate set's failure just sets
    // setFailed_.
    const auto start = std::chrono::steady_clock::now();
    const bool written = preview_.writeRow(y, row);
    writeSeconds_ += secondsSince(start);
    if (!written) {
        warn("写入第 ", y, " 行失败");
        facts_.failedWriteRows.push_back(y);
        previewFailed_ = true;
    }
}

void PreviewSink::emit(RowWork& work, uint32_t y, const uint8_t* row, uint16_t target) {
    if (work.output) {
        work.output->addRow(y, row, target == 0 ? rowBytes_ : setRowBytes_, target);
    } else {
        write(y, row, target);
    }
}

void PreviewSink::replay(const BandOutput& output) {
    facts_.failedReadRows.insert(facts_.failedReadRows.end(), output.failedRows.begin(), output.failedRows.end());
    for (const BandOutput::Event& e : output.events()) {
        if (e.isRow) {
            write(e.y, output.rowData(e), e.target);
        } else {
            warn(e.text);
        }
    }
}

}  // namespace tiffproof
