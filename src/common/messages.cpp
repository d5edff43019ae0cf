#include "messages.h"

#include <iostream>

namespace tiffproof {

namespace {

class StandardStreams : public MessageSink {
public:
    void info(const std::string& line) override { std::cout << line << std::endl; }
    void warning(const std::string& line) override { std::cerr << line << std::endl; }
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
