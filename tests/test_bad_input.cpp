/*
 * Feeds the command line, in process, inputs that are empty, damaged, oversized or of the wrong
 * kind, and checks each run's exit status and error text. Each row of a case table prepares files
 * in a fresh Workspace and returns the input path followed by any extra arguments. One
 * parameterized test wraps those with -i and -o over an output that already exists, then checks
 * that a failed run leaves that output and the folder's entries as they were, and that an accepted
 * run writes a full-size preview. A second test cuts a system CMYK profile to 1000 bytes and
 * checks that each way of loading it names the profile when refusing it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "common/handles.h"
#include "common/profile_check.h"
#include "fixtures.h"

using namespace fixtures;

namespace {

// A minimal little-endian classic TIFF: RGB, 8 bits, one uncompressed strip
// at the given offset and length, and no pixel data in the file.
std::string bareHeader(uint32_t width, uint32_t height, uint32_t stripOffset, uint32_t stripBytes,
                       uint32_t samples = 3) {
    // Standard TIFF tags: width, height, 8 bits, no compression, RGB photometric, the strip
    // offset, samples per pixel, rows per strip equal to the height (so the image is a single
    // strip), and the strip's byte count.
    return classicTiffHeader({{256, 4, 1, width},
                              {257, 4, 1, height},
                              {258, 3, 1, 8},
                              {259, 3, 1, 1},
                              {262, 3, 1, 2},
                              {273, 4, 1, stripOffset},
                              {277, 3, 1, samples},
                              {278, 4, 1, height},
                              {279, 4, 1, stripBytes}});
}

// Holds the raw bytes in a string so binary files can be cut with substr and compared as text.
std::string fileText(const std::string& path) {
    const std::vector<uint8_t> b = readFile(path);
    return std::string(b.begin(), b.end());
}

// One row of the table: status is the expected exit status, and errContains is a piece of standard
// error that must appear (an empty string skips that check).
struct BadCase {
    const char* id;  // the test's name
    const char* name;
    std::function<std::vector<std::string>(const Workspace&)> prepare;  // returns the arguments after -i, -o
    int status;
    std::string errContains;
};

// prepare writes its files into the workspace and returns the input path first; any further
// entries are appended after -i and -o.
const BadCase kBadCases[] = {
    {"ZeroLengthInput", "zero-length input",
     [](const Workspace& ws) {
         writeFile(ws.path("in.tif"), "");
         return std::vector<std::string>{ws.path("in.tif")};
     },
     1, "错误: 无法打开输入 TIFF: "},
    {"NotATiff", "not a TIFF",
     [](const Workspace& ws) {
         writeFile(ws.path("in.tif"), "%PDF-1.4 definitely not a tiff");
         return std::vector<std::string>{ws.path("in.tif")};
     },
     1, "错误: 无法打开输入 TIFF: "},
    {"TruncatedFile", "truncated file",
     [](const Workspace& ws) {
         writeTiff(ws.path("full.tif"), noiseImage(64, 64, 3, 8, 1));
         std::string bytes = fileText(ws.path("full.tif"));
         // Keeps only the first half of a valid 64x64 RGB file's bytes.
         writeFile(ws.path("in.tif"), bytes.substr(0, bytes.size() / 2));
         return std::vector<std::string>{ws.path("in.tif")};
     },
     1, "错误: 无法打开输入 TIFF: "},
    {"StripOffsetsPastTheEnd", "strip offsets past the end",
     [](const Workspace& ws) {
         // The strip is declared at byte 2^30, far past the file's end, so no row can be read.
         writeFile(ws.path("in.tif"), bareHeader(40, 30, 1u << 30, 40 * 30 * 3));
         return std::vector<std::string>{ws.path("in.tif")};
     },
     1, "错误: 读取输入 TIFF 失败: 没有一行可以读取\n"},
    {"HugeImageWithoutData", "2^31 x 2^31 pixels and no data",
     [](const Workspace& ws) {
         // Only the error prefix is required here; the point is that 2^31 x 2^31 pixels with an
         // empty strip end in a refusal, not a crash.
         writeFile(ws.path("in.tif"), bareHeader(1u << 31, 1u << 31, 200, 0));
         return std::vector<std::string>{ws.path("in.tif")};
     },
     1, "错误: "},
    {"HugeRowCutShort", "a row of 2^31 pixels and a strip cut short",
     [](const Workspace& ws) {
         // A row of 2^31 RGB pixels needs 3 x 2^31 = 6442450944 bytes, but only 3000 follow, so
         // reading row 0 fails and nothing else is readable.
         writeFile(ws.path("in.tif"), bareHeader(1u << 31, 1, 200, 3000) + std::string(3000, '\x80'));
         return std::vector<std::string>{ws.path("in.tif")};
     },
     1, "读取第 0 行失败\n错误: 读取输入 TIFF 失败: 没有一行可以读取\n"},
    {"PreviewBeyondATiff", "a preview beyond what a TIFF can hold",
     [](const Workspace& ws) {
         // 3 colour samples plus 64 extra ones, previewed at --size 20000: 20000 x 20000 x 67 =
         // 26800000000 bytes, over the 4 GiB a classic TIFF can address, which the expected
         // message reports.
         writeFile(ws.path("in.tif"), bareHeader(8, 8, 200, 64, 3 + 64) + std::string(64, '\x10'));
         return std::vector<std::string>{ws.path("in.tif"), "--size", "20000"};
     },
     1, "错误: 预览过大: 26800000000 字节，超出 TIFF 文件的 4 GiB 上限\n"},
    // Refused as the input is read, before the source profile would
    // make more output channels than a TIFF holds.
    {"TooManySamplesUnderAGraySource", "65535 samples under a gray source",
     [](const Workspace& ws) {
         // 65535 samples leave 65532 extra channels beside the 3 colour ones, over the limit of 64
         // the message names.
         writeFile(ws.path("in.tif"), bareHeader(8, 1, 200, 64, 65535) + std::string(64, '\x10'));
         return std::vector<std::string>{ws.path("in.tif"), "-s", ws.gray};
     },
     1, "错误: 输入 TIFF 的额外通道过多: 65532 个 (最多 64 个)\n"},
    {"DirectoryAsInput", "directory as input",
     [](const Workspace& ws) { return std::vector<std::string>{ws.dir.path("")}; }, 1, "错误: 无法打开输入 TIFF: "},
    {"DirectoryAsProfile", "directory as profile",
     [](const Workspace& ws) {
         writeTiff(ws.path("in.tif"), noiseImage(20, 20, 3, 8, 1));
         return std::vector<std::string>{ws.path("in.tif"), "-s", ws.dir.path("")};
     },
     1, "错误: 加载第一步源 ICC 失败\n"},
    {"TruncatedProfile", "truncated profile",
     [](const Workspace& ws) {
         writeTiff(ws.path("in.tif"), noiseImage(20, 20, 4, 8, 1));
         const std::string bytes = fileText(ws.cmyk);
         // A third of the CMYK profile: the header survives but tags point beyond the data.
         writeFile(ws.path("bad.icc"), bytes.substr(0, bytes.size() / 3));
         return std::vector<std::string>{ws.path("in.tif"), "-s", ws.path("bad.icc")};
     },
     1, "错误: "},
    // Little CMS reads the tags all the same: the run converts correctly.
    {"ProfileWithAWrongSizeField", "profile with a wrong size field",
     [](const Workspace& ws) {
         writeTiff(ws.path("in.tif"), noiseImage(20, 20, 4, 8, 1));
         std::string bytes = fileText(ws.cmyk);
         // In an ICC header the first four bytes are the big-endian profile size, so a top byte of
         // 0x7f claims about 2 GiB.
         bytes[0] = '\x7f';  // declares far more bytes than there are
         writeFile(ws.path("bad.icc"), bytes);
         return std::vector<std::string>{ws.path("in.tif"), "-s", ws.path("bad.icc")};
     },
     0, ""},
    {"ProfileTagsPastItsEnd", "profile with tag offsets past its end",
     [](const Workspace& ws) {
         writeTiff(ws.path("in.tif"), noiseImage(20, 20, 4, 8, 1));
         std::string bytes = fileText(ws.cmyk);
         // Tag table from byte 132: count, then 12 bytes per tag (signature, offset, size).
         uint32_t tags = 0;
         // The big-endian tag count follows the 128-byte ICC header.
         for (int i = 0; i < 4; ++i) tags = tags << 8 | static_cast<uint8_t>(bytes[128 + i]);
         // Byte 4 of each 12-byte entry is the top byte of its big-endian offset; 0x40 puts every
         // tag at least 0x40000000 bytes in.
         for (uint32_t t = 0; t < tags; ++t) bytes[132 + t * 12 + 4] = '\x40';
         writeFile(ws.path("bad.icc"), bytes);
         return std::vector<std::string>{ws.path("in.tif"), "-s", ws.path("bad.icc")};
     },
     1, "错误: "},
    {"WildSampleData", "sample data with huge numbers, NaN, long lines and binary bytes",
     [](const Workspace& ws) {
         writeTiff(ws.path("in.tif"), noiseImage(20, 20, 3, 8, 1));
         // Numbers that overflow a double, NaN, a 200000-character line and lines starting with
         // bytes that are not text; the run must still succeed.
         std::string text = "1e308 1e308 1e308 1e400 nan 5\nnan nan nan 50 0 0\n" + std::string(200000, '7') +
                            "\n\x01\x02\xff\xfe 1 2 3\n0 0 0 100 0 0 garbage\x00\x01\n";
         // An ordinary line after the bad ones.
         text += "100 100 100 50 0 0\n";
         writeFile(ws.path("samples.txt"), text);
         return std::vector<std::string>{ws.path("in.tif"), "-t", ws.path("samples.txt")};
     },
     0, ""},
    {"TenThousandIntentsAndNanLimit", "10 000 intents and -l nan",
     [](const Workspace& ws) {
         writeTiff(ws.path("in.tif"), noiseImage(20, 20, 3, 8, 1));
         std::string intents = "0";
         // Builds "0" followed by 9999 copies of ",1": 10000 intents in one argument.
         for (int i = 1; i < 10000; ++i) intents += ",1";
         return std::vector<std::string>{ws.path("in.tif"), "-r", intents, "-l", "nan"};
     },
     0, ""},
    {"OutputIsADirectory", "output is a directory",
     [](const Workspace& ws) {
         writeTiff(ws.path("in.tif"), noiseImage(20, 20, 3, 8, 1));
         mkdir(ws.path("outdir").c_str(), 0755);
         // The case's own -o follows the default one, and the run must refuse this directory.
         return std::vector<std::string>{ws.path("in.tif"), "-o", ws.path("outdir")};
     },
     1, "错误: 输出路径不是普通文件: "},
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

// Lets googletest print a case by its readable name in failure messages.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Each bad input fails cleanly (or is read all the same where the libraries
// can), and a failed run leaves the old output and no temporary file.
TEST_P(BadInput, FailsCleanlyAndKeepsTheOldOutput) {
    const BadCase& c = GetParam();
    Workspace ws;
    const std::string out = ws.path("out.tif");
    // Any output run must replace this text, so a failed run is caught if it touched the file.
    writeFile(out, "previous preview");
    std::vector<std::string> rest = c.prepare(ws);
    std::vector<std::string> args = {"-i", rest[0], "-o", out};
    args.insert(args.end(), rest.begin() + 1, rest.end());
    // Taken after prepare, so only files the run itself leaves behind show up as a difference.
    const std::vector<std::string> before = ws.dir.entries();
    const RunResult r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.errContains.empty()) {
        EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err;
    }
    if (c.status != 0) {
        EXPECT_TRUE(fileText(out) == "previous preview") << "the old output was replaced";
        EXPECT_EQ(ws.dir.entries(), before) << "a temporary file was left behind";
    } else {
        // 1000 is the width expected when no --size is given.
        EXPECT_EQ(readTiff(out).width, 1000u);
    }
}

// Names each instance by its id so the test names stay fixed as the table grows.
INSTANTIATE_TEST_SUITE_P(Inputs, BadInput, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.id); });

}  // namespace

// A profile cut short opens (its directory is whole) and would fail in a
// later step named after another profile: it is refused when loaded, named.
TEST(BadInput, AProfileCutShortIsNamedWhenLoaded) {
    Workspace ws;
    const std::string real = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    // Skipped rather than failed when the system profile is absent.
    if (!std::ifstream(real)) GTEST_SKIP() << real << " missing (Debian's libgs-common)";
    const std::vector<uint8_t> bytes = readFile(real);
    const std::string cut = ws.path("cut.icc");
    // The first 1000 bytes: per the expected message, its tag directory lists 9 tags and only 3
    // lie within these bytes.
    writeFile(cut, std::string(bytes.begin(), bytes.begin() + 1000));
    writeTiff(ws.path("cmyk.tif"), noiseImage(8, 6, 4, 8, 1));
    // The same 1000 bytes embedded in the TIFF, so the message names the embedded profile instead
    // of a path.
    writeTiff(ws.path("embedded.tif"), noiseImage(8, 6, 4, 8, 1),
              tiffOptions([&](TiffOptions& o) { o.icc.assign(bytes.begin(), bytes.begin() + 1000); }));
    const std::string named =
        "错误: ICC 配置文件不完整: " + cut + " (标签目录列出 9 个标签，只有 3 个在 1000 字节之内)";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The cut profile given as source (-s), through -m and -d behind a whole source, as the
    // default CMYK, and embedded.
    const Case cases[] = {
        {{"-i", ws.path("cmyk.tif"), "-s", cut}, named},
        {{"-i", ws.path("cmyk.tif"), "-s", real, "-m", cut}, named},
        {{"-i", ws.path("cmyk.tif"), "-s", real, "-d", cut}, named},
        {{"-i", ws.path("cmyk.tif"), "--default-cmyk", cut}, named},
        {{"-i", ws.path("embedded.tif")},
         "错误: ICC 配置文件不完整: 输入 TIFF 的内置 ICC (标签目录列出 9 个标签，只有 3 个在 1000 字节之内)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", ws.path("out.tif")});
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[3];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // The same output path serves every case, so this checks that no case wrote a preview.
        EXPECT_FALSE(std::ifstream(ws.path("out.tif")));
    }
    // Every profile Debian ships here reads whole.
    for (const std::string dir :
         {"/usr/share/color/icc", "/usr/share/color/icc/ghostscript", "/usr/share/color/icc/colord"}) {
        for (const std::string& name : directoryEntries(dir)) {
            const std::string path = dir + "/" + name;
            // Only names ending in .icc or upper-case .ICM are tried.
            const bool profile =
                name.size() > 4 && (name.substr(name.size() - 4) == ".icc" || name.substr(name.size() - 4) == ".ICM");
            // Files Little CMS cannot open are passed over; each one it opens must report no
            // damage, shown by an empty string.
            tiffproof::ProfilePtr p(profile ? cmsOpenProfileFromFile(path.c_str(), "r") : nullptr);
            if (p) {
                EXPECT_EQ(tiffproof::profileFileDamage(p.get(), path), "") << name;
            }
        }
    }
}
