#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../../output/preview_writer.h"
#include "../source/run_summary.h"
#include "band_runner.h"
#include "row_work.h"

namespace tiffproof {

// Where a run's finished rows go, on the thread that writes: the preview's
// writer (target 0) and the writers of further plate sets (target 1 on).
// A band on a worker records its rows instead; they are replayed in order.
// rowBytes: a preview row's; setRowBytes: a further set's (its colour alone).
class PreviewSink {
public:
    PreviewSink(PreviewWriter& preview, const std::vector<std::unique_ptr<PreviewWriter>>& sets, RunSummary& facts,
                size_t rowBytes, size_t setRowBytes)
        : preview_(preview), sets_(sets), facts_(facts), rowBytes_(rowBytes), setRowBytes_(setRowBytes) {}

    // Row y of target from work's band: written, or recorded for replay.
    void emit(RowWork& work, uint32_t y, const uint8_t* row, uint16_t target = 0);
    // A worker's band on the writing thread: its failed rows noted, its rows
    // and messages given out in the order the band made them.
    void replay(const BandOutput& output);

    const PreviewWriter& writer(uint16_t target) const { return target == 0 ? preview_ : *sets_[target - 1]; }
    size_t setCount() const { return sets_.size(); }
    // What a band holds of one preview row of every target.
    size_t bandRowBytes() const { return rowBytes_ + sets_.size() * setRowBytes_; }
    bool previewFailed() const { return previewFailed_; }
    bool setFailed() const { return setFailed_; }
    double writeSeconds() const { return writeSeconds_; }
    // The run's list of source rows that failed to read, for the calling thread's own bands.
    std::vector<uint32_t>& failedReadRows() { return facts_.failedReadRows; }

private:
    void write(uint32_t y, const uint8_t* row, uint16_t target);

    PreviewWriter& preview_;
    const std::vector<std::unique_ptr<PreviewWriter>>& sets_;
    RunSummary& facts_;
    size_t rowBytes_, setRowBytes_;
    bool previewFailed_ = false, setFailed_ = false;
    double writeSeconds_ = 0;  // spent handing rows to the preview's writer
};

}  // namespace tiffproof
