#include "options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "../common/atomic_file.h"
#include "../common/elapsed.h"
#include "../common/error.h"
#include "../common/input_file.h"
#include "../common/messages.h"
#include "../common/output_target.h"
#include "../profiles/profile_report.h"
#include "batch.h"
#include "conversion.h"
#include "option_table.h"
#include "summary.h"

namespace tiffproof {

static const char* const kUsage =
    "用法: tiffproof -i 输入.tif -o 输出.tif|输出.png [选项]\n"
    "      tiffproof --plate 印版.tif ... -o 输出.tif|输出.png [选项]\n"
    "      tiffproof --batch [选项] 文件或文件夹... -o 输出文件夹|模式\n"
    "      tiffproof 配置文件.icc 报告.txt parse_icc\n"
    "\n"
    "将 TIFF 经 ICC 配置文件链转换为预览 TIFF 或 PNG (长边默认 1000 像素)。\n"
    "\n"
    "选项:\n"
    "  -i 路径        输入 TIFF (必需)\n"
    "  --plate 路径   分色文件 (每个油墨一个单通道 TIFF：1 位加网或 8、16 位连续调)，可重复；\n"
    "                 所有印版合为一个作业 (按面积平均)，不用 -i。油墨取自文件的 InkNames，否则取文件名\n"
    "                 最后一对括号中的文字，否则取扩展名前最后一个以 _ - . 分隔的词；Cyan/C、Magenta/M、\n"
    "                 Yellow/Y、Black/K/Key 为四色，其余为专色 (按给出的顺序)\n"
    "  --separations 文件夹/前缀  文件夹中所有 前缀(油墨).tif 或 .tiff 作为分色文件 (同 --plate)\n"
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
    "                 名称=L,a,b 按油墨名称给出该专色的颜色 (名称中不能有 ; 和 =)\n"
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
    "  --skip-existing  与 --batch 同用：在预览旁写记录 (预览.made.json)，只跳过记录与现状相符的预览\n"
    "  --strict       任何一行读取失败即失败 (退出状态 1，不写预览)；缺省时按全零继续并警告\n"
    "  --no-extras    预览不附带额外通道 (专色、alpha)，只写颜色通道；看图软件会把第一个额外通道当作 alpha\n"
    "  -h, --help     显示本帮助\n"
    "  --version      显示版本\n"
    "\n"
    "退出状态: 0 成功；1 参数错误或转换失败 (检查模式总是 0)。\n";

// Texts of several lines (the help, the versions), one line per call: a
// sink takes a line at a time and would escape a line feed inside one.
static void sayLines(MessageSink& sink, const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) sink.info(line);
}

std::string versionText() {
    std::ostringstream s;
    s << "tiffproof " << TIFFPROOF_VERSION << "\n"
      << "Little CMS " << lcmsVersionText() << "\n"
      << "libtiff " << libtiffVersionText() << "\n";
    return s.str();
}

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

// The scan fails at argument: message is the line to print (or empty for
// the usage), reason says why when the message does not.
static void stopScan(ScanResult& result, const std::string& argument, const std::string& message,
                     const std::string& reason) {
    result.outcome = ScanResult::Fail;
    result.message = message;
    result.failedArgument = argument;
    result.failReason = reason;
}

// What the options must say together: a folder run's inputs come after the
// options and it writes into a folder or pattern; a single run has -i and
// -o (or a proof page alone).
static void checkCombination(ScanResult& result) {
    Settings& s = result.settings;
    const BatchRequest& batch = result.batch;
    auto fail = [&result](const std::string& argument, const std::string& message, const std::string& reason) {
        stopScan(result, argument, message, reason);
    };
    if (batch.on) {
        if (s.separated()) return fail("--plate", "错误: --plate 和 --separations 不能与 --batch 同用", "");
        if (!s.inputPath.empty()) return fail("-i", "错误: --batch 的输入写在选项之后，不用 -i", "");
        if (batch.inputs.empty()) return fail("--batch", "错误: --batch 需要至少一个输入文件或文件夹", "");
        if (s.outputPath.empty()) return fail("-o", "错误: --batch 需要 -o 输出文件夹或带 %s 的输出模式", "");
        if (!s.proofPath.empty())
            return fail("--proof", "错误: --proof 不能与 --batch 同用 (每个文件都会写同一个校样页)", "");
        if (!s.saveDynamicPath.empty()) {
            return fail("--save-dynamic", "错误: --save-dynamic 不能与 --batch 同用 (每个文件都会写同一个文件)", "");
        }
        return;
    }
    if (batch.skipExisting) return fail("--skip-existing", "错误: --skip-existing 只用于 --batch", "");
    if (s.inputPath.empty() && !s.separated()) return fail("-i", "", "缺少 -i");
    if (!s.platePaths.empty() && !s.separationsStem.empty()) {
        return fail("--separations", "错误: --plate 与 --separations 只能用其一", "");
    }
    // Halftone plates are averaged by area: a dot pattern sampled at four
    // points would alias.
    if (s.separated()) s.resample = Resample::Area;
    if (s.outputPath.empty() && s.proofPath.empty()) return fail("-o", "", "缺少 -o");
}

