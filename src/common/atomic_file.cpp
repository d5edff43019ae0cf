#include "atomic_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "error.h"
#include "interrupt.h"
#include "output_target.h"

namespace tiffproof {

namespace {

int journalFd = -1;  // recordTemporaryFilesIn

// One record: "device inode path" and a NUL, since a path may hold any other
// byte; written in one call, so a worker killed mid-way leaves a record
// whole or not at all as far as the reader's parse goes.
void recordTemporaryFile(int fd, const std::string& path) {
    struct stat st;
    if (journalFd < 0 || fstat(fd, &st) != 0) return;
    std::string record = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + path;
    record.push_back('\0');
    ssize_t n;
    do {
        n = ::write(journalFd, record.data(), record.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace

void recordTemporaryFilesIn(int fd) { journalFd = fd; }

void removeRecordedTemporaryFiles(std::FILE* journal) {
    std::rewind(journal);
    std::string record;
    for (int c = std::fgetc(journal); c != EOF; c = std::fgetc(journal)) {
        if (c != '\0') {
            record.push_back(static_cast<char>(c));
            continue;
        }
        const size_t first = record.find(' ');
        const size_t second = first == std::string::npos ? first : record.find(' ', first + 1);
        if (second != std::string::npos) {
            const std::string path = record.substr(second + 1);
            struct stat st;
            // Renamed into place or removed by the worker, the name is gone or
            // is someone else's file now.
            if (lstat(path.c_str(), &st) == 0 && std::to_string(st.st_dev) == record.substr(0, first) &&
                std::to_string(st.st_ino) == record.substr(first + 1, second - first - 1)) {
                unlink(path.c_str());
            }
        }
        record.clear();
    }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::open(const std::string& path, const std::string& failure) {
    discard();
    path_ = path;
    failure_ = failure;
    target_ = resolveOutputTarget(path);
    const size_t slash = target_.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + ".tp-XXXXXX";
    // No interrupt between creating the file and registering it for removal:
    // one arriving then would leave the file behind. It is delivered once the
    // registration (which also installs the handler) is done.
    struct BlockInterrupts {
        sigset_t blocked, previous;
        BlockInterrupts() {
            sigemptyset(&blocked);
            addInterruptSignals(&blocked);
            pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        }
        ~BlockInterrupts() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    } block;
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw TiffproofError(failure + ": " + path + reasonText(errno));
    // mkstemp creates 0600. A file replaced keeps its permissions (a private
    // preview stays private); a new one gets the usual ones.
    struct stat old;
    if (stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        fchmod(fd, old.st_mode & 0777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    fd_ = fd;
    temp_ = temp;
    slot_ = registerTemporaryFile(temp_.c_str());
    recordTemporaryFile(fd, temp_);
}

int AtomicFile::releaseFd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void AtomicFile::commit() {
    int error = 0;
    if (fd_ >= 0 && close(releaseFd()) != 0) error = errno;
    if (error == 0 && std::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) {
        discard();
        throw TiffproofError(failure_ + ": " + path_ + reasonText(error));
    }
    // Renamed first: an interrupt in between unlinks a name that is gone.
    unregisterTemporaryFile(slot_);
    slot_ = -1;
    temp_.clear();
}

void AtomicFile::discard() {
    if (fd_ >= 0) close(releaseFd());
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
    unregisterTemporaryFile(slot_);
    slot_ = -1;
}

void AtomicFile::write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw TiffproofError(failure_ + ": " + path_ + reasonText(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
}

void writeFileAtomically(const std::string& path, const std::string& text, const std::string& failure) {
    AtomicFile file;
    file.open(path, failure);
    file.write(text);
    file.commit();
}

}  // namespace tiffproof
