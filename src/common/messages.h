#pragma once

#include <sstream>
#include <string>

namespace tiffproof {

// Every message is one line, assembled from its pieces and flushed at once.
template <typename... Parts>
std::string concat(const Parts&... parts) {
    std::ostringstream s;
    (s << ... << parts);
    return s.str();
}

// Where messages go: lines of progress and results, and warning lines
// (errors included). Each call is one whole line, without its newline.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void info(const std::string& line) = 0;
    virtual void warning(const std::string& line) = 0;
};

// Standard output and standard error, each line flushed at once and shown
// as printable() shows it: control characters escaped, whatever the line
// quotes (paths, names from files, libtiff's and Little CMS's messages).
MessageSink& standardStreams();

// The sink say() and warn() write to on this thread: the innermost
// MessageScope's, else standard streams. A run installs its sink on the
// thread that runs it; its workers' messages are replayed on that thread.
MessageSink& currentSink();

class MessageScope {
public:
    explicit MessageScope(MessageSink& sink);
    ~MessageScope();
    MessageScope(const MessageScope&) = delete;
    MessageScope& operator=(const MessageScope&) = delete;

private:
    MessageSink* previous_;
};

template <typename... Parts>
void say(const Parts&... parts) {
    currentSink().info(concat(parts...));
}

template <typename... Parts>
void warn(const Parts&... parts) {
    currentSink().warning(concat(parts...));
}

}  // namespace tiffproof