// Option args[i] (entry, null for one the table does not know) and its
// value, which it takes from args[i + 1]; false when the scan stops there.
static bool applyOption(const std::vector<std::string>& args, size_t& i, const OptionEntry* entry, ScanResult& result) {
    const std::string& option = args[i];
    if (!entry) {
        // An unknown option or a stray argument: the usage is the answer.
        stopScan(result, option, "", "未知的选项或多余的参数");
        return false;
    }
    std::string value;
    if (entry->takesValue) {
        if (i + 1 >= args.size()) {
            stopScan(result, option, "错误: 选项 " + option + " 缺少参数值", "缺少参数值");
            return false;
        }
        value = args[++i];
    }
    const std::string message = entry->apply(value, result.settings);
    if (!message.empty()) {
        stopScan(result, option, message, "");
        result.failedValue = value;
        result.failHasValue = true;
        return false;
    }
    return true;
}

ScanResult scanOptions(const std::vector<std::string>& args) {
    ScanResult result;
    Settings& s = result.settings;
    bool threadsGiven = false;
    BatchRequest& batch = result.batch;
    batch.on = asksForBatch(args);
    auto fail = [&result](const std::string& argument, const std::string& message, const std::string& reason) {
        stopScan(result, argument, message, reason);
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
        if (!applyOption(args, i, entry, result)) return result;
        threadsGiven = threadsGiven || entry == findOption("-j");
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
    checkCombination(result);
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
    FileDescriptor in;
    try {
        in = openRegularFile(json);  // looked at again once open: it may have been replaced
    } catch (const TiffproofError&) {
        return false;
    }
    if (!in) return true;
    std::string head(4096, '\0');
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = read(in.get(), head.data() + got, head.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    head.resize(got);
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

// An option error: said, and when --json came before it, a summary saying
// the run failed and why, so that an older summary does not stand for it.
static void reportOptionError(const ScanResult& scan, RunSummary& summary, int argc, char** argv, MessageSink& sink) {
    const Settings& s = scan.settings;
    if (!scan.message.empty()) sink.warning(scan.message);
    if (s.jsonPath.empty() || !mayReplaceAfterOptionError(s.jsonPath, argc, argv)) return;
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

// The --json target checked, and a summary saying the run has not finished
// written first, so that a run that is interrupted or dies leaves a summary
// saying it failed, not an earlier run's success; a target that cannot take
// a file fails here, before the preview is made. False after saying why.
static bool startSummary(const Settings& s, const RunSummary& summary, MessageSink& sink) {
    try {
        checkJsonTarget(s);
    } catch (const TiffproofError& e) {
        sink.warning(concat("错误: --json ", s.jsonPath, ": ", e.what()));
        return false;
    }
    try {
        // An interrupt before the new file is in place then leaves none.
        RunSummary unfinished = summary;
        unfinished.error = "运行未完成 (被中断或异常终止)";
        writeFailedSummary(s.jsonPath, unfinished, true);
    } catch (const TiffproofError& e) {
        sink.warning(concat("错误: ", e.what()));
        return false;
    }
    return true;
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
        sayLines(sink, kUsage);
        return 0;
    }
    if (scan.outcome == ScanResult::Version) {
        sayLines(sink, versionText());
        return 0;
    }
    const Settings& s = scan.settings;
    RunSummary summary;
    describeRun(summary, commandLine);
    if (scan.outcome == ScanResult::Fail) {
        reportOptionError(scan, summary, argc, argv, sink);
        return 1;
    }
    if (scan.batch.on) return runBatch(s, scan.batch, commandLine);
    describeSettings(summary, s);
    if (!s.jsonPath.empty() && !startSummary(s, summary, sink)) return 1;
    int status = runConversion(s, summary);
    summary.run.totalSeconds = secondsSince(start);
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
