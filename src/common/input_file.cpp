#include "input_file.h"

#include <fcntl.h>
#include <lcms2_plugin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error.h"

namespace tiffproof {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.release();
    }
    return *this;
}

namespace {

// False for a regular file; true, with errno EISDIR, for a folder (left to
// the caller's "cannot open"); anything else is refused.
bool notRegular(const struct stat& st, const std::string& path) {
    if (S_ISREG(st.st_mode)) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return true;
    }
    throw TiffproofError("输入路径不是普通文件: " + path);
}

}  // namespace

FileDescriptor openRegularFile(const std::string& path) {
    // Looked at before opening: opening some devices already does something.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || notRegular(st, path)) return FileDescriptor();
    // Opening a FIFO without O_NONBLOCK waits for a writer.
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;
    const int flags = fcntl(fd.get(), F_GETFL);
    if (fstat(fd.get(), &st) != 0 || flags < 0 || notRegular(st, path) ||
        fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        fd = FileDescriptor();
        errno = error;
    }
    return fd;
}

bool readRegularFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    const FileDescriptor fd = openRegularFile(path);
    if (!fd) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

TiffPtr openTiffInput(const std::string& path, const char* mode) {
    FileDescriptor fd = openRegularFile(path);
    if (!fd) {
        // What TIFFOpen says when it cannot open the file.
        TIFFErrorExt(nullptr, "TIFFOpen", "%s: %s", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    TiffPtr tif(TIFFFdOpen(fd.get(), path.c_str(), mode));
    // The handle closes the descriptor; a failed open leaves it to us.
    if (tif) fd.release();
    return tif;
}

TiffPtr openTiffInput(const std::string& path, const char* mode, TIFFOpenOptions* options) {
    FileDescriptor fd = openRegularFile(path);
    if (!fd) return nullptr;
    TiffPtr tif(TIFFFdOpenExt(fd.get(), path.c_str(), mode, options));
    if (tif) fd.release();
    return tif;
}

ProfilePtr openProfileInput(const std::string& path) {
    FileDescriptor fd = openRegularFile(path);
    if (!fd) {
        // What the engine logs when it cannot open a profile's file itself.
        cmsSignalError(nullptr, cmsERROR_FILE, "File '%s' not found", path.c_str());
        return nullptr;
    }
    std::FILE* stream = fdopen(fd.get(), "rb");
    if (!stream) return nullptr;
    fd.release();
    // The profile reads its tags from the stream as it needs them and closes
    // it with itself; one that fails to open has closed it already (unless
    // memory ran out on the way).
    return ProfilePtr(cmsOpenProfileFromStream(stream, "r"));
}

}  // namespace tiffproof
