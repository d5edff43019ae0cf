#include "printable.h"

#include <cstdint>
#include <cstdio>

namespace tiffproof {

namespace {

// Length of the well-formed UTF-8 sequence at text[i] and its code point,
// or 0 when the bytes there are not one (overlong forms and surrogates too).
size_t sequenceAt(const std::string& text, size_t i, uint32_t& cp) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b = byte(i);
    size_t n;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Appends the escape of control code point cp (C0, DEL or C1) as
// printable() writes it; false when cp is not a control.
bool appendControl(uint32_t cp, std::string& out) {
    char escaped[8];
    if (cp < 0x20 || cp == 0x7F) {
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(cp));
    } else if (cp >= 0x80 && cp <= 0x9F) {
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
    } else {
        return false;
    }
    out += escaped;
    return true;
}

// replaced: a byte that is not UTF-8 becomes U+FFFD instead of \xNN.
std::string escaped(const std::string& text, TextFor where, bool backslashes, bool replaced = false) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = sequenceAt(text, i, cp);
        if (n == 0 && replaced) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
            continue;
        }
        if (n == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(text[i])));
            out += hex;
            ++i;
            continue;
        }
        if (cp == '\\' && backslashes) {
            out += "\\\\";
        } else if (where != TextFor::Terminal || !appendControl(cp, out)) {
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

}  // namespace

std::string pathText(const std::string& path, TextFor where) { return escaped(path, where, true); }

std::string messageText(const std::string& text, TextFor where) { return escaped(text, where, false); }

std::string printable(const std::string& text) { return escaped(text, TextFor::Terminal, false, true); }

}  // namespace tiffproof
