/*
 * Exercises option handling in two ways: scanOptions runs in-process and returns an outcome, the
 * settings and a message, while fixtures::run starts the built binary and yields its exit status
 * and both output streams. The tests cover list splitting, C-library style number reading,
 * last-wins scalars against appended lists, refusals, the preview-size and colour-value grammars,
 * defaults for resample and engine, the help and version text, and each value parser at the edges
 * of its range. kBase and withBase put the option under test after a valid -i/-o pair, so it is
 * the last argument.
 */
#include <gtest/gtest.h>

#include "cli/option_table.h"
#include "cli/options.h"
#include "fixtures.h"

using tiffproof::scanOptions;
using tiffproof::ScanResult;

namespace {

// The vector is taken by value so each test can pass a braced list of literals straight in.
ScanResult scan(std::vector<std::string> args) { return scanOptions(args); }

// Only one trailing empty piece is dropped: "a.icc," gives one piece but "a.icc,," gives two.
// Leading and middle empties are kept, spaces are not trimmed, and an empty value gives no pieces
// at all.
TEST(OptionScan, ListsAreCutAtEveryComma) {
    struct Case {
        std::string value;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a.icc,b.icc", {"a.icc", "b.icc"}},
        {"a.icc,,b.icc", {"a.icc", "", "b.icc"}},
        {",a.icc", {"", "a.icc"}},
        {"a.icc,", {"a.icc"}},
        {"a.icc,,", {"a.icc", ""}},
        {"", {}},
        {"a.icc, b.icc", {"a.icc", " b.icc"}},
    };
    for (const Case& c : cases) {
        // The same cases go through splitList directly and then through -d, so the option must
        // store exactly what the splitter returns.
        EXPECT_EQ(tiffproof::splitList(c.value), c.pieces) << c.value;
        const ScanResult r = scan({"-i", "in", "-o", "out", "-d", c.value});
        EXPECT_EQ(r.outcome, ScanResult::Run);
        EXPECT_EQ(r.settings.dstIccPaths, c.pieces) << c.value;
    }
}

TEST(OptionScan, NumbersReadLikeTheCLibrary) {
    struct Case {
        std::string text;
        long long value;
    } cases[] = {{"2", 2}, {" 3", 3}, {"-1", -1}, {"+4x", 4}, {"no", 0}, {"", 0}, {"12abc", 12}};
    for (const Case& c : cases) EXPECT_EQ(tiffproof::parseInteger(c.text), c.value) << c.text;

    // "-r" appends: "0, 3" splits into "0" and " 3", and the blank before 3 is skipped by the
    // number reader. "-l" is read as a floating value, so "2.5e2" is 250.
    ScanResult r =
        scan({"-i", "in", "-o", "out", "-r", "0, 3", "-r", "2", "-r", "-1", "-b", "no", "-k", "0", "-l", "2.5e2"});
    ASSERT_EQ(r.outcome, ScanResult::Run);
    // The -1 intent is stored as a uint32_t and wraps to 4294967295.
    EXPECT_EQ(r.settings.intents, (std::vector<uint32_t>{0, 3, 2, 4294967295u}));
    EXPECT_FALSE(r.settings.blackPointCompensation);
    EXPECT_FALSE(r.settings.preserveK100);
    EXPECT_DOUBLE_EQ(r.settings.inkLimit, 250.0);

    // Any nonzero integer turns -b and -k on, including " -2"; "abc" for -l reads as 0.0. The
    // outcome is not checked here, only the fields.
    r = scan({"-i", "in", "-o", "out", "-b", "7", "-k", " -2", "-l", "abc"});
    EXPECT_TRUE(r.settings.blackPointCompensation);
    EXPECT_TRUE(r.settings.preserveK100);
    EXPECT_DOUBLE_EQ(r.settings.inkLimit, 0.0);
}

// -i and -s are given twice and keep the later value; -d occurrences add to one list, so x.icc is
// followed by the split of "y.icc,z.icc".
TEST(OptionScan, ScalarsAreReplacedAndListsAppended) {
    const ScanResult r = scan(
        {"-i",          "a.tif", "-i", "b.tif", "-o", "out", "-d",    "x.icc",          "-s",   "s1", "-s", "s2", "-d",
         "y.icc,z.icc", "-m",    "m",  "-n",    "n",  "-t",  "t.txt", "--save-dynamic", "d.icc"});
    ASSERT_EQ(r.outcome, ScanResult::Run);
    EXPECT_EQ(r.settings.inputPath, "b.tif");
    EXPECT_EQ(r.settings.srcIccPath, "s2");
    EXPECT_EQ(r.settings.midIccPath, "m");
    EXPECT_EQ(r.settings.secondSrcIccPath, "n");
    EXPECT_EQ(r.settings.sampleDataPath, "t.txt");
    EXPECT_EQ(r.settings.saveDynamicPath, "d.icc");
    EXPECT_EQ(r.settings.dstIccPaths, (std::vector<std::string>{"x.icc", "y.icc", "z.icc"}));
}

// Missing -i or -o, a stray positional, an unknown or wrongly cased option and an empty input path
// all end with status 1 and an empty standard error; a missing or invalid value gives exactly one
// error line. No case writes to standard output.
TEST(OptionScan, BadCommandLinesEndWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, ""},
        {{"-i", "in.tif"}, ""},
        {{"-o", "out.tif"}, ""},
        {{"-i", "in.tif", "extra.tif", "-o", "out.tif"}, ""},
        {{"-i", "in.tif", "-o", "out.tif", "-x", "1"}, ""},
        {{"-I", "in.tif", "-o", "out.tif"}, ""},
        {{"-i", "in.tif", "-o"}, "错误: 选项 -o 缺少参数值\n"},
        {{"-i", "in.tif", "-o", "out.tif", "-r"}, "错误: 选项 -r 缺少参数值\n"},
        {{"-i", "in.tif", "-o", "out.tif", "--save-dynamic"}, "错误: 选项 --save-dynamic 缺少参数值\n"},
        {{"-i", "", "-o", "out.tif"}, ""},
        {{"-i", "in.tif", "-o", "out.tif", "--size"}, "错误: 选项 --size 缺少参数值\n"},
        {{"-i", "in.tif", "-o", "out.tif", "--size", "70000"}, "错误: 预览尺寸必须是 1 到 65535 之间的整数: 70000\n"},
        {{"-i", "in.tif", "-o", "out.tif", "--resample"}, "错误: 选项 --resample 缺少参数值\n"},
        {{"-i", "in.tif", "-o", "out.tif", "--resample", "Area"},
         "错误: 选项 --resample 的值无效: Area (可选 bilinear 或 area)\n"},
        {{"-i", "in.tif", "-o", "out.tif", "--resample", ""},
         "错误: 选项 --resample 的值无效:  (可选 bilinear 或 area)\n"},
        {{"-i", "in.tif", "-o", "out.tif", "--k100", "rich"}, "错误: 选项 --k100 的值无效: rich (可选 any 或 pure)\n"},
        {{"-i", "in.tif", "-o", "out.tif", "--spot-opacity", "101"},
         "错误: --spot-opacity 的值无效: \"101\" (每个专色一个 0 到 100 的百分比，以 ; 分隔)\n"},
        {{"-i", "in.tif", "-o", "out.tif", "--engine"}, "错误: 选项 --engine 缺少参数值\n"},
        {{"-i", "in.tif", "-o", "out.tif", "--engine", "LCMS"},
         "错误: 选项 --engine 的值无效: LCMS (可选 fast 或 lcms)\n"},
    };
    for (const Case& c : cases) {
        // Runs the binary, so the message gains a trailing newline that ScanResult::message does
        // not have.
        const fixtures::RunResult r = fixtures::run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// Only plain decimal digits are taken: leading zeros are fine ("0256" is 256), but a sign, blanks,
// an exponent, a fraction or a value that overflows is refused, as are 0 and 65536.
TEST(OptionScan, PreviewSizeIsAWholeNumberUpTo65535) {
    struct Case {
        std::string value;
        uint32_t size;  // 0: refused
    } cases[] = {{"1", 1},     {"1000", 1000}, {"65535", 65535}, {"0256", 256}, {"0", 0},
                 {"65536", 0}, {"-5", 0},      {"+5", 0},        {" 5", 0},     {"5 ", 0},
                 {"1e3", 0},   {"2.5", 0},     {"", 0},          {"abc", 0},    {"99999999999999999999", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ScanResult r = scan({"-i", "in", "-o", "out", "--size", c.value});
        if (c.size) {
            EXPECT_EQ(r.outcome, ScanResult::Run);
            EXPECT_EQ(r.settings.previewSize, c.size);
        } else {
            EXPECT_EQ(r.outcome, ScanResult::Fail);
            // Here the message has no trailing newline; the same text from the binary ends with
            // one.
            EXPECT_EQ(r.message, "错误: 预览尺寸必须是 1 到 65535 之间的整数: " + c.value);
        }
    }
    // With no --size the preview size defaults to 1000.
    EXPECT_EQ(scan({"-i", "in", "-o", "out"}).settings.previewSize, 1000u);
}

// Colour values are plain decimal numbers: no hex, no exponent, no missing
// number after a comma; Lab stays within L 0..100 and a, b +-200.
TEST(OptionScan, ColourValuesArePlainDecimalsInRange) {
    struct Case {
        const char* option;
        std::string value;
        bool accepted;
    } cases[] = {
        {"--spot-lab", "50,0,0", true},         {"--spot-lab", " 50.5 , -200, +200 ;", true},
        {"--spot-lab", "100,-12.5,.5", true},   {"--spot-lab", "50,0,0,", false},
        {"--spot-lab", "50,0x10,0", false},     {"--spot-lab", "5e1,0,0", false},
        {"--spot-lab", "50,1e308,0", false},    {"--spot-lab", "50,0,200.01", false},
        {"--spot-lab", "50,-201,0", false},     {"--spot-lab", "50,inf,0", false},
        {"--spot-lab", "50,.,0", false},        {"--warning-color", "0,255,0", true},
        {"--warning-color", " 1 ,2,3", true},   {"--warning-color", "0x10,0,0", false},
        {"--warning-color", "1e2,0,0", false},  {"--warning-color", "1,2,3,", false},
        {"--ink-limit-warning", "300.5", true}, {"--ink-limit-warning", "3e2", false},
    };
    // Unlike the integer reader, these values refuse hex, exponents, "inf", a lone "." and a
    // trailing comma, while blanks around numbers and a trailing ";" after a Lab triple are
    // allowed.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const ScanResult r = scan({"-i", "in", "-o", "out", c.option, c.value});
        EXPECT_EQ(r.outcome, c.accepted ? ScanResult::Run : ScanResult::Fail);
        if (!c.accepted) {
            // rfind with position 0 only tests that the message begins with the option and the
            // quoted value; anything after that is not pinned.
            EXPECT_EQ(r.message.rfind(std::string("错误: ") + c.option + " 的值无效: \"" + c.value + "\"", 0), 0u)
                << r.message;
        }
    }
}

TEST(OptionScan, ResampleIsBilinearUnlessAreaIsAsked) {
    // The last --resample given wins.
    EXPECT_EQ(scan({"-i", "in", "-o", "out"}).settings.resample, tiffproof::Resample::Bilinear);
    EXPECT_EQ(scan({"-i", "in", "-o", "out", "--resample", "area"}).settings.resample, tiffproof::Resample::Area);
    EXPECT_EQ(scan({"-i", "in", "-o", "out", "--resample", "area", "--resample", "bilinear"}).settings.resample,
              tiffproof::Resample::Bilinear);
}

TEST(OptionScan, EngineIsTheFastEvaluatorUnlessLcmsIsAsked) {
    // engineOnly is set only when the last --engine is "lcms".
    EXPECT_FALSE(scan({"-i", "in", "-o", "out"}).settings.engineOnly);
    EXPECT_TRUE(scan({"-i", "in", "-o", "out", "--engine", "lcms"}).settings.engineOnly);
    EXPECT_FALSE(scan({"-i", "in", "-o", "out", "--engine", "lcms", "--engine", "fast"}).settings.engineOnly);
}

TEST(OptionScan, HelpListsEveryOption) {
    for (const char* flag : {"-h", "--help"}) {
        const fixtures::RunResult r = fixtures::run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The single-letter options carry a trailing space because "-s" alone would also be found
        // inside "--size" or "--save-dynamic".
        for (const char* option : {"-i ", "-o ", "-s ", "-m ", "-n ", "-d ", "-t ", "-r ", "-b ", "-k ", "-l ",
                                   "--save-dynamic", "--size", "--resample", "--engine", "parse_icc"}) {
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        }
    }
}

}  // namespace

