#include "band_runner.h"

#include <climits>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "../common/error.h"

namespace tiffproof {

void BandOutput::addRow(uint32_t y, const uint8_t* row, size_t bytes) {
    // The bytes first: a copy that fails leaves no event pointing past them.
    const size_t offset = rows_.size();
    rows_.insert(rows_.end(), row, row + bytes);
    events_.push_back({true, y, offset, std::string()});
}

void BandOutput::addMessage(std::string text) { events_.push_back({false, 0, 0, std::move(text)}); }

void runBands(unsigned workers, uint32_t bandCount,
              const std::function<void(unsigned worker, uint32_t band, BandOutput& output)>& work,
              const std::function<void(uint32_t band, const BandOutput& output)>& replay) {
    struct Done {
        BandOutput output;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint32_t, Done> done;  // finished bands not yet replayed
    // The first band that finished but could not be put in done (no memory
    // for its entry), and why it failed.
    uint32_t lostBand = UINT32_MAX;
    std::exception_ptr lost;
    uint32_t nextClaim = 0, nextReplay = 0;
    bool stop = false;
    const uint32_t ahead = 2 * workers;

    auto loop = [&](unsigned worker) {
        for (;;) {
            uint32_t band;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || nextClaim >= bandCount || nextClaim < nextReplay + ahead; });
                if (stop || nextClaim >= bandCount) return;
                band = nextClaim++;
            }
            Done result;
            try {
                work(worker, band, result.output);
            } catch (...) {
                result.error = std::current_exception();
            }
            bool failed = static_cast<bool>(result.error);
            {
                std::lock_guard<std::mutex> lock(mutex);
                try {
                    done.emplace(band, std::move(result));
                } catch (...) {
                    // Outside a thread's try the failure would end the
                    // process; the band's output is lost, its failure is not.
                    if (band < lostBand) {
                        lostBand = band;
                        lost = result.error ? result.error : std::current_exception();
                    }
                    failed = true;
                }
            }
            changed.notify_all();
            if (failed) return;  // the calling thread stops the others when it gets there
        }
    };

    std::vector<std::thread> threads;
    auto stopAll = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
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
            Done result;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return done.count(band) > 0 || lostBand <= band; });
                auto it = done.find(band);
                if (it == done.end()) std::rethrow_exception(lost);
                result = std::move(it->second);
                done.erase(it);
                nextReplay = band + 1;
            }
            changed.notify_all();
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
