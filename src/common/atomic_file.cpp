#include "atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tiffproof {

int createTempFileBeside(const std::string& path, std::string& tempPath) {
    tempPath = path + ".tmp-XXXXXX";
    const int fd = mkstemp(tempPath.data());
    if (fd < 0) return -1;
    // mkstemp creates 0600; the final file gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
    std::string temp;
    const int fd = createTempFileBeside(path, temp);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = close(fd) == 0 && done == text.size() && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

}  // namespace tiffproof
