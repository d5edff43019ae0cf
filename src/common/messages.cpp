#include "messages.h"

#include <iostream>

#include "printable.h"

namespace tiffproof {

namespace {

// A line reaches a terminal (or a log that is shown on one) with its
// control characters escaped: a path from a customer's folder, or a
// library's message quoting it, cannot move the cursor or ring the bell.
class StandardStreams : public MessageSink {
public:
    void info(const std::string& line) override { std::cout << printable(line) << std::endl; }
    void warning(const std::string& line) override { std::cerr << printable(line) << std::endl; }
};

thread_local MessageSink* installedSink = nullptr;

}  // namespace

MessageSink& standardStreams() {
    static StandardStreams streams;
    return streams;
}

MessageSink& currentSink() { return installedSink ? *installedSink : standardStreams(); }

MessageScope::MessageScope(MessageSink& sink) : previous_(installedSink) { installedSink = &sink; }

MessageScope::~MessageScope() { installedSink = previous_; }

}  // namespace tiffproof
