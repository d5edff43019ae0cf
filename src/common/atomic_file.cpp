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
