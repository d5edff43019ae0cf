#pragma once

#include <string>
#include <vector>

#include "../common/messages.h"
#include "../convert/source/settings.h"

namespace tiffproof {

// --batch: the inputs (files and folders) named after the options.
struct BatchRequest {
    bool on = false;
    bool skipExisting = false;  // leave outputs newer than their input
    std::vector<std::string> inputs;
};

struct ScanResult {
    enum Outcome { Run, Help, Version, Fail } outcome = Run;
    std::string message;  // for Fail: the line to print on standard error, or empty
    Settings settings;
    BatchRequest batch;
    // For Fail: the argument the scan stopped at, its value when it had one,
    // and why when the message does not say.
    std::string failedArgument, failedValue, failReason;
    bool failHasValue = false;
};

// Scans the arguments after the program name as option/value pairs.
ScanResult scanOptions(const std::vector<std::string>& args);

// Program name and version, and those of Little CMS and libtiff.
std::string versionText();

// The whole program: inspector mode or a conversion; returns the exit
// status. Every message goes to sink.
int runCommandLine(int argc, char** argv, MessageSink& sink = standardStreams());

}  // namespace tiffproof
