#pragma once

#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tiffproof {

// Every message is one line, assembled from its pieces and flushed at once.
template <typename... Parts>
std::string concat(const Parts&... parts) {
    std::ostringstream s;
    (s << ... << parts);
    return s.str();
}

template <typename... Parts>
void say(const Parts&... parts) {
    std::cout << concat(parts...) << std::endl;
}

// While lines is set, every warning is also kept there (for the run's
// summary). Warnings may come from worker threads.
struct WarningLog {
    std::mutex mutex;
    std::vector<std::string>* lines = nullptr;
};
inline WarningLog& warningLog() {
    static WarningLog log;
    return log;
}

template <typename... Parts>
void warn(const Parts&... parts) {
    const std::string line = concat(parts...);
    std::cerr << line << std::endl;
    WarningLog& log = warningLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.lines) log.lines->push_back(line);
}

}  // namespace tiffproof
