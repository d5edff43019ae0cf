#pragma once

#include <string>

#include "handles.h"

namespace tiffproof {

// An open file descriptor, closed with its owner.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor to a new owner (libtiff, a FILE).
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Opens path (a file the run reads: the input, a profile, the samples) for
// reading, only when it is a regular file, also through links. Anything else
// is refused before it is opened for reading: a FIFO would block the open,
// and with it the run, until someone writes into it; a device or a socket
// holds no picture, profile or samples. Throws TiffproofError
// "输入路径不是普通文件: PATH".
//
// A folder, and a path that cannot be opened at all (missing, no
// permission), give an empty descriptor with errno saying why (EISDIR for a
// folder), for the caller's own "cannot open" message.
//
// The path is looked at first, then opened without waiting (O_NONBLOCK) and
// the opened file looked at again, so that a file replaced by a FIFO in
// between cannot block either. The descriptor returned reads normally.
FileDescriptor openRegularFile(const std::string& path);

// All of the file at path (opened by openRegularFile, so a FIFO or a device
// throws) into bytes; false when it cannot be opened or read.
bool readRegularFile(const std::string& path, std::string& bytes);

// libtiff's handle on the TIFF at path, as TIFFOpen(path, mode) gives it and
// with its messages (through the handlers set with TIFFSetErrorHandler), but
// opened by openRegularFile. None when the file cannot be opened or read.
TiffPtr openTiffInput(const std::string& path, const char* mode);
// The same with options: libtiff's messages go to the options' handlers,
// and a file that cannot be opened is left to the caller to report (errno
// says why).
TiffPtr openTiffInput(const std::string& path, const char* mode, TIFFOpenOptions* options);

// The ICC profile at path, read as cmsOpenProfileFromFile(path, "r") reads
// it, but opened by openRegularFile. None when it cannot be opened or is not
// a profile; the engine's log then holds why, in the engine's words.
ProfilePtr openProfileInput(const std::string& path);

}  // namespace tiffproof
