// Files the run reads, named on the command line: anything but a regular
// file (a FIFO, a device) is refused with its path before it is opened, so
// that a FIFO cannot block the run for ever. Each case runs the program with
// a time limit: a run that waits on its FIFO fails the case instead of
// hanging the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fixtures.h"

using namespace fixtures;

namespace {

// A regular file read, as the program sees it when the run is refused.
std::string textOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(InputFiles, OnlyRegularFilesAreOpened) {
    Workspace ws;
    const std::string cmykIn = ws.path("cmyk.tif"), rgbIn = ws.path("rgb.tif"), fifo = ws.path("pipe");
    const std::string out = ws.path("out.tif");
    writeTiff(cmykIn, noiseImage(8, 8, 4, 8, 1));
    writeTiff(rgbIn, noiseImage(8, 8, 3, 8, 2));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = "输入路径不是普通文件: ";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string errEnd;  // the end of standard error
    } cases[] = {
        {"-i", {"-i", fifo, "-o", out}, "错误: " + refused + fifo + "\n"},
        {"-s", {"-i", cmykIn, "-o", out, "-s", fifo}, "错误: " + refused + fifo + "\n"},
        {"-s of a device", {"-i", rgbIn, "-o", out, "-s", "/dev/null"}, "错误: " + refused + "/dev/null\n"},
        {"-m", {"-i", cmykIn, "-o", out, "-s", ws.cmyk, "-m", fifo}, "错误: " + refused + fifo + "\n"},
        {"-n", {"-i", cmykIn, "-o", out, "-s", ws.cmyk, "-m", ws.cmyk, "-n", fifo}, "错误: " + refused + fifo + "\n"},
        {"-d", {"-i", rgbIn, "-o", out, "-d", ws.srgb + "," + fifo}, "错误: " + refused + fifo + "\n"},
        {"-t", {"-i", cmykIn, "-o", out, "-s", ws.cmyk, "-t", fifo}, "错误: " + refused + fifo + "\n"},
        {"--default-cmyk", {"-i", cmykIn, "-o", out, "--default-cmyk", fifo}, "错误: " + refused + fifo + "\n"},
        {"--default-gray, not needed by the input",
         {"-i", rgbIn, "-o", out, "--default-gray", fifo},
         "错误: " + refused + fifo + "\n"},
        {"--proof without -o", {"-i", fifo, "--proof", ws.path("page.html")}, "错误: " + refused + fifo + "\n"},
        {"--batch, named",
         {"--batch", fifo, "-o", ws.path("previews")},
         "[1/1] 失败: " + fifo + ": " + refused + fifo + "\n错误: 1 个文件转换失败\n"},
        // The profiles' digests for the records are taken before any worker starts.
        {"-s of a folder run with --skip-existing",
         {"--batch", cmykIn, "-o", ws.path("previews"), "--skip-existing", "-s", fifo},
         "[1/1] 失败: " + cmykIn + ": " + refused + fifo + "\n错误: 1 个文件转换失败\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = ws.dir.entries();
        const RunResult r = runChild(TIFFPROOF_BINARY, c.args, 30);
        if (r.status == -1) {
            ADD_FAILURE() << "still waiting after 30 s";
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        ASSERT_GE(r.err.size(), c.errEnd.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.errEnd.size()), c.errEnd) << r.err;
        rmdir(ws.path("previews").c_str());  // the folder run makes its folder first; it stays empty
        EXPECT_EQ(ws.dir.entries(), before) << "something was written";
    }
    // A FIFO where --skip-existing looks for a preview's record is no record:
    // the file is converted again and the record written in its place.
    const std::vector<std::string> again = {"--batch",         cmykIn, "-o",   ws.path("previews"),
                                            "--skip-existing", "-s",   ws.cmyk};
    ASSERT_EQ(runChild(TIFFPROOF_BINARY, again, 30).status, 0);
    const std::string record = ws.path("previews/cmyk.tif.made.json");
    ASSERT_EQ(unlink(record.c_str()), 0);
    ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
    const RunResult redone = runChild(TIFFPROOF_BINARY, again, 30);
    ASSERT_NE(redone.status, -1) << "still waiting after 30 s";
    EXPECT_EQ(redone.status, 0) << redone.err;
    struct stat st;
    EXPECT_TRUE(stat(record.c_str(), &st) == 0 && S_ISREG(st.st_mode));

    // The inspector reports the profile as one it cannot load.
    const std::string report = ws.path("report.txt");
    const RunResult inspect = runChild(TIFFPROOF_BINARY, {fifo, report, "parse_icc"}, 30);
    ASSERT_NE(inspect.status, -1) << "still waiting after 30 s";
    EXPECT_EQ(inspect.status, 0);
    EXPECT_EQ(inspect.err, "错误: " + refused + fifo + "\n");
    EXPECT_EQ(textOf(report), "error=无法加载 ICC 文件\n");
}

}  // namespace
