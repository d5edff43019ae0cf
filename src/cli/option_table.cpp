/*
 * Turns command-line options into Settings through a table. findOption finds an entry by name, and
 * the entry's apply writes its field and returns an error line, or an empty string on success.
 * Strict helpers check values: parseBounded for digit-only counts, parseNumber for plain decimals,
 * and list parsers for ';'- and ','-separated spot and colour values. Repeatable options such as
 * -d, -r and --plate append. --spot-lab and --spot-opacity clear their lists first, so the last
 * occurrence wins.
 */
#include "option_table.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace tiffproof {

namespace {

// Digits only, lo to hi: a sign, blanks or a fraction is a typo.
bool parseBounded(const std::string& text, uint32_t lo, uint32_t hi, uint32_t& value) {
    // Leading zeros pass: "0001" reads as 1.
    if (text.empty()) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        // The check runs after every digit, so v stays small and cannot overflow. With hi 65535,
        // "70000" fails at its fifth digit.
        if (v > hi) return false;
    }
    if (v < lo) return false;
    value = v;
    return true;
}

// A plain decimal number, sign and fraction allowed, blanks around; false
// for anything else (strtod alone would take hex, exponents, inf and nan).
bool parseNumber(const std::string& text, double& value) {
    // last leaves out trailing blanks, so they are skipped here and strtod stops before them.
    size_t at = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    if (at == std::string::npos) return false;
    // A sign is taken only right after the leading blanks, so "- 5" fails on its inner blank.
    if (text[at] == '+' || text[at] == '-') ++at;
    size_t digits = 0;
    bool point = false;
    // For "-" alone at passes last, the loop does nothing, and digits stays 0, so it fails.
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
    // strtod rereads the text from its start and skips the leading blanks, so it reads exactly
    // what was checked.
    value = std::strtod(text.c_str(), nullptr);
    // A long digit string that overflows to infinity is rejected here.
    return std::isfinite(value);
}

std::vector<std::string> splitOn(const std::string& value, char separator) {
    std::vector<std::string> pieces;
    std::istringstream in(value);
    std::string piece;
    while (std::getline(in, piece, separator)) pieces.push_back(piece);
    return pieces;
}

