// Names from input files shown on a terminal: controls escaped, bytes that
// are not UTF-8 replaced, everything else as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/printable.h"
#include "fixtures.h"

using namespace fixtures;
using tiffproof::printable;
namespace fs = std::filesystem;

TEST(Printable, EscapesControlsAndReplacesBrokenUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"PANTONE 185 C", "PANTONE 185 C"},
        {"金色 Gold", "金色 Gold"},
        {"a\nb\tc", "a\\x0Ab\\x09c"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"del\x7f", "del\\x7F"},
        {"c1\xc2\x85", "c1\\u0085"},
        {"lone surrogate \xed\xa0\x80!", "lone surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
        {"overlong \xc0\xaf", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut \xe4\xb8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

// Paths any file system allows, written so that no two read alike, for a
// terminal and for JSON; messages holding them keep their backslashes.
TEST(Printable, PathsAndMessagesKeepEveryByteApart) {
    using tiffproof::messageText;
    using tiffproof::pathText;
    using tiffproof::TextFor;
    const struct {
        std::string in, terminal, json;
    } paths[] = {
        {"in/金色 Gold.tif", "in/金色 Gold.tif", "in/金色 Gold.tif"},
        {"bad\\xFF.tif", "bad\\\\xFF.tif", "bad\\\\xFF.tif"},  // a backslash of the name's own
        {"bad\xff.tif", "bad\\xFF.tif", "bad\\xFF.tif"},
        {"bad\xfe.tif", "bad\\xFE.tif", "bad\\xFE.tif"},
        {"a\tb\x1b.tif", "a\\x09b\\x1B.tif", "a\tb\x1b.tif"},
        {"c1\xc2\x85", "c1\\u0085", "c1\xc2\x85"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80", "surrogate \\xED\\xA0\\x80"},
        {"overlong \xc0\xaf, cut \xe4\xb8", "overlong \\xC0\\xAF, cut \\xE4\\xB8",
         "overlong \\xC0\\xAF, cut \\xE4\\xB8"},
    };
    for (const auto& c : paths) {
        EXPECT_EQ(pathText(c.in, TextFor::Terminal), c.terminal) << c.in;
        EXPECT_EQ(pathText(c.in, TextFor::Json), c.json) << c.in;
    }
    EXPECT_EQ(messageText("无法打开输入 TIFF: a\\b\xff\n.tif", TextFor::Terminal),
              "无法打开输入 TIFF: a\\b\\xFF\\x0A.tif");
    EXPECT_EQ(messageText("无法打开输入 TIFF: a\\b\xff\n.tif", TextFor::Json), "无法打开输入 TIFF: a\\b\\xFF\n.tif");
}

// A spot name with a terminal escape and a line break: the progress line
// shows it escaped and stays one line; the summary keeps the name exactly.
TEST(Printable, SpotNamesReachTheTerminalEscapedAndTheSummaryExact) {
    Workspace ws;
    Image img = makeImage(8, 8, 5, 8);
    TiffOptions o;
    const std::u16string name = u"Gold\x1b]0;owned\x07\nX";
    o.photoshop = joined({unicodeNamesResource({name})});
    writeTiff(ws.path("in.tif"), img, o);
    const RunResult r = run({"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "-s",
                             "/usr/share/color/icc/ghostscript/default_cmyk.icc", "--spot-lab", "50,0,0", "--json",
                             ws.path("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("专色 \"Gold\\x1B]0;owned\\x07\\x0AX\": Lab "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    std::ifstream in(ws.path("run.json"));
    const nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["spots"][0]["name"], "Gold\x1b]0;owned\x07\nX");
}

namespace {

// True when text holds a control byte other than the line feeds between
// lines (a raw ESC, BEL, CR, DEL...).
bool hasRawControl(const std::string& text) {
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
    }
    return false;
}

}  // namespace

// Paths come from a customer's folder (the README's xargs and parallel
// recipes): one holding a colour escape and a bell reaches the terminal or
// the log escaped, in the program's own messages and in libtiff's and Little
// CMS's, on both streams.
TEST(Printable, PathsReachTheTerminalEscaped) {
    Workspace ws;
    const std::string name = "red\x1b[31mbell\x07", shown = "red\\x1B[31mbell\\x07";
    const std::string tif = ws.path(name + ".tif"), notTiff = ws.path(name + "-text.tif");
    const std::string icc = ws.path(name + ".icc"), out = ws.path("out.tif");
    writeTiff(tif, noiseImage(8, 8, 4, 8, 1));
    writeFile(notTiff, "not a TIFF at all");
    saveProfile(makeCmykProfile({"C", "M", "Y", "Black"}).get(), icc);
    fs::create_directories(ws.path("folder"));
    writeFile(ws.path("folder/" + name + ".tif"), "not a TIFF either");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"an input that is not there", {"-i", ws.path(name + "-gone.tif"), "-o", out}, 1},
        {"an input libtiff cannot read", {"-i", notTiff, "-o", out}, 1},
        {"profiles that load, and an output", {"-i", tif, "-o", ws.path(name + "-out.tif"), "-s", icc, "-d", icc}, 0},
        {"a profile that is not there", {"-i", tif, "-o", out, "-s", ws.path(name + "-gone.icc")}, 1},
        {"a sample file that is not there", {"-i", tif, "-o", out, "-s", icc, "-t", ws.path(name + ".txt")}, 0},
        {"a folder run", {"--batch", ws.path("folder"), "-o", ws.path("previews")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runChild(TIFFPROOF_BINARY, c.args, 60);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_FALSE(hasRawControl(r.err)) << r.err;
        EXPECT_FALSE(hasRawControl(r.out)) << r.out;
        EXPECT_NE((r.out + r.err).find(shown), std::string::npos) << r.out << r.err;
    }
}
