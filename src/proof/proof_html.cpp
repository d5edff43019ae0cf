#include "proof_html.h"

#include <zlib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

namespace tiffproof {

namespace {

// The page's HTML, script and style (proof_page.html), with __PROOF_DATA__
// where the data goes; generated into the build tree.
#include "proof_page_template.inc"

// Appends bytes as base64 to out.
void appendBase64(const uint8_t* bytes, size_t size, std::string& out) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const uint32_t v = bytes[i] << 16 | (two ? bytes[i + 1] << 8 : 0);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], two ? kDigits[(v >> 6) & 63] : '=', '='};
    }
}

// The page's data as JSON, written straight into the page: the pictures
// and tables, nearly all of it, go in once as base64 with no copy in
// between; everything else through the JSON library.
class DataWriter {
public:
    explicit DataWriter(std::string& out) : out_(out) {}

    // Objects and arrays: open, then key(...) or item() before each value.
    void open(char bracket) {
        out_ += bracket;
        first_ = true;
    }
    void close(char bracket) {
        out_ += bracket;
        first_ = false;
    }
    DataWriter& item() {
        if (!first_) out_ += ',';
        first_ = false;
        return *this;
    }
    DataWriter& key(const char* name) {
        item();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return *this;
    }
    DataWriter& key(const std::string& name) {
        item();
        value(name);
        out_ += ':';
        return *this;
    }
    // Names from the file may hold anything: invalid UTF-8 is replaced,
    // and "</" cannot close the script element it sits in.
    void value(const nlohmann::json& v) {
        for (const char c : v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
            if (c == '<') {
                out_ += "\\u003c";
            } else {
                out_ += c;
            }
        }
    }
    void png(const std::string& bytes) {
        out_ += '"';
        if (!bytes.empty()) {
            out_ += "data:image/png;base64,";
            appendBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out_);
        }
        out_ += '"';
    }
    // 16-bit samples packed for the page: each the difference from the
    // sample stride before it (mod 2^16; neighbouring grid nodes of one
    // channel are close), low bytes then high bytes, deflated, as base64.
    // About half the size of the samples themselves.
    void samples16(const std::vector<uint16_t>& values, size_t stride) {
        const size_t n = values.size();
        if (n == 0) {
            out_ += "\"\"";  // the page reads an empty text as no samples
            return;
        }
        std::vector<uint8_t> split(2 * n);
        for (size_t i = 0; i < n; ++i) {
            const auto d = static_cast<uint16_t>(values[i] - (i >= stride ? values[i - stride] : 0));
            split[i] = static_cast<uint8_t>(d & 0xff);
            split[n + i] = static_cast<uint8_t>(d >> 8);
        }
        uLongf size = compressBound(split.size());
        std::vector<uint8_t> packed(size);
        if (compress2(packed.data(), &size, split.data(), split.size(), Z_BEST_COMPRESSION) != Z_OK) {
            throw std::bad_alloc();
        }
        out_ += '"';
        appendBase64(packed.data(), size, out_);
        out_ += '"';
    }

private:
    std::string& out_;
    bool first_ = true;
};

void writeTable(const DisplayTable& t, DataWriter& w) {
    if (t.inputs == 0) {
        w.value(nullptr);
        return;
    }
    nlohmann::json spots = nlohmann::json::array();
    for (const DisplayTable::Spot& s : t.spots) {
        spots.push_back({{"darken", {s.darken[0], s.darken[1], s.darken[2]}}, {"add", {s.add[0], s.add[1], s.add[2]}}});
    }
    w.open('{');
    w.key("inputs").value(t.inputs);
    w.key("nodes").value(t.nodes);
    w.key("outputs").value(t.outputs);
    w.key("connection").value(t.connection);
    w.key("process").samples16(t.process, t.connection ? 3 : t.outputs);
    w.key("xyzNodes").value(t.xyzNodes);
    w.key("xyzMax").value(t.xyzMax);
    w.key("display").samples16(t.display, t.outputs);
    w.key("spots").value(spots);
    w.key("positions").value(t.positions);
    w.key("encode").samples16(t.encode, 1);
    w.close('}');
}

void writeData(const ProofPage& page, DataWriter& w) {
    w.open('{');
    w.key("width").value(page.width);
    w.key("height").value(page.height);
    w.key("inks").open('[');
    for (const ProofPage::Ink& ink : page.inks) {
        w.item().open('{');
        w.key("name").value(ink.name);
        w.key("swatch").value(ink.swatch);
        w.key("origin").value(ink.origin);
        w.key("spot").value(ink.spot);
        w.key("shown").value(ink.shown);
        w.key("coverage").png(ink.coverage);
        w.close('}');
    }
    w.close(']');
    w.key("pictures").open('{');
    for (const auto& [name, png] : page.pictures) {
        w.key(name).png(png);
    }
    w.close('}');
    w.key("total").png(page.totalMap);
    w.key("fullScale").value(page.fullScale);
    w.key("threshold").value(page.threshold);
    w.key("marksOn").value(page.marksOn);
    w.key("gamutMask").png(page.gamutMask);
    w.key("warningColour").value(page.warningColour);
    writeTable(page.table, w.key("table"));
    w.key("facts").value(page.facts);
    w.key("profiles").value(page.profiles);
    w.key("steps").value(page.steps);
    w.key("warnings").value(page.warnings);
    w.key("incomplete").value(page.incomplete);
    w.key("unavailable").value(page.unavailable);
    w.close('}');
}

size_t base64Size(size_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace

std::string renderProofHtml(const ProofPage& page) {
    const std::string_view html = kProofPageTemplate;
    const std::string_view marker = "__PROOF_DATA__";
    const size_t at = html.find(marker);
    // Sized once: the page is mostly its pictures, and a string grown by
    // doubling would hold up to twice that.
    size_t blobs = base64Size(page.totalMap.size()) + base64Size(page.gamutMask.size()) +
                   base64Size(2 * (page.table.process.size() + page.table.display.size() + page.table.encode.size()));
    for (const auto& picture : page.pictures) blobs += base64Size(picture.second.size());
    for (const ProofPage::Ink& ink : page.inks) blobs += base64Size(ink.coverage.size());
    std::string out;
    out.reserve(html.size() + blobs + (size_t{64} << 10));
    out.append(html.substr(0, at));
    DataWriter w(out);
    writeData(page, w);
    out.append(html.substr(at + marker.size()));
    return out;
}

}  // namespace tiffproof
