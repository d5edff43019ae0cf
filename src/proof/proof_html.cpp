#include "proof_html.h"

#include <nlohmann/json.hpp>

namespace tiffproof {

namespace {

// The page's HTML, script and style (proof_page.html), with __PROOF_DATA__
// where the data goes; generated into the build tree.
#include "proof_page_template.inc"

std::string base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | (two ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], two ? kDigits[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

std::string pngUri(const std::string& png) {
    return png.empty() ? std::string() : "data:image/png;base64," + base64(png);
}

// 16-bit samples as base64 of their bytes, little end first (as the page's
// Uint16Array reads them on every machine a browser runs on).
std::string samples16(const std::vector<uint16_t>& values) {
    std::string bytes;
    bytes.reserve(values.size() * 2);
    for (const uint16_t v : values) {
        bytes += static_cast<char>(v & 0xff);
        bytes += static_cast<char>(v >> 8);
    }
    return base64(bytes);
}

nlohmann::json tableJson(const DisplayTable& t) {
    if (t.inputs == 0) return nullptr;
    nlohmann::json spots = nlohmann::json::array();
    for (const DisplayTable::Spot& s : t.spots) {
        spots.push_back({{"darken", {s.darken[0], s.darken[1], s.darken[2]}}, {"add", {s.add[0], s.add[1], s.add[2]}}});
    }
    return {{"inputs", t.inputs},
            {"nodes", t.nodes},
            {"outputs", t.outputs},
            {"connection", t.connection},
            {"process", samples16(t.process)},
            {"xyzNodes", t.xyzNodes},
            {"xyzMax", t.xyzMax},
            {"display", samples16(t.display)},
            {"spots", spots},
            {"positions", t.positions},
            {"encode", samples16(t.encode)}};
}

}  // namespace

std::string renderProofHtml(const ProofPage& page) {
    nlohmann::json data;
    data["width"] = page.width;
    data["height"] = page.height;
    data["inks"] = nlohmann::json::array();
    for (const ProofPage::Ink& ink : page.inks) {
        data["inks"].push_back({{"name", ink.name},
                                {"swatch", ink.swatch},
                                {"origin", ink.origin},
                                {"spot", ink.spot},
                                {"shown", ink.shown},
                                {"coverage", pngUri(ink.coverage)}});
    }
    data["pictures"] = nlohmann::json::object();
    for (const auto& [key, png] : page.pictures) data["pictures"][key] = pngUri(png);
    data["total"] = pngUri(page.totalMap);
    data["fullScale"] = page.fullScale;
    data["threshold"] = page.threshold;
    data["marksOn"] = page.marksOn;
    data["gamutMask"] = pngUri(page.gamutMask);
    data["warningColour"] = page.warningColour;
    data["table"] = tableJson(page.table);
    data["facts"] = page.facts;
    data["profiles"] = page.profiles;
    data["steps"] = page.steps;
    data["warnings"] = page.warnings;
    data["unavailable"] = page.unavailable;
    // Names from the file may hold anything: invalid UTF-8 is replaced,
    // and "</" cannot close the script element it sits in.
    std::string json = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string safe;
    safe.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '<') {
            safe += "\\u003c";
        } else {
            safe += json[i];
        }
    }
    const std::string html = kProofPageTemplate;
    const std::string marker = "__PROOF_DATA__";
    const size_t at = html.find(marker);
    return html.substr(0, at) + safe + html.substr(at + marker.size());
}

}  // namespace tiffproof
