#include "band_runner.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "../../common/error.h"

namespace tiffproof {

void BandOutput::addRow(uint32_t y, const uint8_t* row, size_t bytes, uint16_t target) {
    // The bytes first: a copy that fails leaves no event pointing past them.
    const size_t offset = rows_.size();
    rows_.insert(rows_.end(), row, row + bytes);
    events_.push_back({true, y, target, offset, std::string()});
}

void BandOutput::addMessage(std::string text) { events_.push_back({false, 0, 0, 0, std::move(text)}); }

namespace {

struct Done {
    BandOutput output;
    std::exception_ptr error;
};

// The bands' shared state: which band is claimed next, which finished
// bands wait to be replayed, and whether the workers must stop.
class BandQueue {
public:
    BandQueue(uint32_t bandCount, unsigned workers) : bandCount_(bandCount), ahead_(2 * workers) {}

    // The next band for a worker, once it is close enough to the next band
    // to replay; false when there is none or the run stops.
    bool claim(uint32_t& band) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || nextClaim_ >= bandCount_ || nextClaim_ < nextReplay_ + ahead_; });
        if (stop_ || nextClaim_ >= bandCount_) return false;
        band = nextClaim_++;
        return true;
    }

    // Hands a finished band over; false when the worker must stop (the band
    // failed or could not be kept).
    bool finish(uint32_t band, Done&& result) {
        bool failed = static_cast<bool>(result.error);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            try {
                done_.emplace(band, std::move(result));
            } catch (...) {
                // Outside a thread's try the failure would end the process;
                // the band's output is lost, its failure is not.
                if (band < lostBand_) {
                    lostBand_ = band;
                    lost_ = result.error ? result.error : std::current_exception();
                }
                failed = true;
            }
        }
        changed_.notify_all();
        return !failed;  // the calling thread stops the others when it gets there
    }

    // Band's result once it is there; rethrows the failure of a band at or
    // before it that could not be kept.
    Done take(uint32_t band) {
        Done result;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return done_.count(band) > 0 || lostBand_ <= band; });
            auto it = done_.find(band);
            if (it == done_.end()) std::rethrow_exception(lost_);
            result = std::move(it->second);
            done_.erase(it);
            nextReplay_ = band + 1;
        }
        changed_.notify_all();
        return result;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint32_t, Done> done_;  // finished bands not yet replayed
    // The first band that finished but could not be put in done (no memory
    // for its entry), and why it failed.
    uint32_t lostBand_ = UINT32_MAX;
    std::exception_ptr lost_;
    uint32_t nextClaim_ = 0, nextReplay_ = 0;
    bool stop_ = false;
    const uint32_t bandCount_;
    const uint32_t ahead_;
};

}  // namespace

void runBands(unsigned workers, uint32_t bandCount,
              const std::function<void(unsigned worker, uint32_t band, BandOutput& output)>& work,
              const std::function<void(uint32_t band, const BandOutput& output)>& replay) {
    BandQueue queue(bandCount, workers);
    auto loop = [&](unsigned worker) {
        uint32_t band;
        while (queue.claim(band)) {
            Done result;
            try {
                work(worker, band, result.output);
            } catch (...) {
                result.error = std::current_exception();
            }
            if (!queue.finish(band, std::move(result))) return;
        }
    };

    std::vector<std::thread> threads;
    auto stopAll = [&] {
        queue.stop();
        for (std::thread& t : threads) t.join();
        threads.clear();
    };
    try {
        for (unsigned w = 0; w < workers; ++w) {
            try {
                threads.emplace_back(loop, w);
            } catch (const std::system_error&) {
                // Fewer threads than asked still finish the job.
                if (threads.empty()) throw TiffproofError("无法创建工作线程");
                break;
            }
        }
        for (uint32_t band = 0; band < bandCount; ++band) {
            Done result = queue.take(band);
            replay(band, result.output);
            if (result.error) std::rethrow_exception(result.error);
        }
    } catch (...) {
        stopAll();
        throw;
    }
    stopAll();
}

}  // namespace tiffproof
