#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "png_memory.h"

namespace tiffproof {

// Several PNG pictures encoded while their rows arrive, so no picture is
// held whole. One thread hands in the rows, each picture's in order; the
// encoding is spread over `threads` threads, the caller's among them:
// picture i always goes to the same one, which keeps its rows in order. A
// thread's queue holds about 1 MiB; handing in waits while it is full.
class PngStreams {
public:
    explicit PngStreams(unsigned threads);
    // Stops and joins the encoding threads; unfinished pictures are dropped.
    ~PngStreams();
    PngStreams(const PngStreams&) = delete;
    PngStreams& operator=(const PngStreams&) = delete;

    // A new picture, before any row of any picture is handed in (the
    // encoding threads read the list unlocked); returns its index.
    size_t add(uint32_t width, uint32_t height, uint16_t channels);
    // The next row of the picture (width × channels bytes). Throws the
    // encoding's failure (TiffproofError, std::bad_alloc) once one is known.
    void addRow(size_t picture, const uint8_t* row);
    // Waits for every row to be encoded; the PNGs in the order added.
    std::vector<std::string> finish();

private:
    struct Queue {
        std::deque<std::pair<size_t, std::vector<uint8_t>>> rows;
        size_t bytes = 0;
    };
    void encode(unsigned worker);
    void rethrowFailure();
    void stop();

    unsigned threads_;
    std::vector<std::unique_ptr<PngEncoder>> encoders_;
    std::vector<size_t> rowBytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Queue> queues_;  // one per encoding thread but the caller's
    bool closing_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> workers_;
};

}  // namespace tiffproof
