#pragma once

// What the tests share beyond the generated inputs (fixture_files.h): an
// in-process run of the command line with its output captured, a child
// process run of the built program, and a folder of the usual profiles.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "fixture_files.h"

namespace fixtures {

struct RunResult {
    int status = 0;
    std::string out;
    std::string err;
};
// Runs the command line in this process with its messages captured.
RunResult run(const std::vector<std::string>& args);

// Keeps the lines the code under test says, as the standard streams would
// show them; installed on this thread while it lives.
class CapturedMessages : public tiffproof::MessageSink {
public:
    CapturedMessages() : scope_(*this) {}
    void info(const std::string& line) override { out += line + "\n"; }
    void warning(const std::string& line) override { err += line + "\n"; }
    std::string out, err;

private:
    tiffproof::MessageScope scope_;
};

// Runs the built program as a child process with standard output and error
// captured. A child still running after timeoutSeconds is killed and reported
// with status -1; a child ended by a signal has status 128 + signal. A
// nonzero addressSpaceLimit caps its address space (RLIMIT_AS) in bytes.
// during, when given, is called with the child's id while it runs. A nonzero
// fileSizeLimit caps the files it writes (RLIMIT_FSIZE, SIGXFSZ ignored), as a
// full disk would.
//
// cutoff ends the child's run from outside: its pipe (STDOUT_FILENO or
// STDERR_FILENO) is a pipe with no reader left, so the first write there
// raises SIGPIPE; with fileSizeSignal a file-size limit raises SIGXFSZ, as
// it does by default in a shell, instead of only failing the write.
struct Cutoff {
    int pipe = -1;
    bool fileSizeSignal = false;
};
RunResult runChild(const std::string& binary, const std::vector<std::string>& args, double timeoutSeconds,
                   uint64_t addressSpaceLimit = 0, const std::function<void(int)>& during = {},
                   uint64_t fileSizeLimit = 0, const Cutoff& cutoff = {});

// True when the lines appear in text in this order.
::testing::AssertionResult containsInOrder(const std::string& text, const std::vector<std::string>& lines);

}  // namespace fixtures

namespace fixtures {

// A temporary folder holding the generated profiles most tests use.
struct Workspace {
    Workspace();
    TempDir dir;
    std::string path(const std::string& name) const { return dir.path(name); }
    // Replaces every @name in text by that profile's path: @cmyk, @cmykPlain,
    // @cmykIn, @cmykOut, @srgb, @gray, @lab, @link, @rgblink, @garbage, and
    // @missing (a file that does not exist).
    std::string expand(std::string text) const;
    std::string cmyk;        // CMYK LUT profile, colorant table C, M, Y, Black
    std::string cmykPlain;   // the same without a colorant table
    std::string cmykLowerK;  // colorant table with lower-case "k" as fourth entry
    std::string gray;
    std::string srgb;
    std::string lab;
    std::string cmykLink;        // CMYK -> CMYK device link
    std::string rgbCmykLink;     // RGB -> CMYK device link
    std::string cmykInputOnly;   // A2B only: cannot be a destination
    std::string cmykOutputOnly;  // B2A only: cannot be a source
    std::string garbage;         // not a profile
};

}  // namespace fixtures
