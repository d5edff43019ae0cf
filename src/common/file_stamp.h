#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace tiffproof {

// A file's size and modification time (to the nanosecond): what make and
// rsync take to say a file is the one seen before.
struct FileStamp {
    long long size = 0;
    long long seconds = 0;
    long nanoseconds = 0;
    bool operator==(const FileStamp& o) const {
        return size == o.size && seconds == o.seconds && nanoseconds == o.nanoseconds;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The stamp of the regular file at path (links followed); none when there
// is no such file.
inline std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                     static_cast<long>(st.st_mtim.tv_nsec)};
}

}  // namespace tiffproof
