#pragma once

#include <cstdio>
#include <string>

namespace tiffproof {

// A new file written under a temporary name beside its final place and
// renamed over it only when complete, so a reader sees either the old file
// or the whole new one, and a failed or interrupted run leaves no trace.
// Every writer (preview, report, saved profile) goes through here.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Resolves the target (resolveOutputTarget, whose refusal it throws) and
    // creates an empty temporary file ".tp-XXXXXX" in the target's folder,
    // short enough to fit wherever the final name fits, with the
    // permissions of the regular file it replaces, else those a new file
    // gets. It is registered for removal on interrupt. On failure throws
    // TiffproofError: failure, ": ", path and the system's reason.
    void open(const std::string& path, const std::string& failure);

    int fd() const { return fd_; }
    // Hands the descriptor to a writer that closes it itself (TIFFFdOpen,
    // fdopen); the file is still removed unless committed.
    int releaseFd();
    const std::string& tempPath() const { return temp_; }
    // Writes all of text to the held descriptor; throws as open does.
    void write(const std::string& text);

    // Closes the descriptor if still held and renames the file over the
    // target. Throws as open does when that fails; the temporary file is
    // then removed.
    void commit();
    // Removes the temporary file now (also done by the destructor).
    void discard();

private:
    std::string path_;    // as the caller named it, for messages
    std::string target_;  // what is replaced
    std::string temp_;
    std::string failure_;
    int fd_ = -1;
    int slot_ = -1;  // interrupt registration
};

// In a folder run's worker: every temporary file opened from now on is also
// recorded in the file fd (device, inode and path of each), so that the
// parent can remove what a worker killed outright (SIGKILL, the OOM killer)
// leaves behind. -1 records no more.
void recordTemporaryFilesIn(int fd);
// Removes each file recorded in journal (read from its start) that is still
// there as the same file: none of a worker that ended by itself, whatever
// one killed outright left.
void removeRecordedTemporaryFiles(std::FILE* journal);

// Writes text to path through an AtomicFile; throws as AtomicFile does.
void writeFileAtomically(const std::string& path, const std::string& text, const std::string& failure);

}  // namespace tiffproof
