/*
 * Reads a measurement file line by line and turns each data row into a ColorSample handed to the
 * SampleIntake: device values divided by fullScale_, plus Lab. line() drives a state machine.
 * Header lines are checked only for MAX_DEVICE_VALUE and BEGIN_DATA_FORMAT. Format collects field
 * names until END_DATA_FORMAT, when chooseFields picks the device and Lab or XYZ columns for the
 * source colour space. BetweenTables waits for BEGIN_DATA, Data reads rows until END_DATA, and
 * Done ignores the rest. finish() is called with the last line number and refuses a file that ends
 * inside a table; each failure throws TiffproofError naming the path and line.
 */
#include "cgats_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "../common/error.h"
#include "../common/messages.h"
#include "../common/printable.h"
#include "../common/signature_text.h"

namespace tiffproof {

namespace {

// Splits a line into tokens: blanks (a CR of a CRLF line end among them)
// separate, "…" keeps blanks inside one token and is dropped, # starts a
// comment outside quotes. False for a quote left open.
bool splitTokens(std::string_view text, std::vector<std::string>& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // CR counts as a blank, so CRLF and LF lines split alike.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            // There is no escape: a token ends at the next quote, so `"a b" 1` gives "a b" and
            // "1", and a quoted # stays in the token.
            const size_t end = text.find('"', i + 1);
            if (end == std::string_view::npos) return false;
            out.emplace_back(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t end = i;
            // An unquoted token also stops at # or a quote, so `12#x` gives "12" followed by a
            // comment, and `a"b c"` gives "a" and "b c".
            while (end < text.size() && std::string_view(" \t\r\f\v#\"").find(text[end]) == std::string_view::npos)
                ++end;
            out.emplace_back(text.substr(i, end - i));
            i = end;
        }
    }
    return true;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The whole token as a finite decimal number; NaN and infinities are no
// measurement.
bool readNumber(const std::string& token, double& value) {
    // Without this, an empty token would pass: strtod consumes nothing, and end equals the
    // string's end.
    if (token.empty()) return false;
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    // The whole token must be consumed, so "1.5x" fails; "inf" and "nan" parse but are refused by
    // isfinite.
    return end == token.c_str() + token.size() && std::isfinite(value);
}

// One way of naming the device channels, in channel order.
struct Family {
    std::vector<std::string> names;
    bool grayInk = false;
};

std::vector<std::string> colorantFields(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back(concat(n, "CLR_", i));
    return names;
}

bool isNColourSpace(cmsColorSpaceSignature space) {
    const auto v = static_cast<uint32_t>(space);
    const uint32_t mch = v & 0xFFFFFF00u, clr = v & 0x00FFFFFFu;
    return mch == (static_cast<uint32_t>(cmsSigMCH2Data) & 0xFFFFFF00u) || clr == 0x00434C52u;  // 'MCHx', 'xCLR'
}

std::vector<Family> familiesFor(const SampleDevice& device) {
    const int n = device.channels;
    switch (device.space) {
        case cmsSigGrayData:
            // Families are tried in order and the first complete one wins. GRAY_K holds ink
            // coverage, so grayInk makes dataLine store 1 - v.
            return {{{"GRAY_W"}}, {{"GRAY_K"}, true}};
        case cmsSigRgbData:
            return {{{"RGB_R", "RGB_G", "RGB_B"}}};
        case cmsSigCmykData:
            return {{{"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"}}, {colorantFields(4)}};
        case cmsSigCmyData:
            return {{{"CMY_C", "CMY_M", "CMY_Y"}}, {colorantFields(3)}};
        default:
            // n >= 1 keeps colorantFields from building an empty family that would match any file.
            if (isNColourSpace(device.space) && n >= 1) return {{colorantFields(n)}};
            return {};
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

const std::vector<std::string> kLab = {"LAB_L", "LAB_A", "LAB_B"};
const std::vector<std::string> kXyz = {"XYZ_X", "XYZ_Y", "XYZ_Z"};

}  // namespace

CgatsReader::CgatsReader(const std::string& path, const SampleDevice& device, SampleIntake& intake)
    : path_(path), device_(device), intake_(intake) {}

void CgatsReader::fail(size_t line, const std::string& why) const {
    throw TiffproofError(concat("测量文件 ", path_, " 第 ", line, " 行: ", why));
}

// A line before BEGIN_DATA_FORMAT: a keyword the reader takes, or none.
bool CgatsReader::headerLine(std::string_view text, size_t number) {
    std::vector<std::string> tokens;
    // Only a line's first word matters here, and most lines of a simple
    // file start with a digit: no need to split those.
    const size_t first = text.find_first_not_of(" \t\r");
    // Blank lines and lines starting with a digit or another non-letter return false without being
    // split.
    if (first == std::string_view::npos ||
        !(std::isalpha(static_cast<unsigned char>(text[first])) || text[first] == '_')) {
        return false;
    }
    if (!splitTokens(text, tokens) || tokens.empty()) return false;
    const std::string keyword = upper(tokens[0]);
    if (keyword == "MAX_DEVICE_VALUE") {
        double v = 0;
        // A value of zero or below is refused because dataLine divides every device value by
        // fullScale_.
        if (tokens.size() < 2 || !readNumber(tokens[1], v) || v <= 0) {
            fail(number, concat("MAX_DEVICE_VALUE 须为正数: \"",
                                printable(tokens.size() < 2 ? std::string() : tokens[1]), "\""));
        }
        // The scale applies to every data row read later; the keyword still returns false like any
        // other header line.
        fullScale_ = v;
        return false;
    }
    if (keyword == "BEGIN_DATA") fail(number, "BEGIN_DATA 之前没有 BEGIN_DATA_FORMAT … END_DATA_FORMAT");
    if (keyword != "BEGIN_DATA_FORMAT") return false;
    // From here on the file is CGATS: what the simple format took from
    // its header lines was no sample.
    intake_.restart();
    state_ = State::Format;
    // The rest of the BEGIN_DATA_FORMAT line may already name fields, and may even hold
    // END_DATA_FORMAT.
    tokens.erase(tokens.begin());
    for (const std::string& token : tokens) formatToken(token, number);
    return true;
}

bool CgatsReader::line(std::string_view text, size_t number) {
    // After END_DATA every line is ignored, including a second table.
    if (state_ == State::Done) return true;
    if (state_ == State::Header) return headerLine(text, number);
    std::vector<std::string> tokens;
    // An open quote is an error in every state except Header, where headerLine returns false
    // instead.
    if (!splitTokens(text, tokens)) fail(number, "引号没有闭合");
    if (state_ == State::Format) {
        for (const std::string& token : tokens) formatToken(token, number);
        return true;
    }
    // Blank and comment-only lines are skipped between tables and inside data.
    if (tokens.empty()) return true;
    if (state_ == State::BetweenTables) {
        const std::string keyword = upper(tokens[0]);
        if (keyword == "BEGIN_DATA_FORMAT") fail(number, "END_DATA_FORMAT 之后、BEGIN_DATA 之前又有 BEGIN_DATA_FORMAT");
        // Other keywords between the tables, such as a set count, are ignored.
        if (keyword == "BEGIN_DATA") state_ = State::Data;
        return true;
    }
    // Data.
    if (upper(tokens[0]) == "END_DATA") {
        state_ = State::Done;
        return true;
    }
    dataLine(tokens, number);
    return true;
}

void CgatsReader::formatToken(const std::string& token, size_t number) {
    // Tokens after END_DATA_FORMAT on the same line arrive here in BetweenTables and are refused.
    if (state_ != State::Format) fail(number, concat("END_DATA_FORMAT 之后还有字段 ", printable(token)));
    const std::string name = upper(token);
    if (name == "END_DATA_FORMAT") {
        chooseFields(number);
        state_ = State::BetweenTables;
        return;
    }
    // Names are upper-cased before this check, so "rgb_r" and "RGB_R" count as the same field.
    for (const Field& f : fields_) {
        if (f.name == name) fail(number, concat("字段 ", printable(token), " 重复 (第一次在第 ", f.line, " 行)"));
    }
    fields_.push_back({name, number});
}

void CgatsReader::chooseFields(size_t number) {
    // find returns the field indices in the order of names, or nothing if any name is missing, so
    // only a complete family matches.
    auto find = [this](const std::vector<std::string>& names) {
        std::vector<int> at;
        for (const std::string& name : names) {
            const auto it =
                std::find_if(fields_.begin(), fields_.end(), [&name](const Field& f) { return f.name == name; });
            if (it == fields_.end()) return std::vector<int>();
            at.push_back(static_cast<int>(it - fields_.begin()));
        }
        return at;
    };
    const std::vector<Family> families = familiesFor(device_);
    for (const Family& family : families) {
        deviceFields_ = find(family.names);
        if (!deviceFields_.empty()) {
            inkGray_ = family.grayInk;
            break;
        }
    }
    // Lab is preferred when the file has both Lab and XYZ.
    std::vector<int> colour = find(kLab);
    if (colour.empty()) {
        colour = find(kXyz);
        xyz_ = !colour.empty();
    }
    if (!deviceFields_.empty() && !colour.empty()) {
        std::copy(colour.begin(), colour.end(), colourFields_);
        return;
    }
    std::vector<std::string> has;
    for (const Field& f : fields_) has.push_back(printable(f.name));
    std::string device;
    for (const Family& family : families) device += (device.empty() ? "" : " 或 ") + joined(family.names);
    if (device.empty()) device = "(该颜色空间没有可读的设备值字段)";
    // The message lists the fields present, the device families accepted for the space, and the
    // Lab or XYZ names.
    fail(number, concat("字段不适合源 ICC 的颜色空间 ", spaceName(device_.space), ": 文件有 ",
                        has.empty() ? std::string("(无)") : joined(has), "；需要 ", device, "，以及 ", joined(kLab),
                        " 或 ", joined(kXyz)));
}

double CgatsReader::number(const std::vector<std::string>& tokens, int field, size_t line) const {
    double v = 0;
    const std::string& token = tokens[static_cast<size_t>(field)];
    if (!readNumber(token, v)) {
        fail(line, concat("字段 ", printable(fields_[static_cast<size_t>(field)].name), " 的值不是数: \"",
                          printable(token), "\""));
    }
    return v;
}

void CgatsReader::dataLine(const std::vector<std::string>& tokens, size_t line) {
    // Each row needs one value per field, including the fields that are never read.
    if (tokens.size() != fields_.size()) {
        fail(line, concat("有 ", tokens.size(), " 个值，但数据格式有 ", fields_.size(), " 个字段"));
    }
    ColorSample sample;
    for (int field : deviceFields_) {
        // For example, with MAX_DEVICE_VALUE 255 a value of 51 becomes 0.2, which GRAY_K stores as
        // 0.8.
        const double v = number(tokens, field, line) / fullScale_;
        sample.deviceValues[sample.channels++] = static_cast<float>(inkGray_ ? 1.0 - v : v);
    }
    double c[3];
    // Every colour field must parse as a number, or the row fails with the field's name.
    for (int i = 0; i < 3; ++i) c[i] = number(tokens, colourFields_[i], line);
    if (xyz_) {
        // Measurements scale Y to 100 for the perfect white; Lab is relative
        // to D50, the PCS white.
        const cmsCIEXYZ xyz{c[0] / 100.0, c[1] / 100.0, c[2] / 100.0};
        cmsCIELab lab;
        cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
        c[0] = lab.L;
        c[1] = lab.a;
        c[2] = lab.b;
    }
    for (int i = 0; i < 3; ++i) sample.lab[i] = static_cast<float>(c[i]);
    sample.labCount = 3;
    intake_.add(sample);
}

void CgatsReader::finish(size_t lastLine) const {
    switch (state_) {
        // Ending in Header means no CGATS table was begun, so there is nothing to refuse; Done
        // means the table was closed.
        case State::Header:
        case State::Done:
            return;
        case State::Format:
            // fail always throws, so no case falls through to the next.
            fail(lastLine, "文件在 END_DATA_FORMAT 之前结束");
        case State::BetweenTables:
            fail(lastLine, "文件在 BEGIN_DATA 之前结束");
        case State::Data:
            fail(lastLine, "文件在 END_DATA 之前结束");
    }
}

}  // namespace tiffproof
