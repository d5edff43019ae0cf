/*
 * Turns a RunSummary into one nlohmann::json object and prints it either indented or on a single
 * line. summaryDocument calls five adders, and each one fills its own top-level keys: the run, the
 * input, the profile chain, the output and the findings. Optional parts such as argumentError,
 * failedProfile, settings and the two warnings are written as null rather than left out. After
 * assembly, escapeBrokenText rewrites every string value once more. Because of that pass, the
 * dump's replace handler only acts as a guard.
 */
#include "summary.h"

#include <tiffio.h>

#include <nlohmann/json.hpp>

#include "../common/printable.h"

namespace tiffproof {

namespace {

using nlohmann::json;

// An empty text is written as null, so a reader never has to tell "" apart from "not known".
json orNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// A file's name as JSON holds it: any bytes, told apart (see pathText).
json path(const std::string& p) { return pathText(p, TextFor::Json); }
// An empty path means no file and becomes null; only a non-empty path goes through pathText.
json pathOrNull(const std::string& p) { return p.empty() ? json(nullptr) : path(p); }

// Every other text with the bytes that are not UTF-8 written as \xNN, so
// that nothing is lost to a replacement character.
void escapeBrokenText(json& node) {
    // Each string value in the tree is run through messageText. Numbers, booleans and nulls are
    // left as they are.
    if (node.is_string()) {
        node = messageText(node.get<std::string>(), TextFor::Json);
    } else if (node.is_structured()) {
        for (json& child : node) escapeBrokenText(child);
    }
}

// Maps the libtiff photometric codes listed here to lowercase names; any other code is written as
// "other".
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

// Looks the code up in libtiff's codec table. A code with no codec, or a codec entry without a
// name, gives "unknown".
std::string compressionName(uint16_t c) {
    const TIFFCodec* codec = TIFFFindCODEC(c);
    return codec && codec->name ? codec->name : "unknown";
}

// Gives the fraction of preview pixels that were flagged, e.g. 250 flagged of 10000 gives 0.025.
// With no preview pixels the share is null, so there is no division by zero.
json share(const RunSummary::Warning& w) {
    return w.previewPixels ? json(static_cast<double>(w.flaggedPixels) / static_cast<double>(w.previewPixels))
                           : json(nullptr);
}

}  // namespace

// A nonzero exit status gives "failed" whatever else happened. With exit 0, any failed read row or
// a changed input is enough to make it "incomplete".
const char* runStatus(const RunSummary& s) {
    if (s.exitStatus != 0) return "failed";
    return s.failedReadRows.empty() && !s.inputChanged ? "ok" : "incomplete";
}

// The run itself: status, error, tool, command line and what failed first.
static void addRun(json& doc, const RunSummary& s) {
    doc["status"] = runStatus(s);
    doc["exitStatus"] = s.exitStatus;
    doc["error"] = orNull(s.error);
    doc["tool"] = {{"name", s.run.tool},
                   {"version", s.run.version},
                   {"littleCms", s.run.lcmsVersion},
                   {"libtiff", s.run.libtiffVersion}};
    // Each argument goes through path(), because an argument may be a file name holding any bytes.
    doc["commandLine"] = json::array();
    for (const std::string& argument : s.run.commandLine) doc["commandLine"].push_back(path(argument));
    doc["startTime"] = orNull(s.run.startTime);
    doc["totalSeconds"] = s.run.totalSeconds;
    // The key is always written, as null unless the option scan recorded a failure.
    doc["argumentError"] = nullptr;
    if (s.argumentError.present) {
        // A missing value is null, which tells "--x" with no value apart from "--x" given an empty
        // one.
        doc["argumentError"] = {{"argument", orNull(s.argumentError.argument)},
                                {"value", s.argumentError.hasValue ? json(s.argumentError.value) : json(nullptr)},
                                {"reason", s.argumentError.reason}};
    }
    doc["failedProfile"] = nullptr;
    // A failed profile is recognised by a non-empty role; its path may still be empty and then
    // shows as null.
    if (!s.failedProfile.role.empty()) {
        doc["failedProfile"] = {{"role", s.failedProfile.role}, {"path", pathOrNull(s.failedProfile.path)}};
    }
}

static void addInput(json& doc, const RunSummary& s) {
    // Only an input that was opened has its geometry and layout; otherwise just the path is
    // written.
    if (s.input.opened) {
        doc["input"] = {
            {"path", path(s.input.path)},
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
        doc["input"] = {{"path", path(s.input.path)}};
    }
    // The "separations" object appears only when there are plates.
    if (s.input.plates.empty()) return;
    json plates = json::array();
    for (const RunSummary::Input::Plate& p : s.input.plates) {
        plates.push_back({{"path", path(p.path)}, {"ink", p.ink}, {"bitsPerSample", p.bitsPerSample}});
    }
    doc["input"]["separations"] = {{"plates", plates}, {"missingProcessInks", s.input.missingInks}};
}

// The profiles, the steps between them and the settings that shaped them.
static void addChain(json& doc, const RunSummary& s) {
    doc["profiles"] = json::array();
    for (const RunSummary::Profile& p : s.profiles) {
        doc["profiles"].push_back({{"role", p.role},
                                   {"path", pathOrNull(p.path)},
                                   {"origin", p.origin},
                                   {"description", p.description},
                                   {"colorSpace", p.colorSpace},
                                   {"class", p.deviceClass},
                                   {"version", p.version}});
    }
    doc["steps"] = json::array();
    json intents = json::array();
    json evaluators = json::array();
    // Each step adds its intent to intents, but only a step that names an evaluator adds an entry
    // to evaluators. So evaluators can be shorter than steps, and their positions need not line
    // up.
    for (const RunSummary::Step& t : s.steps) {
        doc["steps"].push_back({{"from", t.from},
                                {"to", t.to},
                                {"intent", t.intent},
                                {"blackPointCompensation", t.blackPointCompensation},
                                {"deviceLink", t.deviceLink},
                                {"spotOverprint", t.spotOverprint}});
        intents.push_back(t.intent);
        if (!t.evaluator.empty())
            evaluators.push_back({{"engine", t.evaluator}, {"reason", orNull(t.evaluatorReason)}});
    }
    doc["settings"] = nullptr;
    // When the settings are not known the key stays null; these are the settings in force, not
    // what was asked for.
    if (s.settings.known) {
        const RunSummary::InForce& f = s.settings;
        // The intent each step used; before there are steps, those asked for.
        doc["settings"] = {{"intents", s.steps.empty() ? json(f.intents) : intents},
                           {"blackPointCompensation", f.blackPointCompensation},
                           {"k100", {{"preserve", f.preserveK100}, {"rule", f.k100Rule}}},
                           {"resampler", f.resampler},
                           {"previewSize", f.previewSize},
                           {"threads", f.threads},
                           {"engine", f.engine},
                           {"evaluators", evaluators},  // per step: which computed it and why
                           {"strict", f.strict},
                           {"defaultProfiles",
                            {{"cmyk", pathOrNull(f.defaultCmyk)},
                             {"rgb", pathOrNull(f.defaultRgb)},
                             {"gray", pathOrNull(f.defaultGray)}}}};
    }
}

static void addOutput(json& doc, const RunSummary& s) {
    // Only a created output reports its format and geometry; otherwise just the path is written.
    // extraChannels starts as an empty array, so it is present even when there are none.
    if (s.output.created) {
        doc["output"] = {{"path", path(s.output.path)},
                         {"format", s.output.format},
                         {"width", s.output.width},
                         {"height", s.output.height},
                         {"samplesPerPixel", s.output.samplesPerPixel},
                         {"bitsPerSample", s.output.bitsPerSample},
                         {"embeddedProfile", orNull(s.output.embeddedProfile)},
                         {"extraChannels", json::array()}};
        for (const RunSummary::Output::Extra& e : s.output.extraChannels) {
            doc["output"]["extraChannels"].push_back({{"kind", e.kind}, {"name", e.name}});
        }
    } else {
        doc["output"] = {{"path", path(s.output.path)}};
    }
}

// What the conversion found and how long it took.
static void addFindings(json& doc, const RunSummary& s) {
    // These are the findings; the resampler named among the settings above is a separate value.
    doc["resampler"] = s.resampler;

    doc["spots"] = json::array();
    // The optional lab becomes null when unset. A negative solidity stands for "none" and is also
    // written as null.
    for (const RunSummary::Spot& spot : s.spots) {
        doc["spots"].push_back({{"channel", spot.channel},
                                {"name", spot.name},
                                {"lab", spot.lab ? json(*spot.lab) : json(nullptr)},
                                {"source", orNull(spot.source)},
                                {"solidity", spot.solidity >= 0 ? json(spot.solidity) : json(nullptr)}});
    }
    // Each warning is null unless it was asked for. When asked for, its counts are written even
    // when they are zero.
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
    // Failed read rows and failed write rows are listed separately; only the read rows affect the
    // status.
    doc["failedRows"] = {{"read", s.failedReadRows}, {"write", s.failedWriteRows}};
    doc["warnings"] = s.warnings;
    doc["timings"] = {{"setupSeconds", s.setupSeconds},
                      {"conversionSeconds", s.conversionSeconds},
                      {"writingSeconds", s.writingSeconds}};
}

// The keys come out sorted (nlohmann::json's objects are ordered maps), so
// the parts may be added in any order.
static json summaryDocument(const RunSummary& s) {
    json doc;
    addRun(doc, s);
    addInput(doc, s);
    addChain(doc, s);
    addOutput(doc, s);
    addFindings(doc, s);
    // This pass must run after all five adders, so that every string they added, paths included,
    // is covered.
    escapeBrokenText(doc);
    return doc;
}

// Bytes that are not UTF-8 (a name from a damaged file) are escaped by now;
// replacing them is left only as a guard against throwing.
std::string summaryJson(const RunSummary& s) {
    // The dump uses an indent of 2 and keeps non-ASCII characters as they are (ensure_ascii
    // false). The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing.
    return summaryDocument(s).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string summaryLine(const RunSummary& s) {
    // An indent of -1 gives the most compact form with no newlines; newlines inside strings are
    // escaped, so the document is exactly one line.
    return summaryDocument(s).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace tiffproof
