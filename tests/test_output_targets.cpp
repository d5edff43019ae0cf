/*
 * Runs the built binary against output paths that name an input, either directly or through "./",
 * a symlink or a hard link, or that are FIFOs, sockets or devices, and checks each refusal's exact
 * standard error. After each case the inputs must be unchanged and the workspace must hold no
 * ".tp-" temporary file. Accepted symlinks must survive with their target written. Further tests
 * check that a replaced output keeps its permission bits. They also end runs from outside, by a
 * broken standard error, a file-size limit, SIGTERM or SIGHUP under nohup, and check that the old
 * output is left and no temporary file remains. Most cases build their own Workspace, so links,
 * FIFOs and sockets from one case never meet another.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "fixtures.h"

using namespace fixtures;

namespace {

std::string text(const std::string& path) {
    const std::vector<uint8_t> b = readFile(path);
    return std::string(b.begin(), b.end());
}

// lstat looks at the link itself, so this shows that the program wrote through the link rather
// than replacing it with a file.
bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isFifo(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// False once the process has ended (a zombie not yet waited for).
bool running(int pid) {
    // The first three fields of /proc/<pid>/stat are the pid, the command name and the one-letter
    // state. A failed read (the process was reaped) also gives false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    stat >> pidField >> name >> state;
    return stat && state != "Z";
}

// Temporary files ".tp-XXXXXX" left in the workspace.
size_t leftovers(const Workspace& ws) {
    size_t n = 0;
    // rfind at position 0 is a prefix test; the bool adds 0 or 1.
    for (const std::string& e : ws.dir.entries()) n += e.rfind(".tp-", 0) == 0;
    return n;
}

// A header naming seven columns followed by six sample rows, each pairing CMYK values with Lab.
const std::string kSamples =
    "C M Y K L a b\n0 0 0 0 95 0 -2\n100 0 0 0 55 -37 -50\n0 100 0 0 48 74 -3\n"
    "0 0 100 0 89 -5 93\n0 0 0 100 16 0 0\n100 100 100 100 10 0 0\n";

// A run that makes a dynamic profile from kSamples and saves it to saveTo.
std::vector<std::string> savingDynamic(const Workspace& ws, const std::string& out, const std::string& saveTo) {
    // -i is left out because the case loop puts it first; the sample file is rewritten on every
    // call.
    writeFile(ws.path("s.txt"), kSamples);
    return {"-o", out, "-s", ws.cmyk, "-t", ws.path("s.txt"), "--save-dynamic", saveTo};
}

// One output-target case of a conversion: prepare returns the arguments;
// check looks at what is on disk afterwards.
struct TargetCase {
    const char* name;
    // Called inside the loop's fresh workspace, so it may create links or FIFOs before returning
    // the arguments that follow -i.
    std::function<std::vector<std::string>(const Workspace&)> prepare;
    // The expected exit status; 0 means standard error must be empty and err is ignored.
    int status;
    std::string err;  // @name placeholders and @in, @out, @here (the workspace folder)
    // May be null; runs after the common checks.
    std::function<void(const Workspace&)> check;
};

// The literal keys are replaced before ws.expand sees the text: "@in" becomes the workspace's
// in.tif, and "@here" becomes ws.path(""), the folder prefix, so "@herelink.tif" becomes that
// folder followed by link.tif. key + 1 drops the '@' to form the file name.
std::string expandCase(const Workspace& ws, std::string s) {
    for (const char* key : {"@in", "@out", "@here"}) {
        const std::string value = std::string(key) == "@here" ? ws.path("") : ws.path(std::string(key + 1) + ".tif");
        for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, std::strlen(key), value);
    }
    return ws.expand(s);
}

TEST(OutputTargets, ConversionRefusesOrFollowsAsExpected) {
    const std::string same = "错误: 输出文件与输入文件相同: ";
    const std::string notRegular = "错误: 输出路径不是普通文件: ";
    // Builds a check that captures the name and content by value, so the closure stays valid after
    // the case list is built.
    auto unchanged = [](const std::string& name, const std::string& content) {
        return [name, content](const Workspace& ws) { EXPECT_EQ(text(ws.path(name)), content) << name; };
    };
    const TargetCase cases[] = {
        {"same file",
         [](const Workspace& ws) {
             return std::vector<std::string>{"-o", ws.path("in.tif")};
         },
         1, same + "@in\n", nullptr},
        {"same file through ./",
         [](const Workspace& ws) {
             // The refusal echoes the path as given, with its "./", not a resolved form.
             return std::vector<std::string>{"-o", ws.path("./in.tif")};
         },
         1, same + "@here./in.tif\n", nullptr},
        {"same file through a symlink",
         [](const Workspace& ws) {
             // The link's relative target is resolved from the link's own folder, so it reaches
             // the input.
             EXPECT_EQ(symlink("in.tif", ws.path("link.tif").c_str()), 0);
             return std::vector<std::string>{"-o", ws.path("link.tif")};
         },
         1, same + "@herelink.tif\n", nullptr},
        {"same file through a hard link",
         [](const Workspace& ws) {
             // A hard link shares the input's file under another name, so telling them apart by
             // name is not enough.
             EXPECT_EQ(link(ws.path("in.tif").c_str(), ws.path("hard.tif").c_str()), 0);
             return std::vector<std::string>{"-o", ws.path("hard.tif")};
         },
         1, same + "@herehard.tif\n", nullptr},
        {"same as the source profile",
         [](const Workspace& ws) {
             return std::vector<std::string>{"-o", ws.srgb, "-s", ws.srgb};
         },
         1, same + "@srgb\n", nullptr},
        {"same as a later destination",
         [](const Workspace& ws) {
             // The clash is with the second entry of the -d list, not the first.
             return std::vector<std::string>{"-o", ws.gray, "-d", ws.srgb + "," + ws.gray};
         },
         1, same + "@gray\n", nullptr},
        {"same as -m and -n",
         [](const Workspace& ws) {
             return std::vector<std::string>{"-o", ws.cmykPlain, "-m", ws.cmyk, "-n", ws.cmykPlain};
         },
         1, same + "@cmykPlain\n", nullptr},
        {"same as the sample file",
         [](const Workspace& ws) {
             // The sample file is both -t and -o; its content must survive the refusal.
             writeFile(ws.path("s.txt"), kSamples);
             return std::vector<std::string>{"-o", ws.path("s.txt"), "-t", ws.path("s.txt")};
         },
         1, same + "@heres.txt\n", unchanged("s.txt", kSamples)},
        {"--save-dynamic over the input",
         [](const Workspace& ws) { return savingDynamic(ws, ws.path("out.tif"), ws.cmyk); }, 1, same + "@cmyk\n",
         nullptr},
        {"--save-dynamic naming the new preview through ./",
         [](const Workspace& ws) { return savingDynamic(ws, ws.path("out.tif"), ws.path("./out.tif")); }, 1,
         "错误: 动态 ICC 保存路径与输出文件相同: @here./out.tif\n",
         [](const Workspace& ws) { EXPECT_TRUE(readFile(ws.path("out.tif")).empty()); }},
        {"--save-dynamic naming the old preview through a hard link",
         [](const Workspace& ws) {
             // A hard link to an existing preview: the refusal must leave the preview's "old"
             // content in place.
             writeFile(ws.path("out.tif"), "old");
             EXPECT_EQ(link(ws.path("out.tif").c_str(), ws.path("hard.icc").c_str()), 0);
             return savingDynamic(ws, ws.path("out.tif"), ws.path("hard.icc"));
         },
         1, "错误: 动态 ICC 保存路径与输出文件相同: @herehard.icc\n", unchanged("out.tif", "old")},
        {"--json naming the preview through a symlink",
         [](const Workspace& ws) {
             // The JSON summary path is a symlink to the preview.
             EXPECT_EQ(symlink("out.tif", ws.path("sum.json").c_str()), 0);
             return std::vector<std::string>{"-o", ws.path("out.tif"), "--json", ws.path("sum.json")};
         },
         1, "错误: --json @heresum.json: 与另一个输出文件相同\n",
         [](const Workspace& ws) { EXPECT_TRUE(readFile(ws.path("out.tif")).empty()); }},
        {"FIFO",
         [](const Workspace& ws) {
             // After the refusal the path must still be a FIFO, not replaced by a regular file.
             EXPECT_EQ(mkfifo(ws.path("fifo").c_str(), 0644), 0);
             return std::vector<std::string>{"-o", ws.path("fifo")};
         },
         1, notRegular + "@herefifo\n", [](const Workspace& ws) { EXPECT_TRUE(isFifo(ws.path("fifo"))); }},
        {"symlink to a character device",
         [](const Workspace& ws) {
             EXPECT_EQ(symlink("/dev/null", ws.path("null").c_str()), 0);
             return std::vector<std::string>{"-o", ws.path("null")};
         },
         1, notRegular + "@herenull\n", [](const Workspace& ws) { EXPECT_TRUE(isLink(ws.path("null"))); }},
        {"socket",
         [](const Workspace& ws) {
             // Binding a Unix socket creates a socket file at the path, and closing the descriptor
             // leaves that file in place. snprintf truncates a path longer than sun_path.
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ws.path("sock").c_str());
             EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             close(s);
             return std::vector<std::string>{"-o", ws.path("sock")};
         },
         1, notRegular + "@heresock\n", nullptr},
        {"--save-dynamic to a FIFO, nothing written",
         [](const Workspace& ws) {
             // The preview path new.tif must read back empty, since the refusal comes before
             // anything is written.
             EXPECT_EQ(mkfifo(ws.path("fifo").c_str(), 0644), 0);
             return savingDynamic(ws, ws.path("new.tif"), ws.path("fifo"));
         },
         1, notRegular + "@herefifo\n", [](const Workspace& ws) { EXPECT_TRUE(readFile(ws.path("new.tif")).empty()); }},
        {"symlink to a regular file in another folder",
         [](const Workspace& ws) {
             // The link points into another folder. The target must be rewritten there, the folder
             // must hold no other entry afterwards, and width 1000 is the default preview size.
             mkdir(ws.path("real").c_str(), 0755);
             writeFile(ws.path("real/old.tif"), "old");
             EXPECT_EQ(symlink("real/old.tif", ws.path("link.tif").c_str()), 0);
             return std::vector<std::string>{"-o", ws.path("link.tif")};
         },
         0, "",
         [](const Workspace& ws) {
             EXPECT_TRUE(isLink(ws.path("link.tif")));
             EXPECT_EQ(readTiff(ws.path("real/old.tif")).width, 1000u);
             EXPECT_EQ(directoryEntries(ws.path("real")), std::vector<std::string>{"old.tif"});
         }},
        {"dangling symlink: its target is created",
         [](const Workspace& ws) {
             // The link points to a file that does not exist yet; the run must create made.tif and
             // keep the link.
             EXPECT_EQ(symlink("made.tif", ws.path("link.tif").c_str()), 0);
             return std::vector<std::string>{"-o", ws.path("link.tif")};
         },
         0, "",
         [](const Workspace& ws) {
             EXPECT_TRUE(isLink(ws.path("link.tif")));
             EXPECT_EQ(readTiff(ws.path("made.tif")).width, 1000u);
         }},
        {"symlinks for the preview and the saved profile",
         [](const Workspace& ws) {
             // The saved profile goes through the link into dyn.icc; the check is that Little CMS
             // can open the result.
             writeFile(ws.path("dyn.icc"), "old");
             EXPECT_EQ(symlink("dyn.icc", ws.path("dynlink.icc").c_str()), 0);
             return savingDynamic(ws, ws.path("out.tif"), ws.path("dynlink.icc"));
         },
         0, "",
         [](const Workspace& ws) {
             EXPECT_TRUE(isLink(ws.path("dynlink.icc")));
             tiffproof::ProfilePtr saved(cmsOpenProfileFromFile(ws.path("dyn.icc").c_str(), "r"));
             EXPECT_NE(saved, nullptr);
         }},
        {"250-byte file name",
         [](const Workspace& ws) {
             // 246 bytes plus ".tif" make a 250-byte name, 5 below the common 255-byte limit.
             return std::vector<std::string>{"-o", ws.path(std::string(246, 'n') + ".tif")};
         },
         0, "", [](const Workspace& ws) { EXPECT_EQ(readTiff(ws.path(std::string(246, 'n') + ".tif")).width, 1000u); }},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        // A 4-channel image with the CMYK profile embedded, so the input carries its own colour
        // space.
        const Image image = noiseImage(30, 20, 4, 8, 4);
        TiffOptions withProfile;  // a CMYK input says what it is
        withProfile.icc = readFile(ws.cmyk);
        writeTiff(ws.path("in.tif"), image, withProfile);
        // Snapshots of the input and the CMYK profile, compared after the run to show that neither
        // was touched.
        const std::vector<uint8_t> input = readFile(ws.path("in.tif"));
        const std::vector<uint8_t> profile = readFile(ws.cmyk);
        std::vector<std::string> args = {"-i", ws.path("in.tif")};
        const std::vector<std::string> extra = c.prepare(ws);
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err, expandCase(ws, c.err));
            // An empty standard output shows the refusal came before any work began.
            EXPECT_EQ(r.out, "");  // refused before anything started
        }
        EXPECT_EQ(readFile(ws.path("in.tif")), input);
        EXPECT_EQ(readFile(ws.cmyk), profile);
        EXPECT_EQ(leftovers(ws), 0u);
        if (c.check) c.check(ws);
    }
}

TEST(OutputTargets, CharacterDeviceMadeWithMknod) {
    Workspace ws;
    const std::string node = ws.path("null");
    // Making a character device usually needs privilege, so the test is skipped where mknod fails.
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod not permitted";
    writeTiff(ws.path("in.tif"), noiseImage(30, 20, 3, 8, 4));
    const RunResult r = run({"-i", ws.path("in.tif"), "-o", node});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "错误: 输出路径不是普通文件: " + node + "\n");
    struct stat st;
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    // The node must still be a character device after the refusal.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(leftovers(ws), 0u);
}

TEST(OutputTargets, InspectorReport) {
    struct Case {
        const char* name;
        // The inspector is called as profile, report path, then "parse_icc".
        std::function<std::string(const Workspace&)> prepare;  // returns the report path
        std::string err;
        std::function<void(const Workspace&)> check;
    } cases[] = {
        {"report is the profile", [](const Workspace& ws) { return ws.cmyk; }, "错误: 输出文件与输入文件相同: @cmyk\n",
         nullptr},
        {"report is a hard link to the profile",
         [](const Workspace& ws) {
             EXPECT_EQ(link(ws.cmyk.c_str(), ws.path("hard.txt").c_str()), 0);
             return ws.path("hard.txt");
         },
         "错误: 输出文件与输入文件相同: @herehard.txt\n", nullptr},
        {"report is a FIFO",
         [](const Workspace& ws) {
             EXPECT_EQ(mkfifo(ws.path("fifo").c_str(), 0644), 0);
             return ws.path("fifo");
         },
         "错误: 输出路径不是普通文件: @herefifo\n", [](const Workspace& ws) { EXPECT_TRUE(isFifo(ws.path("fifo"))); }},
        {"report through a symlink",
         [](const Workspace& ws) {
             writeFile(ws.path("report.txt"), "old");
             EXPECT_EQ(symlink("report.txt", ws.path("link.txt").c_str()), 0);
             return ws.path("link.txt");
         },
         "",
         [](const Workspace& ws) {
             EXPECT_TRUE(isLink(ws.path("link.txt")));
             // A 4-channel CMYK profile gives a report whose first line is channel_count=4,
             // written into report.txt through the link.
             EXPECT_EQ(text(ws.path("report.txt")).rfind("channel_count=4\n", 0), 0u);
         }},
        {"report with a 250-byte name", [](const Workspace& ws) { return ws.path(std::string(250, 'r')); }, "",
         [](const Workspace& ws) { EXPECT_EQ(text(ws.path(std::string(250, 'r'))).rfind("channel_count=4", 0), 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        const std::vector<uint8_t> profile = readFile(ws.cmyk);
        const RunResult r = run({ws.cmyk, c.prepare(ws), "parse_icc"});
        // Because the status is always 0, a refusal shows only on standard error.
        EXPECT_EQ(r.status, 0);  // the inspector's status is always 0
        EXPECT_EQ(r.err, expandCase(ws, c.err));
        EXPECT_EQ(readFile(ws.cmyk), profile);
        EXPECT_EQ(leftovers(ws), 0u);
        if (c.check) c.check(ws);
    }
}

// A replaced output keeps the permission bits of the file it replaces, a
// private file stays private; a new one gets those of any new file.
TEST(OutputTargets, ReplacedOutputsKeepTheirPermissions) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const Workspace&, const std::string& target)> args;
        // Each case runs once per mode: first replacing a 0600 file, then a 0640 one, then with no
        // file present.
        std::vector<mode_t> modes = {0600, 0640, 0};  // of the file replaced; 0: none
    } cases[] = {
        {"preview",
         [](const Workspace& ws, const std::string& t) {
             return std::vector<std::string>{"-i", ws.path("in.tif"), "-o", t};
         }},
        {"JSON summary",
         [](const Workspace& ws, const std::string& t) {
             return std::vector<std::string>{"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "--json", t};
         }},
        {"saved profile",
         [](const Workspace& ws, const std::string& t) {
             writeFile(ws.path("s.txt"), kSamples);
             return std::vector<std::string>{"-i",
                                             ws.path("in.tif"),
                                             "-o",
                                             ws.path("out.tif"),
                                             "-s",
                                             ws.cmyk,
                                             "-t",
                                             ws.path("s.txt"),
                                             "--save-dynamic",
                                             t};
         },
         {0600}},  // the fit takes seconds
        {"report",
         [](const Workspace& ws, const std::string& t) {
             return std::vector<std::string>{ws.cmyk, t, "parse_icc"};
         }},
    };
    // umask can only be read by setting it, so it is set to 0 and the old mask restored at once.
    const mode_t mask = umask(0);
    umask(mask);
    for (const Case& c : cases) {
        Workspace ws;
        TiffOptions withProfile;
        withProfile.icc = readFile(ws.cmyk);
        writeTiff(ws.path("in.tif"), noiseImage(30, 20, 4, 8, 4), withProfile);
        const std::string target = ws.path("target");
        for (const mode_t mode : c.modes) {
            char trace[64];
            std::snprintf(trace, sizeof trace, mode ? "%s replacing mode %04o" : "%s new", c.name, unsigned(mode));
            SCOPED_TRACE(trace);
            // Removing the target first makes the mode-0 pass a true "new file" case.
            std::remove(target.c_str());
            if (mode) {
                writeFile(target, "old");
                ASSERT_EQ(chmod(target.c_str(), mode), 0);
            }
            const RunResult r = run(c.args(ws, target));
            EXPECT_EQ(r.status, 0) << r.err;
            struct stat st;
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            // A new file must get 0666 minus the umask; a replaced one keeps its exact bits.
            EXPECT_EQ(st.st_mode & 0777, mode ? mode : 0666 & ~mask);
            // The "old" content must be gone, so the file was really replaced.
            EXPECT_NE(text(target), "old");
            EXPECT_EQ(leftovers(ws), 0u);
        }
    }
}

// Ended from outside while the temporary preview exists: standard error has
// no reader (its first line, the PNG's warning about spots, comes once the
// PNG is open), or a file-size limit raises SIGXFSZ. The run fails like any
// other, leaving the old output and nothing else.
TEST(OutputTargets, BrokenPipeOrFileSizeSignalLeavesNoTemporaryFile) {
    // The input has 5 channels; CMYK uses 4, so the PNG drops 1 extra channel and warns before
    // anything else.
    const std::string spots = "警告: PNG 无法保存专色通道，已略去 1 个额外通道\n";
    struct Case {
        const char* name;
        const char* out;
        uint64_t fileSizeLimit;
        Cutoff cutoff;
        std::string err;
    } cases[] = {
        {"standard error read by nobody", "out.png", 0, {STDERR_FILENO, false}, ""},
        {"file-size limit, TIFF", "out.tif", 20000, {-1, true}, "错误: 已中断\n"},
        {"file-size limit, PNG", "out.png", 20000, {-1, true}, spots + "错误: 已中断\n"},
    };
    Workspace ws;
    TiffOptions withProfile;
    withProfile.icc = readFile(ws.cmyk);
    writeTiff(ws.path("in.tif"), noiseImage(30, 20, 5, 8, 4), withProfile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = ws.path(c.out);
        // The old output must survive each interruption unchanged.
        writeFile(out, "old");
        const RunResult r =
            runChild(TIFFPROOF_BINARY, {"-i", ws.path("in.tif"), "-o", out}, 120, 0, {}, c.fileSizeLimit, c.cutoff);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(text(out), "old");
        EXPECT_EQ(leftovers(ws), 0u);
    }
}

// Under nohup a hang-up is ignored, as the caller asked: the run goes on
// and writes its preview.
TEST(OutputTargets, IgnoredHangUpStaysIgnored) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    // A large 16-bit CMYK input, so the conversion lasts long enough to be caught.
    writeTiff(in, noiseImage(600, 600, 4, 16, 7));
    std::string chain = ws.cmykLink;
    // Eleven device links in all: one, then ten more.
    for (int i = 0; i < 10; ++i) chain += "," + ws.cmykLink;
    bool caught = false;
    const RunResult r = runChild(
        "/usr/bin/nohup", {TIFFPROOF_BINARY, "-i", in, "-o", out, "-s", ws.cmyk, "-d", chain, "--engine", "lcms"}, 600,
        0, [&](int pid) {
            // Polls every millisecond until a temporary file appears or the child has ended, then
            // sends the hang-up.
            while (!caught && running(pid)) {
                caught = leftovers(ws) > 0;
                if (!caught) usleep(1000);
            }
            kill(pid, SIGHUP);
        });
    // A zero status shows that nohup's ignored SIGHUP was not reinstated by the program.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::ifstream(out).good());
    EXPECT_EQ(leftovers(ws), 0u);
}

// A conversion long enough to be caught in the middle: a large input through
// a long chain of device links.
TEST(OutputTargets, TerminatedRunLeavesNoTemporaryFileAndTheOldOutput) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    // 1500 by 1500 at 16 bits through 41 links, long enough to interrupt in the middle.
    writeTiff(in, noiseImage(1500, 1500, 4, 16, 7));
    writeFile(out, "previous preview");
    // A summary of an earlier success, which this run must overwrite.
    writeFile(ws.path("run.json"), R"({"exitStatus": 0, "error": null})");
    std::string chain = ws.cmykLink;
    for (int i = 0; i < 40; ++i) chain += "," + ws.cmykLink;
    bool caught = false;
    // The engine's own evaluation: proving the fast evaluator on 41 steps
    // would only lengthen the set-up, which is slow under sanitizers.
    const RunResult r =
        runChild(TIFFPROOF_BINARY,
                 {"-i", in, "-o", out, "-s", ws.cmyk, "-d", chain, "--engine", "lcms", "--json", ws.path("run.json")},
                 600, 0, [&](int pid) {
                     // Wait for the temporary preview (after the
                     // summary saying the run is not done), then
                     // interrupt.
                     while (!caught && running(pid)) {
                         // Both conditions are needed: the temporary preview exists and the
                         // summary already says the run is not finished.
                         caught = leftovers(ws) > 0 && text(ws.path("run.json")).find("未完成") != std::string::npos;
                         if (!caught) usleep(1000);
                     }
                     kill(pid, SIGTERM);
                 });
    // Without a caught mid-run state, the status and output checks below would test nothing.
    ASSERT_TRUE(caught) << "the run never created its temporary file: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("错误: 已中断\n"), std::string::npos) << r.err;
    // The old preview must survive the interruption byte for byte.
    EXPECT_EQ(text(out), "previous preview");
    EXPECT_EQ(leftovers(ws), 0u);
    // The summary of an earlier success does not stand for this run.
    EXPECT_NE(text(ws.path("run.json")).find("\"exitStatus\": 1"), std::string::npos) << text(ws.path("run.json"));
}

}  // namespace
