#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tiffproof {

// What one band produced, in the order it happened: preview rows and
// messages. Replayed on the calling thread, so the output and the messages
// come out exactly as a single thread would have written them.
class BandOutput {
public:
    // target 0 is the preview; others are pictures made beside it.
    void addRow(uint32_t y, const uint8_t* row, size_t bytes, uint16_t target = 0);
    void addMessage(std::string text);

    struct Event {
        bool isRow;
        uint32_t y;        // the preview row, for a row
        uint16_t target;   // whose row: 0 the preview, else a picture beside it
        size_t offset;     // where its bytes start in rows, for a row
        std::string text;  // the message, otherwise
    };
    const std::vector<Event>& events() const { return events_; }
    const uint8_t* rowData(const Event& e) const { return rows_.data() + e.offset; }

    // Source rows the band could not read, for the run's summary.
    std::vector<uint32_t> failedRows;

private:
    std::vector<Event> events_;
    std::vector<uint8_t> rows_;
};

// Runs work(worker, band, output) for bands 0..bandCount-1 on `workers`
// threads (worker is the thread's index, for its own state), and calls
// replay(band, output) on the calling thread for each band in band order.
// At most twice as many bands as workers are claimed ahead of the next band
// to replay, so memory stays bounded. A band that throws is replayed up to
// the failure, then the exception is rethrown on the calling thread once
// every worker has stopped; later bands are not replayed. A band whose
// result cannot be kept for lack of memory is not replayed either, and the
// std::bad_alloc (or the band's own failure) is rethrown the same way.
void runBands(unsigned workers, uint32_t bandCount,
              const std::function<void(unsigned worker, uint32_t band, BandOutput& output)>& work,
              const std::function<void(uint32_t band, const BandOutput& output)>& replay);

}  // namespace tiffproof