namespace {

TEST(OptionScan, VersionNamesTheLibraries) {
    const fixtures::RunResult r = fixtures::run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The output must begin with the program name and version, followed by a line that starts with
    // the Little CMS major version; libtiff must appear on a later line.
    EXPECT_EQ(r.out.rfind("tiffproof " TIFFPROOF_VERSION "\nLittle CMS 2.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nlibtiff 4."), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The smallest argument list that scans as a run.
const std::vector<std::string> kBase = {"-i", "in.tif", "-o", "out.tif"};

std::vector<std::string> withBase(std::vector<std::string> extra) {
    // The base goes in front, so the option under test is the last argument and a value-taking
    // option finds nothing after it.
    extra.insert(extra.begin(), kBase.begin(), kBase.end());
    return extra;
}

}  // namespace

// Every option that takes a value says so when the value is missing, and
// an unknown option ends the scan with the usage.
TEST(OptionTable, MissingValuesAndUnknownOptions) {
    // Every option that takes a value, each placed last with nothing to read.
    for (const char* option : {"-i",
                               "-o",
                               "-s",
                               "-m",
                               "-n",
                               "-d",
                               "-t",
                               "-r",
                               "-b",
                               "-k",
                               "-l",
                               "--save-dynamic",
                               "--json",
                               "--size",
                               "--resample",
                               "--spot-lab",
                               "--spot-opacity",
                               "--k100",
                               "--ink-limit-warning",
                               "--warning-color",
                               "-j",
                               "--threads",
                               "--engine"}) {
        const ScanResult r = scan(withBase({option}));
        EXPECT_EQ(r.outcome, ScanResult::Fail) << option;
        EXPECT_EQ(r.message, std::string("错误: 选项 ") + option + " 缺少参数值");
    }
    // "--", "-" and a second positional count as unknown; an empty message is how an unknown
    // option differs from a refused value.
    for (const char* unknown : {"--Size", "-x", "--", "-", "--show-spot", "in2.tif"}) {
        const ScanResult r = scan(withBase({unknown}));
        EXPECT_EQ(r.outcome, ScanResult::Fail) << unknown;
        EXPECT_EQ(r.message, "") << unknown;
    }
}

// Each parser at the edges of what it takes: the last value in, the first
// one out.
TEST(OptionTable, EachParserKeepsItsBounds) {
    // -j takes 0 through 1024, --spot-lab keeps L within 0..100 and needs three parts, and --k100
    // values are case-sensitive.
    struct Case {
        std::string option, value;
        bool accepted;
    } cases[] = {
        {"-j", "0", true},
        {"-j", "1024", true},
        {"-j", "1025", false},
        {"-j", "-1", false},
        {"--threads", "2x", false},
        {"--size", "1", true},
        {"--size", "0", false},
        {"--spot-opacity", "0;100", true},
        {"--spot-opacity", "100.5", false},
        {"--spot-opacity", "-1", false},
        {"--spot-lab", "100,-128,127", true},
        {"--spot-lab", "100.1,0,0", false},
        {"--spot-lab", "50,0", false},
        {"--ink-limit-warning", "0.1", true},
        {"--ink-limit-warning", "-5", false},
        {"--warning-color", "0,0,255", true},
        {"--warning-color", "0,0,-1", false},
        {"--k100", "pure", true},
        {"--k100", "PURE", false},
        {"--engine", "lcms", true},
        {"--resample", "bilinear", true},
    };
    for (const Case& c : cases) {
        const ScanResult r = scan(withBase({c.option, c.value}));
        // A case is accepted exactly when the outcome is Run and the message is empty.
        EXPECT_EQ(r.outcome == ScanResult::Run, c.accepted) << c.option << " " << c.value << ": " << r.message;
        EXPECT_EQ(r.message.empty(), c.accepted) << c.option << " " << c.value;
    }
}
