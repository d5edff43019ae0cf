#include "png_streams.h"

#include <algorithm>
#include <stdexcept>

namespace tiffproof {

namespace {

// Per queue: enough rows to keep a thread busy while the caller converts,
// little beside the pictures' own size.
constexpr size_t kQueueBytes = size_t{1} << 20;

}  // namespace

PngStreams::PngStreams(unsigned threads) : threads_(std::max(1u, threads)), queues_(threads_ - 1) {}

PngStreams::~PngStreams() {
    {
        // A run that failed: what is queued need not be encoded.
        std::lock_guard<std::mutex> lock(mutex_);
        for (Queue& queue : queues_) queue.rows.clear();
    }
    stop();
}

void PngStreams::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

size_t PngStreams::add(uint32_t width, uint32_t height, uint16_t channels) {
    if (!workers_.empty()) throw std::logic_error("PngStreams::add after the first row");
    encoders_.push_back(std::make_unique<PngEncoder>(width, height, channels));
    rowBytes_.push_back(static_cast<size_t>(width) * channels);
    return encoders_.size() - 1;
}

void PngStreams::rethrowFailure() {
    if (failure_) std::rethrow_exception(failure_);
}

void PngStreams::addRow(size_t picture, const uint8_t* row) {
    const size_t worker = picture % threads_;
    if (worker == 0) {
        encoders_[picture]->addRow(row);
        return;
    }
    std::vector<uint8_t> copy(row, row + rowBytes_[picture]);
    std::unique_lock<std::mutex> lock(mutex_);
    // Started on the first row handed over, so a run of one thread, or one
    // that fails before its rows, starts none.
    if (workers_.empty()) {
        for (unsigned w = 1; w < threads_; ++w) workers_.emplace_back(&PngStreams::encode, this, w);
    }
    Queue& queue = queues_[worker - 1];
    changed_.wait(lock, [&] { return failure_ || queue.bytes < kQueueBytes; });
    rethrowFailure();
    queue.bytes += copy.size();
    queue.rows.emplace_back(picture, std::move(copy));
    changed_.notify_all();
}

void PngStreams::encode(unsigned worker) {
    Queue& queue = queues_[worker - 1];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return closing_ || failure_ || !queue.rows.empty(); });
        if (failure_ || queue.rows.empty()) return;
        std::pair<size_t, std::vector<uint8_t>> next = std::move(queue.rows.front());
        queue.rows.pop_front();
        lock.unlock();
        std::exception_ptr failed;
        try {
            encoders_[next.first]->addRow(next.second.data());
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        queue.bytes -= next.second.size();
        if (failed && !failure_) failure_ = failed;
        changed_.notify_all();
    }
}

std::vector<std::string> PngStreams::finish() {
    // The threads drain their queues before they see closing_.
    stop();
    rethrowFailure();
    std::vector<std::string> pngs;
    pngs.reserve(encoders_.size());
    for (const auto& encoder : encoders_) pngs.push_back(encoder->take());
    return pngs;
}

}  // namespace tiffproof
