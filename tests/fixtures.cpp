/*
 * Helpers that run tiffproof and check its output. run calls the command-line entry point
 * in-process and captures its messages. runChild executes a built binary in a forked process, with
 * output redirected to files, optional resource limits, a timeout and an optional pipe that has no
 * reader. Workspace saves a set of profiles into its own temporary directory when constructed, and
 * expand swaps @-names in argument text for their paths.
 */
#include "fixtures.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "cli/options.h"

namespace fixtures {

using tiffproof::ProfilePtr;

::testing::AssertionResult containsInOrder(const std::string& text, const std::vector<std::string>& lines) {
    // Each line is searched for from the end of the previous match, so a repeated line needs a
    // repeated occurrence. For example, lines {"a", "a"} match "a b a" but {"b", "b"} do not.
    size_t pos = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, pos);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "missing (in order): " << line << "\n--- in ---\n" << text;
        }
        pos = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

RunResult run(const std::vector<std::string>& args) {
    // storage owns the strings argv points into and must outlive the call. argv[0] is the program
    // name and the list ends with a null pointer, as a real main receives it.
    std::vector<std::string> storage;
    storage.push_back("tiffproof");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    CapturedMessages messages;
    RunResult r;
    r.status = tiffproof::runCommandLine(static_cast<int>(storage.size()), argv.data(), messages);
    r.out = messages.out;
    r.err = messages.err;
    return r;
}

RunResult runChild(const std::string& binary, const std::vector<std::string>& args, double timeoutSeconds,
                   uint64_t addressSpaceLimit, const std::function<void(int)>& during, uint64_t fileSizeLimit,
                   const Cutoff& cutoff) {
    TempDir io;
    const std::string outPath = io.path("out"), errPath = io.path("err");
    std::vector<std::string> storage = {"tiffproof"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int readerGone[2] = {-1, -1};
    // A failed pipe, like a failed fork, gives status -2.
    if (cutoff.pipe >= 0 && pipe(readerGone) != 0) return RunResult{-2, "", ""};
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, output goes to files in io. Exit code 126 marks a setup failure and 127 a
        // failed exec.
        if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(126);
        if (cutoff.pipe >= 0) {
            // Only the write end stays open: the pipe has no reader at all.
            if (dup2(readerGone[1], cutoff.pipe) < 0) _exit(126);
            close(readerGone[0]);
            close(readerGone[1]);
            // SIGPIPE is reset to its default, so a write to the readerless pipe ends the program
            // with that signal.
            signal(SIGPIPE, SIG_DFL);
        }
        if (addressSpaceLimit > 0) {
            const rlimit limit{addressSpaceLimit, addressSpaceLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (fileSizeLimit > 0) {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            // With fileSizeSignal, SIGXFSZ keeps its default action and ends the program.
            // Otherwise the signal is ignored and a write past the limit fails with an error
            // instead.
            signal(SIGXFSZ, cutoff.fileSizeSignal ? SIG_DFL : SIG_IGN);
        }
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes both ends as well; otherwise its own read end would keep a reader alive.
    if (cutoff.pipe >= 0) {
        close(readerGone[0]);
        close(readerGone[1]);
    }
    RunResult r;
    if (pid < 0) {
        r.status = -2;
        return r;
    }
    // during runs after the fork while the child may still be working, for example to send it a
    // signal.
    if (during) during(pid);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // Polls every 10 ms. Past the deadline the child is killed, reaped and reported with status
    // -1.
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        usleep(10000);
    }
    // Status is reported as a shell does: the exit code, or 128 plus the signal number, for
    // example 141 for SIGPIPE (13).
    r.status = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::vector<uint8_t> out = readFile(outPath), err = readFile(errPath);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

// Profiles are saved into dir, so they last as long as this Workspace. garbage is a file that is
// not a profile, and @missing names a file that is never created here.
Workspace::Workspace() {
    auto save = [this](const std::string& name, ProfilePtr p) {
        const std::string file = dir.path(name);
        saveProfile(p.get(), file);
        return file;
    };
    cmyk = save("cmyk.icc", makeCmykProfile({"Cyan", "Magenta", "Yellow", "Black"}));
    cmykPlain = save("cmyk_plain.icc", makeCmykProfile());
    cmykLowerK = save("cmyk_k.icc", makeCmykProfile({"c", "m", "y", "k"}));
    gray = save("gray.icc", makeGrayProfile());
    srgb = save("srgb.icc", ProfilePtr(cmsCreate_sRGBProfile()));
    lab = save("lab.icc", ProfilePtr(cmsCreateLab4Profile(nullptr)));
    cmykLink = save("link_cmyk.icc", makeCmykLink());
    rgbCmykLink = save("link_rgb_cmyk.icc", makeRgbToCmykLink());
    cmykInputOnly = save("cmyk_in.icc", makeCmykProfile({}, true, false));
    cmykOutputOnly = save("cmyk_out.icc", makeCmykProfile({}, false, true));
    garbage = dir.path("garbage.icc");
    writeFile(garbage, "this is not an ICC profile");
}

std::string Workspace::expand(std::string text) const {
    // Longer names first, so @cmyk does not eat the start of @cmykPlain.
    const std::pair<const char*, std::string> names[] = {{"@cmykPlain", cmykPlain},
                                                         {"@cmykIn", cmykInputOnly},
                                                         {"@cmykOut", cmykOutputOnly},
                                                         {"@cmyk", cmyk},
                                                         {"@srgb", srgb},
                                                         {"@gray", gray},
                                                         {"@rgblink", rgbCmykLink},
                                                         {"@link", cmykLink},
                                                         {"@lab", lab},
                                                         {"@garbage", garbage},
                                                         {"@missing", path("missing.icc")}};
    for (const auto& [key, value] : names) {
        // Every occurrence of each key is replaced. The loop relies on no value containing a key.
        for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, std::strlen(key), value);
    }
    return text;
}

}  // namespace fixtures
