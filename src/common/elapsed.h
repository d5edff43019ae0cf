#pragma once

#include <chrono>

namespace tiffproof {

// Seconds since start, on the clock the run's timings use.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tiffproof
