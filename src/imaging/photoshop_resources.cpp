#include "photoshop_resources.h"

#include <cstring>

namespace tiffproof {

namespace {

constexpr uint16_t kNamesPascal = 1006;
constexpr uint16_t kDisplayInfoOld = 1007;
constexpr uint16_t kNamesUnicode = 1045;
constexpr uint16_t kDisplayInfo = 1077;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Photoshop writes its own blocks as 8BIM, and keeps blocks other programs
// left (ImageReady, PhotoDeluxe, Lightroom, DCS) under their signatures: the
// layout is the same, so those are stepped over, not taken for damage.
bool signatureAt(const uint8_t* data, size_t size, size_t at) {
    if (size < at || size - at < 4) return false;
    for (const char* s : {"8BIM", "MeSa", "PHUT", "AgHg", "DCSR"}) {
        if (std::memcmp(data + at, s, 4) == 0) return true;
    }
    return false;
}

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One ChannelDisplay: colour space, four components, opacity, kind.
ChannelDisplay displayAt(const uint8_t* p) {
    ChannelDisplay d;
    d.colorSpace = be16(p);
    for (int i = 0; i < 4; ++i) d.components[i] = be16(p + 2 + 2 * i);
    d.opacity = static_cast<int16_t>(be16(p + 10));
    d.kind = p[12];
    return d;
}

// 1077: a version word, then 13 bytes per channel.
bool readDisplayInfo(const uint8_t* p, size_t n, std::vector<ChannelDisplay>& out) {
    if (n < 4 || be32(p) != 1 || (n - 4) % 13 > 1) return false;  // Photoshop pads blocks to even size
    for (size_t at = 4; at + 13 <= n; at += 13) out.push_back(displayAt(p + at));
    return true;
}

// 1007: 14 bytes per channel (the same fields and a pad byte).
bool readDisplayInfoOld(const uint8_t* p, size_t n, std::vector<ChannelDisplay>& out) {
    if (n % 14 != 0) return false;
    for (size_t at = 0; at < n; at += 14) out.push_back(displayAt(p + at));
    return true;
}

// 1045: per channel a 32-bit count of UTF-16 units, then the units (big-endian).
bool readUnicodeNames(const uint8_t* p, size_t n, std::vector<std::string>& out) {
    size_t at = 0;
    while (at + 4 <= n) {
        const uint32_t units = be32(p + at);
        at += 4;
        if (units > (n - at) / 2) return false;
        std::string name;
        for (uint32_t i = 0; i < units; ++i) {
            uint32_t c = be16(p + at + 2 * i);
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
                const uint32_t low = be16(p + at + 2 * (i + 1));
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            if (c == 0) break;  // some writers count the terminating zero
            appendUtf8(name, c);
        }
        at += static_cast<size_t>(units) * 2;
        out.push_back(name);
    }
    return at == n || n - at < 4;
}

// 1006: Pascal strings one after another (Mac Roman; ASCII kept, others '?').
bool readPascalNames(const uint8_t* p, size_t n, std::vector<std::string>& out) {
    size_t at = 0;
    while (at < n) {
        const size_t len = p[at++];
        if (len > n - at) return false;
        std::string name;
        for (size_t i = 0; i < len; ++i) name += p[at + i] < 0x80 ? static_cast<char>(p[at + i]) : '?';
        out.push_back(name);
        at += len;
    }
    return true;
}

// Keeps the first copy of a block that reads well: a damaged copy, or a
// later one, never replaces what an earlier good one gave.
template <typename T>
bool keepFirstGood(bool (*read)(const uint8_t*, size_t, std::vector<T>&), const uint8_t* block, size_t length,
                   std::vector<T>& kept, bool& have) {
    std::vector<T> got;
    const bool ok = read(block, length, got);
    if (ok && !have) kept = std::move(got);
    have = have || ok;
    return ok;
}

// One resource block: signature, id, padded Pascal name, size, data.
struct ResourceBlock {
    uint16_t id = 0;
    bool photoshop = false;  // "8BIM", not another application's signature
    const uint8_t* data = nullptr;
    size_t length = 0;
    size_t next = 0;  // offset of the block after it
};

// The block at offset at, or false (after noting any damage) at the end.
bool blockAt(const uint8_t* data, size_t size, size_t at, ResourceBlock& b, std::vector<std::string>& problems) {
    if (size - at < 4 + 2 + 2 + 4 || !signatureAt(data, size, at)) {
        // Trailing pad bytes are harmless; anything else is damage.
        bool allZero = true;
        for (size_t i = at; i < size; ++i) allZero = allZero && data[i] == 0;
        if (!allZero) problems.push_back("图像资源块在偏移 " + std::to_string(at) + " 处损坏");
        return false;
    }
    b.id = be16(data + at + 4);
    size_t p = at + 6;
    const size_t nameField = (1 + static_cast<size_t>(data[p]) + 1) & ~static_cast<size_t>(1);
    if (nameField + 4 > size - p) {
        problems.push_back("图像资源 " + std::to_string(b.id) + " 的名称超出数据末尾");
        return false;
    }
    p += nameField;
    b.length = be32(data + p);
    p += 4;
    if (b.length > size - p) {
        problems.push_back("图像资源 " + std::to_string(b.id) + " 的长度超出数据末尾");
        return false;
    }
    b.data = data + p;
    b.photoshop = std::memcmp(data + at, "8BIM", 4) == 0;
    b.next = p + b.length;
    // Data is padded to even length, but some writers leave an odd length
    // unpadded: take whichever next offset starts a block.
    if (b.length & 1) b.next += signatureAt(data, size, b.next + 1) || !signatureAt(data, size, b.next) ? 1 : 0;
    return true;
}

}  // namespace

PhotoshopChannels readPhotoshopChannels(const uint8_t* data, size_t size) {
    PhotoshopChannels result;
    std::vector<std::string> pascalNames;
    std::vector<ChannelDisplay> oldDisplays;
    bool haveUnicode = false, haveDisplay = false, havePascal = false, haveOldDisplay = false;
    ResourceBlock b;
    for (size_t at = 0; at < size && blockAt(data, size, at, b, result.problems); at = b.next) {
        if (!b.photoshop) continue;
        bool ok = true;
        if (b.id == kDisplayInfo) {
            ok = keepFirstGood(readDisplayInfo, b.data, b.length, result.displays, haveDisplay);
        } else if (b.id == kDisplayInfoOld) {
            ok = keepFirstGood(readDisplayInfoOld, b.data, b.length, oldDisplays, haveOldDisplay);
        } else if (b.id == kNamesUnicode) {
            ok = keepFirstGood(readUnicodeNames, b.data, b.length, result.names, haveUnicode);
        } else if (b.id == kNamesPascal) {
            ok = keepFirstGood(readPascalNames, b.data, b.length, pascalNames, havePascal);
        }
        if (!ok) result.problems.push_back("图像资源 " + std::to_string(b.id) + " 的内容损坏");
    }
    if (!haveUnicode) result.names = pascalNames;
    if (!haveDisplay) result.displays = oldDisplays;
    return result;
}

}  // namespace tiffproof
