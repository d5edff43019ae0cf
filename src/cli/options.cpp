#include "options.h"

#include <lcms2.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>

#include "../common/atomic_file.h"
#include "../common/engine_log.h"
#include "../common/messages.h"
#include "../common/output_target.h"
#include "../convert/color_converter.h"
#include "../profiles/profile_report.h"
#include "batch.h"
#include "conversion.h"
#include "summary.h"

namespace tiffproof {

std::vector<std::string> splitList(const std::string& value) {
    std::vector<std::string> pieces;
    std::istringstream in(value);
    std::string piece;
    while (std::getline(in, piece, ',')) pieces.push_back(piece);
    return pieces;
}

long long parseInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Digits only, lo to hi: a sign, blanks or a fraction is a typo.
static bool parseBounded(const std::string& text, uint32_t lo, uint32_t hi, uint32_t& value) {
    if (text.empty()) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        if (v > hi) return false;
    }
    if (v < lo) return false;
    value = v;
    return true;
}

bool parsePreviewSize(const std::string& text, uint32_t& size) { return parseBounded(text, 1, 65535, size); }

// Worker thread count: 0 (one per core) to 1024.
static bool parseThreads(const std::string& text, uint32_t& threads) { return parseBounded(text, 0, 1024, threads); }

// A plain decimal number, sign and fraction allowed, blanks around; false
// for anything else (strtod alone would take hex, exponents, inf and nan).
static bool parseNumber(const std::string& text, double& value) {
    size_t at = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    if (at == std::string::npos) return false;
    if (text[at] == '+' || text[at] == '-') ++at;
    size_t digits = 0;
    bool point = false;
    for (size_t i = at; i <= last; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            ++digits;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    value = std::strtod(text.c_str(), nullptr);
    return std::isfinite(value);
}

static std::vector<std::string> splitOn(const std::string& value, char separator) {
    std::vector<std::string> pieces;
    std::istringstream in(value);
    std::string piece;
    while (std::getline(in, piece, separator)) pieces.push_back(piece);
    return pieces;
}

// Like splitOn, but a separator at the end leaves an empty last piece, so
// that "1,2,3," is four numbers, one of them missing.
static std::vector<std::string> splitNumbers(const std::string& value) {
    std::vector<std::string> pieces = splitOn(value, ',');
    if (!value.empty() && value.back() == ',') pieces.emplace_back();
    return pieces;
}

static bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// "L,a,b;L,a,b;..." with L in 0..100 and a, b within +-200 (the range the
// sample files are held to); an empty piece leaves that spot to the file.
static bool parseSpotLabs(const std::string& value, std::vector<std::optional<std::array<double, 3>>>& out) {
    for (const std::string& piece : splitOn(value, ';')) {
        if (blank(piece)) {
            out.emplace_back();
            continue;
        }
        const std::vector<std::string> numbers = splitNumbers(piece);
        std::array<double, 3> lab{};
        if (numbers.size() != 3) return false;
        for (int i = 0; i < 3; ++i) {
            if (!parseNumber(numbers[i], lab[i])) return false;
        }
        if (lab[0] < 0.0 || lab[0] > 100.0 || std::fabs(lab[1]) > 200.0 || std::fabs(lab[2]) > 200.0) return false;
        out.push_back(lab);
    }
    return true;
}

// "R,G,B", three integers 0..255.
// "N;N;..." percentages 0..100, one per spot channel; an empty piece
// defers to the file.
static bool parseSpotOpacities(const std::string& value, std::vector<std::optional<double>>& out) {
    for (const std::string& piece : splitOn(value, ';')) {
        if (blank(piece)) {
            out.emplace_back();
            continue;
        }
        double v = 0;
        if (!parseNumber(piece, v) || v < 0.0 || v > 100.0) return false;
        out.push_back(v);
    }
    return true;
}

static bool parseWarningColor(const std::string& value, std::array<uint8_t, 3>& rgb) {
    const std::vector<std::string> numbers = splitNumbers(value);
    if (numbers.size() != 3) return false;
    for (int i = 0; i < 3; ++i) {
        double v = 0;
        if (!parseNumber(numbers[i], v) || v != std::floor(v) || v < 0 || v > 255) return false;
        rgb[i] = static_cast<uint8_t>(v);
    }
    return true;
}

static const char* const kUsage =
    "用法: tiffproof -i 输入.tif -o 输出.tif|输出.png [选项]\n"
    "      tiffproof --batch [选项] 文件或文件夹... -o 输出文件夹|模式\n"
    "      tiffproof 配置文件.icc 报告.txt parse_icc\n"
    "\n"
    "将 TIFF 经 ICC 配置文件链转换为预览 TIFF 或 PNG (长边默认 1000 像素)。\n"
    "\n"
    "选项:\n"
    "  -i 路径        输入 TIFF (必需)\n"
    "  -o 路径        输出 TIFF (必需，有 --proof 时可省略)；以 .png 结尾 (不分大小写) 时写 PNG：灰度或 RGB，\n"
    "                 带一个 alpha 时保留 alpha，嵌入输出色彩空间的 ICC，专色通道略去\n"
    "  -s 路径        第一步源 ICC；缺省时使用输入内置 ICC，否则内置 sRGB (1-2 通道时为内置灰度)\n"
    "  --default-cmyk 路径, --default-rgb 路径, --default-gray 路径\n"
    "                 输入没有内嵌 ICC 且没有 -s 时，按其颜色模型 (CMYK、RGB、灰度) 使用的源 ICC\n"
    "  -m 路径        中间 ICC (印刷模拟)：第一步转换的目标\n"
    "  -n 路径        第二步源 ICC：以此配置重新解读中间结果 (需与 -m 同用)\n"
    "  -d 路径,...    目标 ICC 或设备链接，按顺序应用，可重复；缺省为内置 sRGB\n"
    "  -t 路径        测量样本数据文件，用于生成动态 ICC\n"
    "  --save-dynamic 路径  将生成的动态 ICC 保存到文件\n"
    "  -r 意图,...    每一步转换的渲染意图 (0 感知, 1 相对比色, 2 饱和度, 3 绝对比色)；缺省为 1\n"
    "  -b 整数        黑点补偿：非 0 开启 (默认)，0 关闭\n"
    "  -k 整数        K100 保留：非 0 开启 (默认)，0 关闭\n"
    "  -l 数值        动态 ICC 的总墨量限制 (百分比，0 为不限制)\n"
    "  --size N       预览长边的像素数，1 到 65535，默认 1000\n"
    "  --resample 方式  取样方式：bilinear (默认) 取最近的 4 个源像素；area 对每个预览像素覆盖的\n"
    "                 全部源像素按面积平均后再转换。加网文件、细线和小字、超大印张请用 area，\n"
    "                 否则预览会出现摩尔纹和锯齿\n"
    "  --show-spots   将专色通道按叠印画入预览颜色 (颜色取自 --spot-lab 或输入的 Photoshop 通道信息)\n"
    "  --spot-lab \"L,a,b;...\"  每个专色通道的 Lab 颜色，按顺序；空段取自文件 (隐含 --show-spots)\n"
    "  --k100 方式    any (默认): 源 K 为 100% 的像素都在最后一个目标中输出纯黑；pure: 只有其他\n"
    "                 四色油墨都为 0 的纯 K100 才输出纯黑 (四色黑、套版黑保持原色)\n"
    "  --spot-opacity \"N;...\"  每个专色的不透明度 0-100 (0 透明叠印，100 完全遮盖下层)，按顺序；\n"
    "                 空段取自文件的 solidity，文件也没有时为 0 (隐含 --show-spots)\n"
    "  -j, --threads N  工作线程数，0 为每个核心一个，最多 1024；默认为环境变量 TIFFPROOF_THREADS，\n"
    "                 未设时每个核心一个 (每个核心各跑一个进程时用 -j 1)\n"
    "  --engine 方式  颜色计算：fast (默认) 为快速求值器，只用于逐阶段证明与 Little CMS 相同、\n"
    "                 且创建时逐像素核对无误的步骤，其余步骤由 Little CMS 计算，结果逐字节相同；\n"
    "                 lcms 只用 Little CMS 自身的计算\n"
    "  --gamut-warning  源颜色超出印刷 ICC (-m，否则须为输出设备 ICC 的最后一个目标) 色域的像素以警告色显示\n"
    "  --ink-limit-warning N  源总墨量超过 N% 的像素以警告色显示 (CMYK 或多色油墨源)\n"
    "  --warning-color R,G,B  警告色，sRGB 0-255，默认 0,255,255 (青色)\n"
    "  --json 路径    把本次运行的摘要写成 JSON 文件 (运行失败时也写，含错误信息)\n"
    "  --proof 路径   另写一个校样页 (自含的 HTML)：分色开关、总墨量、密度计、色域、图例；\n"
    "                 给出 --proof 时 -o 可省略\n"
    "  --plates N,... 只印这些版：油墨序号从 1 起，先是源的颜色通道 (CMYK 为 1-4)，后是专色通道；\n"
    "                 none 为只有纸\n"
    "  --batch        整个文件夹：选项之后的参数为输入文件或文件夹 (递归查找 .tif/.tiff)，\n"
    "                 -o 为输出文件夹 (保持相对路径) 或模式 (%s 文件名，%d 相对文件夹，扩展名定格式)；\n"
    "                 -j N 时 N 个文件同时转换；--json 写 JSON Lines (每个文件一行，最后一行为合计)\n"
    "  --skip-existing  与 --batch 同用：跳过比输入新的已有输出\n"
    "  --strict       任何一行读取失败即失败 (退出状态 1，不写预览)；缺省时按全零继续并警告\n"
    "  --no-extras    预览不附带额外通道 (专色、alpha)，只写颜色通道；看图软件会把第一个额外通道当作 alpha\n"
    "  -h, --help     显示本帮助\n"
    "  --version      显示版本\n"
    "\n"
    "退出状态: 0 成功；1 参数错误或转换失败 (检查模式总是 0)。\n";

// Texts that end in a newline, as lines for a sink (which adds it back).
static std::string withoutFinalNewline(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string versionText() {
    std::ostringstream s;
    s << "tiffproof " << TIFFPROOF_VERSION << "\n"
      << "Little CMS " << lcmsVersionText() << "\n"
      << "libtiff " << libtiffVersionText() << "\n";
    return s.str();
}

namespace {

// One option: its names, whether a value follows, and what it does to the
// settings. apply returns the error line for a bad value, else "".
struct OptionEntry {
    std::vector<const char*> names;
    bool takesValue;
    std::string (*apply)(const std::string& value, Settings& s);
};

std::string invalidChoice(const char* option, const std::string& value, const char* choices) {
    return std::string("错误: 选项 ") + option + " 的值无效: " + value + " (可选 " + choices + ")";
}

#define TEXT_OPTION(name, field)                              \
    {                                                         \
        {name}, true, [](const std::string& v, Settings& s) { \
            s.field = v;                                      \
            return std::string();                             \
        }                                                     \
    }

// Every option, once. The help text (kUsage) describes the same list.
const OptionEntry kOptions[] = {
    TEXT_OPTION("-i", inputPath),
    TEXT_OPTION("-o", outputPath),
    TEXT_OPTION("-s", srcIccPath),
    TEXT_OPTION("-m", midIccPath),
    TEXT_OPTION("-n", secondSrcIccPath),
    TEXT_OPTION("-t", sampleDataPath),
    TEXT_OPTION("--save-dynamic", saveDynamicPath),
    TEXT_OPTION("--json", jsonPath),
    TEXT_OPTION("--proof", proofPath),
    {{"--plates"},
     true,
     [](const std::string& v, Settings& s) {
         std::vector<uint16_t> inks;
         uint32_t n = 0;
         const std::string invalid =
             "错误: --plates 的值无效: \"" + v + "\" (需要以 , 分隔的油墨序号，从 1 起，或 none)";
         if (v.empty()) return invalid;
         for (const std::string& piece : v == "none" ? std::vector<std::string>() : splitNumbers(v)) {
             if (!parseBounded(piece, 1, 65535, n)) return invalid;
             inks.push_back(static_cast<uint16_t>(n - 1));
         }
         s.plates = inks;
         return std::string();
     }},
    TEXT_OPTION("--default-cmyk", defaultCmykPath),
    TEXT_OPTION("--default-rgb", defaultRgbPath),
    TEXT_OPTION("--default-gray", defaultGrayPath),
    {{"--strict"},
     false,
     [](const std::string&, Settings& s) {
         s.strict = true;
         return std::string();
     }},
    {{"--no-extras"},
     false,
     [](const std::string&, Settings& s) {
         s.noExtras = true;
         return std::string();
     }},
    {{"--show-spots"},
     false,
     [](const std::string&, Settings& s) {
         s.showSpots = true;
         return std::string();
     }},
    {{"--gamut-warning"},
     false,
     [](const std::string&, Settings& s) {
         s.gamutWarning = true;
         return std::string();
     }},
    {{"-d"},
     true,
     [](const std::string& v, Settings& s) {
         for (std::string& piece : splitList(v)) s.dstIccPaths.push_back(std::move(piece));
         return std::string();
     }},
    {{"-r"},
     true,
     [](const std::string& v, Settings& s) {
         for (const std::string& piece : splitList(v)) s.intents.push_back(static_cast<uint32_t>(parseInteger(piece)));
         return std::string();
     }},
    {{"-b"},
     true,
     [](const std::string& v, Settings& s) {
         s.blackPointCompensation = parseInteger(v) != 0;
         return std::string();
     }},
    {{"-k"},
     true,
     [](const std::string& v, Settings& s) {
         s.preserveK100 = parseInteger(v) != 0;
         return std::string();
     }},
    {{"-l"},
     true,
     [](const std::string& v, Settings& s) {
         s.inkLimit = std::strtod(v.c_str(), nullptr);
         return std::string();
     }},
    {{"--size"},
     true,
     [](const std::string& v, Settings& s) {
         return parsePreviewSize(v, s.previewSize) ? std::string() : "错误: 预览尺寸必须是 1 到 65535 之间的整数: " + v;
     }},
    {{"--resample"},
     true,
     [](const std::string& v, Settings& s) {
         if (v != "bilinear" && v != "area") return invalidChoice("--resample", v, "bilinear 或 area");
         s.resample = v == "area" ? Resample::Area : Resample::Bilinear;
         return std::string();
     }},
    {{"--spot-lab"},
     true,
     [](const std::string& v, Settings& s) {
         s.spotLabs.clear();
         if (!parseSpotLabs(v, s.spotLabs)) {
             return "错误: --spot-lab 的值无效: \"" + v + "\" (每个专色三个数 L,a,b，以 ; 分隔，L 在 0 到 100 之间)";
         }
         s.spotLabText = v;
         s.showSpots = true;
         return std::string();
     }},
    {{"--spot-opacity"},
     true,
     [](const std::string& v, Settings& s) {
         s.spotOpacities.clear();
         if (!parseSpotOpacities(v, s.spotOpacities)) {
             return "错误: --spot-opacity 的值无效: \"" + v + "\" (每个专色一个 0 到 100 的百分比，以 ; 分隔)";
         }
         s.spotOpacityText = v;
         s.showSpots = true;
         return std::string();
     }},
    {{"--k100"},
     true,
     [](const std::string& v, Settings& s) {
         if (v != "any" && v != "pure") return invalidChoice("--k100", v, "any 或 pure");
         s.k100PureOnly = v == "pure";
         return std::string();
     }},
    {{"--ink-limit-warning"},
     true,
     [](const std::string& v, Settings& s) {
         if (parseNumber(v, s.inkLimitWarning) && s.inkLimitWarning > 0) return std::string();
         return "错误: --ink-limit-warning 的值无效: \"" + v + "\" (需要一个正的百分比)";
     }},
    {{"--warning-color"},
     true,
     [](const std::string& v, Settings& s) {
         if (parseWarningColor(v, s.warningColor)) return std::string();
         return "错误: --warning-color 的值无效: \"" + v + "\" (需要三个 0 到 255 的整数 R,G,B)";
     }},
    {{"-j", "--threads"},
     true,
     [](const std::string& v, Settings& s) {
         return parseThreads(v, s.threads) ? std::string() : "错误: 线程数必须是 0 到 1024 之间的整数: " + v;
     }},
    {{"--engine"},
     true,
     [](const std::string& v, Settings& s) {
         if (v != "fast" && v != "lcms") return invalidChoice("--engine", v, "fast 或 lcms");
         s.engineOnly = v == "lcms";
         return std::string();
     }},
};

#undef TEXT_OPTION

const OptionEntry* findOption(const std::string& name) {
    for (const OptionEntry& o : kOptions) {
        for (const char* n : o.names) {
            if (name == n) return &o;
        }
    }
    return nullptr;
}

}  // namespace

// Whether --batch is among the options (and not the value of one): then the
// arguments that are not options are the inputs.
static bool asksForBatch(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--batch") return true;
        const OptionEntry* entry = findOption(args[i]);
        if (entry && entry->takesValue) ++i;
    }
    return false;
}

ScanResult scanOptions(const std::vector<std::string>& args) {
    ScanResult result;
    Settings& s = result.settings;
    bool threadsGiven = false;
    BatchRequest& batch = result.batch;
    batch.on = asksForBatch(args);
    auto fail = [&result](const std::string& argument, const std::string& message, const std::string& reason) {
        result.outcome = ScanResult::Fail;
        result.message = message;
        result.failedArgument = argument;
        result.failReason = reason;
        return result;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "-h" || option == "--help") {
            result.outcome = ScanResult::Help;
            return result;
        }
        if (option == "--version") {
            result.outcome = ScanResult::Version;
            return result;
        }
        if (option == "--batch") continue;
        if (option == "--skip-existing") {
            batch.skipExisting = true;
            continue;
        }
        const OptionEntry* entry = findOption(option);
        if (!entry && batch.on && !option.empty() && option[0] != '-') {
            batch.inputs.push_back(option);
            continue;
        }
        if (!entry) {
            // An unknown option or a stray argument: the usage is the answer.
            return fail(option, "", "未知的选项或多余的参数");
        }
        std::string value;
        if (entry->takesValue) {
            if (i + 1 >= args.size()) {
                return fail(option, "错误: 选项 " + option + " 缺少参数值", "缺少参数值");
            }
            value = args[++i];
        }
        threadsGiven = threadsGiven || entry == findOption("-j");
        const std::string message = entry->apply(value, s);
        if (!message.empty()) {
            fail(option, message, "");
            result.failedValue = value;
            result.failHasValue = true;
            return result;
        }
    }
    if (!threadsGiven) {
        // For back ends that set it once for every run; -j still wins.
        const char* fromEnvironment = std::getenv("TIFFPROOF_THREADS");
        if (fromEnvironment && *fromEnvironment && !parseThreads(fromEnvironment, s.threads)) {
            return fail("TIFFPROOF_THREADS",
                        std::string("错误: 环境变量 TIFFPROOF_THREADS 必须是 0 到 1024 之间的整数: ") + fromEnvironment,
                        "");
        }
    }
    if (batch.on) {
        if (!s.inputPath.empty()) return fail("-i", "错误: --batch 的输入写在选项之后，不用 -i", "");
        if (batch.inputs.empty()) return fail("--batch", "错误: --batch 需要至少一个输入文件或文件夹", "");
        if (s.outputPath.empty()) return fail("-o", "错误: --batch 需要 -o 输出文件夹或带 %s 的输出模式", "");
        if (!s.proofPath.empty())
            return fail("--proof", "错误: --proof 不能与 --batch 同用 (每个文件都会写同一个校样页)", "");
        if (!s.saveDynamicPath.empty()) {
            return fail("--save-dynamic", "错误: --save-dynamic 不能与 --batch 同用 (每个文件都会写同一个文件)", "");
        }
        return result;
    }
    if (batch.skipExisting) return fail("--skip-existing", "错误: --skip-existing 只用于 --batch", "");
    if (s.inputPath.empty()) return fail("-i", "", "缺少 -i");
    if (s.outputPath.empty() && s.proofPath.empty()) return fail("-o", "", "缺少 -o");
    return result;
}

