#pragma once

#include <signal.h>

namespace tiffproof {

// Temporary files that must not outlive an interrupted run. When SIGINT,
// SIGTERM or SIGHUP arrives, every registered path is unlinked, "错误: 已中断"
// is printed and the process exits with status 1, the status of any failed
// run. A file-size limit reached (SIGXFSZ) ends the run the same way, and so
// does a reader of standard output or error that has gone (SIGPIPE), without
// a message: nobody would read it. SIGPIPE or SIGXFSZ ignored when the
// program starts stays ignored, so the write fails instead (EPIPE, EFBIG)
// and the writer reports it. The handlers are installed with the first
// registration.
//
// Registers path (copied now, so the handler only reads prepared memory);
// returns a slot for unregistering, or -1 when the path cannot be held (too
// long, or every slot taken), in which case an interrupt leaves it behind.
int registerTemporaryFile(const char* path);
// Forgets the slot; -1 is ignored.
void unregisterTemporaryFile(int slot);

// Worker processes that must not outlive an interrupted run: the handler
// sends each SIGTERM (whose handler, inherited, removes that worker's own
// temporary files) and waits for it before removing this process's files.
// False when every slot is taken. Block the signals (addInterruptSignals)
// from before fork until the registration, or a worker could be missed.
bool registerChildProcess(pid_t pid);
void unregisterChildProcess(pid_t pid);
// In a new worker process, right after fork: the files and workers that the
// parent registered are the parent's to remove, not this process's.
void forgetInheritedRegistrations();
// In a new worker process, right after fork (with the signals blocked):
// forgets the parent's registrations, ends on SIGTERM even if the parent was
// started with it ignored, and is sent SIGTERM when the parent dies, killed
// outright or not, so that no worker outlives it and each removes its own
// temporary files. Exits at once when the parent is already gone.
void becomeWorkerProcess(pid_t parent);

// Adds the signals above to set, for blocking them while a file exists that
// is not registered yet.
void addInterruptSignals(sigset_t* set);

}  // namespace tiffproof
