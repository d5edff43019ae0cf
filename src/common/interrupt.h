#pragma once

namespace tiffproof {

// Temporary files that must not outlive an interrupted run. When SIGINT,
// SIGTERM or SIGHUP arrives, every registered path is unlinked, "错误: 已中断"
// is printed and the process exits with status 1, the status of any failed
// run. The handlers are installed with the first registration.
//
// Registers path (copied now, so the handler only reads prepared memory);
// returns a slot for unregistering, or -1 when the path cannot be held (too
// long, or every slot taken), in which case an interrupt leaves it behind.
int registerTemporaryFile(const char* path);
// Forgets the slot; -1 is ignored.
void unregisterTemporaryFile(int slot);

}  // namespace tiffproof
