#pragma once

#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace tiffproof {

// Runs work(0) … work(count - 1) at once, index 0 on the calling thread, and
// waits for all of them. An exception in any of them (std::bad_alloc above
// all) is carried over and rethrown here once every thread has finished,
// instead of ending the process from a worker.
inline void runWorkers(unsigned count, const std::function<void(unsigned)>& work) {
    std::vector<std::exception_ptr> failures(count);
    auto guarded = [&](unsigned i) {
        try {
            work(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned i = 1; i < count; ++i) threads.emplace_back(guarded, i);
    } catch (...) {
        // A thread that cannot start: its share is done here instead.
        for (unsigned i = static_cast<unsigned>(threads.size()) + 1; i < count; ++i) guarded(i);
    }
    guarded(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& f : failures) {
        if (f) std::rethrow_exception(f);
    }
}

}  // namespace tiffproof