// Like splitOn, but a separator at the end leaves an empty last piece, so
// that "1,2,3," is four numbers, one of them missing.
std::vector<std::string> splitNumbers(const std::string& value) {
    std::vector<std::string> pieces = splitOn(value, ',');
    // "1,2," becomes ["1","2",""], and the empty third piece then fails parseNumber.
    if (!value.empty() && value.back() == ',') pieces.emplace_back();
    return pieces;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// "L,a,b;L,a,b;..." with L in 0..100 and a, b within +-200 (the range the
// sample files are held to); an empty piece leaves that spot to the file.
// "NAME=L,a,b" gives the spot of that ink's name instead, taking no place
// in the order.
bool parseSpotLabs(const std::string& value, Settings& s) {
    for (const std::string& whole : splitOn(value, ';')) {
        // An empty optional holds the position: ";50,0,0" leaves spot 1 to the file and sets spot
        // 2.
        if (blank(whole)) {
            s.spotLabs.emplace_back();
            continue;
        }
        const size_t equals = whole.find('=');
        const std::string name = equals == std::string::npos ? std::string() : whole.substr(0, equals);
        const std::string piece = equals == std::string::npos ? whole : whole.substr(equals + 1);
        // A name=value piece with a blank name or a second '=' is rejected; the name is stored
        // untrimmed.
        if (equals != std::string::npos && (blank(name) || piece.find('=') != std::string::npos)) return false;
        const std::vector<std::string> numbers = splitNumbers(piece);
        std::array<double, 3> lab{};
        if (numbers.size() != 3) return false;
        for (int i = 0; i < 3; ++i) {
            if (!parseNumber(numbers[i], lab[i])) return false;
        }
        // The bounds are inclusive: L 100 and a -200 pass.
        if (lab[0] < 0.0 || lab[0] > 100.0 || std::fabs(lab[1]) > 200.0 || std::fabs(lab[2]) > 200.0) return false;
        if (equals == std::string::npos) {
            s.spotLabs.push_back(lab);
        } else {
            // Named colours do not go into spotLabs, so "Gold=80,10,60;50,0,0" still sets
            // positional spot 1.
            s.spotLabsByName.emplace_back(name, lab);
        }
    }
    return true;
}

// "N;N;..." percentages 0..100, one per spot channel; an empty piece
// defers to the file.
bool parseSpotOpacities(const std::string& value, std::vector<std::optional<double>>& out) {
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

// "R,G,B", three integers 0..255.
bool parseWarningColor(const std::string& value, std::array<uint8_t, 3>& rgb) {
    const std::vector<std::string> numbers = splitNumbers(value);
    if (numbers.size() != 3) return false;
    for (int i = 0; i < 3; ++i) {
        double v = 0;
        // The floor test rejects "1.5", but "255.0" passes as 255 because parseNumber allows a
        // point.
        if (!parseNumber(numbers[i], v) || v != std::floor(v) || v < 0 || v > 255) return false;
        rgb[i] = static_cast<uint8_t>(v);
    }
    return true;
}

}  // namespace

// An empty value gives no pieces, so -d "" adds no path.
std::vector<std::string> splitList(const std::string& value) { return splitOn(value, ','); }

long long parseInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// The lower bound 1 rejects a size of 0.
bool parsePreviewSize(const std::string& text, uint32_t& size) { return parseBounded(text, 1, 65535, size); }

// The lower bound 0 lets 0 through, meaning one thread per core.
bool parseThreads(const std::string& text, uint32_t& threads) { return parseBounded(text, 0, 1024, threads); }

namespace {

// For example, --k100 x gives "错误: 选项 --k100 的值无效: x (可选 any 或 pure)".
std::string invalidChoice(const char* option, const std::string& value, const char* choices) {
    return std::string("错误: 选项 ") + option + " 的值无效: " + value + " (可选 " + choices + ")";
}

const char* const kInputAndPlates = "错误: -i 不能与 --plate 或 --separations 同用 (分色文件各是一块印版，不用 -i)";

// Each expansion is an entry that takes a value and stores it unchecked; a repeat replaces the
// earlier value.
#define TEXT_OPTION(name, field)                              \
    {                                                         \
        {name}, true, [](const std::string& v, Settings& s) { \
            s.field = v;                                      \
            return std::string();                             \
        }                                                     \
    }

// Every option, once. The help text (kUsage) describes the same list.
const OptionEntry kOptions[] = {
    {{"-i"},
     true,
     [](const std::string& v, Settings& s) {
         // This check mirrors the one in --plate and --separations, so whichever comes second on
         // the command line is reported.
         if (s.separated()) return std::string(kInputAndPlates);
         s.inputPath = v;
         return std::string();
     }},
    {{"--plate"},
     true,
     [](const std::string& v, Settings& s) {
         if (!s.inputPath.empty()) return std::string(kInputAndPlates);
         s.platePaths.push_back(v);
         return std::string();
     }},
    {{"--separations"},
     true,
     [](const std::string& v, Settings& s) {
         if (!s.inputPath.empty()) return std::string(kInputAndPlates);
         s.separationsStem = v;
         return std::string();
     }},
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
         std::string invalid = "错误: --plates 的值无效: \"" + v + "\" (需要以 , 分隔的油墨序号，从 1 起，或 none)";
         // "none" gives an empty ink list, which is not the same as leaving plates unset.
         if (v.empty()) return invalid;
         for (const std::string& piece : v == "none" ? std::vector<std::string>() : splitNumbers(v)) {
             // Numbers given from 1 are stored from 0: "1,4" gives {0,3}. A 0 is rejected, and
             // duplicates are kept.
             if (!parseBounded(piece, 1, 65535, n)) return invalid;
             inks.push_back(static_cast<uint16_t>(n - 1));
         }
         // The list is assigned only once every piece passes, and a repeated --plates replaces the
         // earlier one.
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
         // -d and -r append across repeats, so "-d a,b -d c" gives three steps in that order.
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
         // parseInteger reads a value without digits as 0, so such a value turns compensation off.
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
         // Both lists are cleared so a later --spot-lab fully replaces an earlier one, named
         // colours included.
         s.spotLabs.clear();
         s.spotLabsByName.clear();
         if (!parseSpotLabs(v, s)) {
             return "错误: --spot-lab 的值无效: \"" + v +
                    "\" (每个专色三个数 L,a,b 或 名称=L,a,b，以 ; 分隔，L 在 0 到 100 之间)";
         }
         s.spotLabText = v;
         // A spot colour implies drawing spots, whatever order the flags come in.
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
         // The value is written to the field before the sign test; a failure still stops the scan.
         if (parseNumber(v, s.inkLimitWarning) && s.inkLimitWarning > 0) return std::string();
         return "错误: --ink-limit-warning 的值无效: \"" + v + "\" (需要一个正的百分比)";
     }},
    {{"--warning-color"},
     true,
     [](const std::string& v, Settings& s) {
         // Channels are written as they parse, so a failing value can leave some already changed
         // before the error.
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
         // Only "lcms" sets engineOnly; "fast" clears it, so a repeat decides.
         s.engineOnly = v == "lcms";
         return std::string();
     }},
};

#undef TEXT_OPTION

}  // namespace

// The search runs in table order and returns a pointer into the static table, which stays valid
// for the whole program.
const OptionEntry* findOption(const std::string& name) {
    for (const OptionEntry& o : kOptions) {
        for (const char* n : o.names) {
            if (name == n) return &o;
        }
    }
    return nullptr;
}

}  // namespace tiffproof
