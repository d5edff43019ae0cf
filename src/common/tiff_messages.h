#pragma once

namespace tiffproof {

// While one is alive, libtiff's messages on this thread are dropped (the
// handlers ask). For a reader that first tries a faster way and, when that
// fails, reads the old way: the retry then says what went wrong, in the words
// it always did, and only once.
class MutedTiffMessages {
public:
    MutedTiffMessages() : was_(flag()) { flag() = true; }
    ~MutedTiffMessages() { flag() = was_; }
    MutedTiffMessages(const MutedTiffMessages&) = delete;
    MutedTiffMessages& operator=(const MutedTiffMessages&) = delete;

    static bool active() { return flag(); }

private:
    static bool& flag() {
        thread_local bool muted = false;
        return muted;
    }
    bool was_;
};

}  // namespace tiffproof
