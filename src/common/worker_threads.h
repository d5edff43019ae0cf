#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace tiffproof {

// The cores this process may run on: its CPU affinity (taskset, a cgroup's
// cpuset), which std::thread::hardware_concurrency ignores; that where the
// affinity cannot be read. At least 1. The default worker count.
inline unsigned usableCores() {
#ifdef CPU_COUNT_S
    // The set grows until it holds every CPU the kernel knows of.
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (count > 0) return static_cast<unsigned>(count);
        if (got == 0 || errno != EINVAL) break;
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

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

// Runs work(begin, end) over [0, count) in pieces of chunk items, handed to
// up to workers threads one piece at a time as each finishes its last, so
// pieces of uneven cost still spread evenly. One worker (or one piece) runs
// the pieces in order on the calling thread, with no thread started.
// Failures reach the caller as with runWorkers.
inline void forChunks(unsigned workers, size_t count, size_t chunk, const std::function<void(size_t, size_t)>& work) {
    chunk = std::max<size_t>(1, chunk);
    const size_t pieces = (count + chunk - 1) / chunk;
    const auto threads = static_cast<unsigned>(std::min<size_t>(workers, pieces));
    if (threads <= 1) {
        for (size_t begin = 0; begin < count; begin += chunk) work(begin, std::min(count, begin + chunk));
        return;
    }
    std::atomic<size_t> next{0};
    runWorkers(threads, [&](unsigned) {
        for (size_t piece = next.fetch_add(1); piece < pieces; piece = next.fetch_add(1)) {
            work(piece * chunk, std::min(count, (piece + 1) * chunk));
        }
    });
}

}  // namespace tiffproof
