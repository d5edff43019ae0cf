#include "interrupt.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace tiffproof {

namespace {

// A few files at most are open at once (preview, report, saved profile).
constexpr int kSlots = 16;

struct Slot {
    std::atomic<bool> used{false};  // taken by a registration
    std::atomic<bool> live{false};  // path is complete and to be removed
    char path[PATH_MAX];
};

Slot slots[kSlots];

// Worker processes of a folder run, at most one per worker thread allowed.
constexpr int kChildSlots = 1024;
std::atomic<pid_t> children[kChildSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads these ids");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads these flags");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

extern "C" void onInterrupt(int sig) {
    // Workers first: each removes its own files when told to end, and this
    // process's exit must not come before theirs (a caller that waits for
    // it would then find their temporary files).
    for (std::atomic<pid_t>& c : children) {
        const pid_t pid = c.load(std::memory_order_acquire);
        if (pid > 0) kill(pid, SIGTERM);
    }
    for (std::atomic<pid_t>& c : children) {
        const pid_t pid = c.load(std::memory_order_acquire);
        if (pid > 0) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    for (Slot& s : slots) {
        if (s.live.load(std::memory_order_acquire)) unlink(s.path);
    }
    // A broken pipe may be standard error itself.
    if (sig != SIGPIPE) {
        static const char message[] = "错误: 已中断\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
    }
    _exit(1);
}

void installHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigfillset(&action.sa_mask);  // one handler run at a time, whichever signal came
    for (int sig : kSignals) {
        // A signal the caller ignored stays ignored: nohup's hang-up, a
        // background job's interrupt; an ignored SIGPIPE or SIGXFSZ means the
        // write fails instead, which every writer reports and cleans up after.
        struct sigaction inherited;
        if (sigaction(sig, nullptr, &inherited) == 0 && !(inherited.sa_flags & SA_SIGINFO) &&
            inherited.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &action, nullptr);
    }
}

void ensureHandlers() {
    static std::once_flag installed;
    std::call_once(installed, installHandlers);
}

}  // namespace

int registerTemporaryFile(const char* path) {
    ensureHandlers();
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!slots[i].used.compare_exchange_strong(expected, true)) continue;
        std::memcpy(slots[i].path, path, length + 1);
        slots[i].live.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

bool registerChildProcess(pid_t pid) {
    ensureHandlers();
    for (std::atomic<pid_t>& c : children) {
        pid_t expected = 0;
        if (c.compare_exchange_strong(expected, pid)) return true;
    }
    return false;
}

void unregisterChildProcess(pid_t pid) {
    for (std::atomic<pid_t>& c : children) {
        pid_t expected = pid;
        if (c.compare_exchange_strong(expected, 0)) return;
    }
}

void forgetInheritedRegistrations() {
    for (Slot& s : slots) {
        s.live.store(false, std::memory_order_release);
        s.used.store(false, std::memory_order_release);
    }
    for (std::atomic<pid_t>& c : children) c.store(0, std::memory_order_release);
}

void becomeWorkerProcess(pid_t parent) {
    forgetInheritedRegistrations();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigfillset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Died before the request took hold: nobody would send it.
    if (getppid() != parent) _exit(1);
}

void addInterruptSignals(sigset_t* set) {
    for (int sig : kSignals) sigaddset(set, sig);
}

void unregisterTemporaryFile(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    slots[slot].live.store(false, std::memory_order_release);
    slots[slot].used.store(false, std::memory_order_release);
}

}  // namespace tiffproof