// The summary must never replace an input, the preview or the saved
// profile, and must go to a place that can hold a regular file.
static void checkJsonTarget(const Settings& s) {
    std::vector<std::string> others = runInputs(s);
    others.insert(others.end(), {s.outputPath, s.saveDynamicPath, s.proofPath});
    if (sameOutputTarget(s.jsonPath, s.outputPath) || sameOutputTarget(s.jsonPath, s.saveDynamicPath) ||
        sameOutputTarget(s.jsonPath, s.proofPath)) {
        throw TiffproofError("与另一个输出文件相同");
    }
    refuseSameFile(s.jsonPath, others);
    resolveOutputTarget(s.jsonPath);
}

// After an option error the scan stopped early, so the paths named after
// the error are not known as inputs or outputs. The summary then replaces
// only a file that is missing or is an earlier summary, and none that any
// other argument names (through a link or not).
static bool mayReplaceAfterOptionError(const std::string& json, int argc, char** argv) {
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == json && std::string(argv[i - 1]) == "--json") continue;
        for (const std::string& piece : splitList(arg)) named = named || sameOutputTarget(json, piece);
    }
    if (named) return false;
    // Only a regular file is read (a FIFO would block) and replaced.
    struct stat st;
    if (stat(json.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    std::ifstream in(json, std::ios::binary);
    if (!in) return true;
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return head.empty() || (head[0] == '{' && head.find("\"exitStatus\"") != std::string::npos);
}

// dropOld removes the summary being replaced as soon as the new one's
// temporary file (which has taken its permissions) exists. oneLine writes it
// as a JSON Lines file holds it.
static void writeFailedSummary(const std::string& path, RunSummary failed, bool dropOld = false, bool oneLine = false) {
    failed.exitStatus = 1;
    AtomicFile file;
    file.open(path, "--json 文件无法写入");
    if (dropOld) unlink(resolveOutputTarget(path).c_str());
    file.write(oneLine ? summaryLine(failed) : summaryJson(failed));
    file.commit();
}

int runCommandLine(int argc, char** argv, MessageSink& sink) {
    MessageScope scope(sink);
    if (argc == 4 && std::string(argv[3]) == "parse_icc") {
        parseICC(argv[1], argv[2]);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> commandLine(argv, argv + argc);
    const ScanResult scan = scanOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (scan.outcome == ScanResult::Help) {
        sink.info(withoutFinalNewline(kUsage));
        return 0;
    }
    if (scan.outcome == ScanResult::Version) {
        sink.info(withoutFinalNewline(versionText()));
        return 0;
    }
    const Settings& s = scan.settings;
    RunSummary summary;
    describeRun(summary, commandLine);
    if (scan.outcome == ScanResult::Fail) {
        if (!scan.message.empty()) sink.warning(scan.message);
        // An older summary must not stand for this run: when --json came
        // before the error, the file says the run failed and why.
        if (!s.jsonPath.empty() && mayReplaceAfterOptionError(s.jsonPath, argc, argv)) {
            const std::string prefix = "错误: ";
            std::string why = scan.message.rfind(prefix, 0) == 0 ? scan.message.substr(prefix.size()) : scan.message;
            if (why.empty()) why = "命令行选项无效";
            summary.error = why;
            summary.argumentError.present = true;
            summary.argumentError.argument = scan.failedArgument;
            summary.argumentError.value = scan.failedValue;
            summary.argumentError.hasValue = scan.failHasValue;
            summary.argumentError.reason = scan.failReason.empty() ? why : scan.failReason;
            try {
                checkJsonTarget(s);
                writeFailedSummary(s.jsonPath, summary, false, scan.batch.on);
            } catch (const TiffproofError&) {
                // Nothing to add: the options already failed.
            }
        }
        return 1;
    }
    if (scan.batch.on) return runBatch(s, scan.batch, commandLine);
    describeSettings(summary, s);
    if (!s.jsonPath.empty()) {
        try {
            checkJsonTarget(s);
        } catch (const TiffproofError& e) {
            sink.warning(concat("错误: --json ", s.jsonPath, ": ", e.what()));
            return 1;
        }
        // Written first, so that a run that is interrupted or dies leaves a
        // summary saying it failed, not an earlier run's success; a target
        // that cannot take a file fails here, before the preview is made.
        try {
            // An interrupt before the new file is in place then leaves none.
            RunSummary unfinished = summary;
            unfinished.error = "运行未完成 (被中断或异常终止)";
            writeFailedSummary(s.jsonPath, unfinished, true);
        } catch (const TiffproofError& e) {
            sink.warning(concat("错误: ", e.what()));
            return 1;
        }
    }
    int status = runConversion(s, summary);
    summary.run.totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!s.jsonPath.empty()) {
        summary.exitStatus = status;
        try {
            writeFileAtomically(s.jsonPath, summaryJson(summary), "--json 文件无法写入");
        } catch (const TiffproofError& e) {
            // The preview stands; the run still did not do all it was asked.
            sink.warning(concat("错误: ", e.what()));
            status = 1;
        }
    }
    return status;
}

}  // namespace tiffproof
