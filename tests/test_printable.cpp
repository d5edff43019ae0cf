// Names from input files shown on a terminal: controls escaped, bytes that
// are not UTF-8 replaced, everything else as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/printable.h"
#include "fixtures.h"

using namespace fixtures;
using tiffproof::printable;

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
