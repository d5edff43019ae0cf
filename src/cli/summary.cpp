#include "summary.h"

#include <tiffio.h>

#include <nlohmann/json.hpp>

namespace tiffproof {

namespace {

using nlohmann::json;

json orNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

std::string photometricName(uint16_t p) {
    switch (p) {
        case PHOTOMETRIC_MINISWHITE:
            return "miniswhite";
        case PHOTOMETRIC_MINISBLACK:
            return "minisblack";
        case PHOTOMETRIC_RGB:
            return "rgb";
        case PHOTOMETRIC_PALETTE:
            return "palette";
        case PHOTOMETRIC_SEPARATED:
            return "separated";
        case PHOTOMETRIC_YCBCR:
            return "ycbcr";
        case PHOTOMETRIC_CIELAB:
            return "cielab";
        case PHOTOMETRIC_ICCLAB:
            return "icclab";
        default:
            return "other";
    }
}

std::string compressionName(uint16_t c) {
    const TIFFCodec* codec = TIFFFindCODEC(c);
    return codec && codec->name ? codec->name : "unknown";
}

json share(const RunSummary::Warning& w) {
    return w.previewPixels ? json(static_cast<double>(w.flaggedPixels) / static_cast<double>(w.previewPixels))
                           : json(nullptr);
}

}  // namespace

std::string summaryJson(const RunSummary& s) {
    json doc;
    doc["exitStatus"] = s.exitStatus;
    doc["error"] = orNull(s.error);

    if (s.input.opened) {
        doc["input"] = {
            {"path", s.input.path},
            {"width", s.input.width},
            {"height", s.input.height},
            {"samplesPerPixel", s.input.samplesPerPixel},
            {"bitsPerSample", s.input.bitsPerSample},
            {"photometric", photometricName(s.input.photometric)},
            {"compression", compressionName(s.input.compression)},
            {"layout",
             {{"organisation", s.input.tiled ? "tiles" : "strips"},
              {"planarConfig", s.input.separatePlanes ? "separate" : "contiguous"}}},
        };
    } else {
        doc["input"] = {{"path", s.input.path}};
    }

    doc["profiles"] = json::array();
    for (const RunSummary::Profile& p : s.profiles) {
        doc["profiles"].push_back({{"role", p.role},
                                   {"path", orNull(p.path)},
                                   {"origin", p.origin},
                                   {"description", p.description},
                                   {"colorSpace", p.colorSpace},
                                   {"class", p.deviceClass},
                                   {"version", p.version}});
    }
    doc["steps"] = json::array();
    for (const RunSummary::Step& t : s.steps) {
        doc["steps"].push_back({{"from", t.from},
                                {"to", t.to},
                                {"intent", t.intent},
                                {"blackPointCompensation", t.blackPointCompensation},
                                {"deviceLink", t.deviceLink},
                                {"spotOverprint", t.spotOverprint}});
    }
    if (s.output.created) {
        doc["output"] = {{"path", s.output.path},
                         {"format", s.output.format},
                         {"width", s.output.width},
                         {"height", s.output.height},
                         {"samplesPerPixel", s.output.samplesPerPixel},
                         {"bitsPerSample", s.output.bitsPerSample},
                         {"embeddedProfile", orNull(s.output.embeddedProfile)}};
    } else {
        doc["output"] = {{"path", s.output.path}};
    }
    doc["resampler"] = s.resampler;

    doc["spots"] = json::array();
    for (const RunSummary::Spot& spot : s.spots) {
        doc["spots"].push_back({{"channel", spot.channel},
                                {"name", spot.name},
                                {"lab", spot.lab ? json(*spot.lab) : json(nullptr)},
                                {"source", orNull(spot.source)},
                                {"solidity", spot.solidity >= 0 ? json(spot.solidity) : json(nullptr)}});
    }
    doc["gamutWarning"] = nullptr;
    if (s.gamut.asked) {
        doc["gamutWarning"] = {{"profile", s.gamut.profile},
                               {"deltaE2000Threshold", s.gamut.threshold},
                               {"flaggedPixels", s.gamut.flaggedPixels},
                               {"previewPixels", s.gamut.previewPixels},
                               {"share", share(s.gamut)}};
    }
    doc["inkLimitWarning"] = nullptr;
    if (s.ink.asked) {
        doc["inkLimitWarning"] = {{"limitPercent", s.ink.limit},
                                  {"largestPercent", s.ink.largest},
                                  {"flaggedPixels", s.ink.flaggedPixels},
                                  {"previewPixels", s.ink.previewPixels},
                                  {"share", share(s.ink)}};
    }
    doc["failedRows"] = {{"read", s.failedReadRows}, {"write", s.failedWriteRows}};
    doc["warnings"] = s.warnings;
    doc["timings"] = {{"setupSeconds", s.setupSeconds},
                      {"conversionSeconds", s.conversionSeconds},
                      {"writingSeconds", s.writingSeconds}};
    // Invalid UTF-8 (a name from a damaged file) is replaced, never thrown on.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace tiffproof
