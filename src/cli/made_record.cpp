/*
 * Builds, compares and writes the JSON record that lets a folder run skip an output it already
 * made. runRecipe gathers what every preview of a run shares: tool and library versions, a SHA-256
 * for each named profile, and the options that shape pixels. madeAsRecorded compares a stored
 * record with that recipe and with fresh stamps of the input and output. writeMadeRecord adds
 * those stamps to the recipe and writes the result. Both use madeRecordPath, so the record is read
 * from the same place it is written.
 */
#include "made_record.h"

#include "../common/atomic_file.h"
#include "../common/error.h"
#include "../common/input_file.h"
#include "../common/printable.h"
#include "../common/sha256.h"
#include "conversion.h"

namespace tiffproof {

namespace {

using nlohmann::json;

// Records are written and checked with this same function, so a record matches only when the path
// text, the size and both time parts are equal. Another spelling of the same path does not match.
json stampJson(const std::string& path, const FileStamp& stamp) {
    return {{"path", pathText(path, TextFor::Json)},
            {"size", stamp.size},
            {"modified", {{"seconds", stamp.seconds}, {"nanoseconds", stamp.nanoseconds}}}};
}

// Every profile and the sample file by the option that named it, in order.
json profileHashes(const Settings& s) {
    // The order is fixed because madeAsRecorded compares the arrays with ==. The same profiles in
    // another order would not match.
    std::vector<std::pair<std::string, std::string>> named = {{"-s", s.srcIccPath},
                                                              {"-m", s.midIccPath},
                                                              {"-n", s.secondSrcIccPath},
                                                              {"-t", s.sampleDataPath},
                                                              {"--default-cmyk", s.defaultCmykPath},
                                                              {"--default-rgb", s.defaultRgbPath},
                                                              {"--default-gray", s.defaultGrayPath}};
    for (const std::string& d : s.dstIccPaths) named.emplace_back("-d", d);
    json hashes = json::array();
    for (const auto& [option, path] : named) {
        // An option that was not given leaves no entry, so adding or dropping a profile changes
        // the array and stale records stop matching.
        if (path.empty()) continue;
        const std::string digest = sha256OfFile(path);
        // An empty digest is stored as null, so two runs that both get an empty digest for the
        // same option compare equal.
        hashes.push_back({{"option", option}, {"sha256", digest.empty() ? json(nullptr) : json(digest)}});
    }
    return hashes;
}

// Everything in Settings that changes a preview's bytes. Left out: the
// engine and thread count (the same bytes either way), --strict (a run it
// changes is not recorded), paths (the profiles go by their bytes).
json pixelOptions(const Settings& s) {
    // Unset spot values stay as null placeholders so positions keep their meaning: ";0" gives
    // [null,0] and "0;" gives [0].
    json spotLabs = json::array(), spotOpacities = json::array();
    for (const auto& lab : s.spotLabs) spotLabs.push_back(lab ? json(*lab) : json(nullptr));
    for (const auto& opacity : s.spotOpacities) spotOpacities.push_back(opacity ? json(*opacity) : json(nullptr));
    return {{"intents", s.intents},
            {"blackPointCompensation", s.blackPointCompensation},
            {"preserveK100", s.preserveK100},
            {"k100PureOnly", s.k100PureOnly},
            {"inkLimit", s.inkLimit},
            {"previewSize", s.previewSize},
            {"resample", s.resample == Resample::Area ? "area" : "bilinear"},
            {"showSpots", s.showSpots},
            {"spotLabs", spotLabs},
            {"spotOpacities", spotOpacities},
            {"gamutWarning", s.gamutWarning},
            {"inkLimitWarning", s.inkLimitWarning},
            {"warningColor", s.warningColor},
            {"noExtras", s.noExtras},
            {"plates", s.plates ? json(*s.plates) : json(nullptr)}};
}

}  // namespace

std::string madeRecordPath(const std::string& output) { return output + ".made.json"; }

json runRecipe(const Settings& s) {
    return {{"madeBy",
             {{"tool", "tiffproof"},
              {"version", TIFFPROOF_VERSION},
              {"littleCms", lcmsVersionText()},
              {"libtiff", libtiffVersionText()}}},
            {"profiles", profileHashes(s)},
            {"options", pixelOptions(s)}};
}

bool madeAsRecorded(const json& recipe, const BatchItem& item) {
    // Both files must exist and be stampable; otherwise the output is treated as not made and is
    // rebuilt.
    const std::optional<FileStamp> input = stampOf(item.input), output = stampOf(item.output);
    if (!input || !output) return false;
    std::string text;
    try {
        if (!readRegularFile(madeRecordPath(item.output), text)) return false;
    } catch (const TiffproofError&) {
        return false;  // a FIFO or a device is no record (and reading one could block)
    }
    // Parsing without exceptions gives a discarded value for bad text, so a corrupt record counts
    // as a mismatch instead of throwing.
    const json record = json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object()) return false;
    // Only these three keys are compared; other keys in the record, apart from input and output
    // below, are ignored.
    for (const char* key : {"madeBy", "profiles", "options"}) {
        if (!record.contains(key) || record[key] != recipe[key]) return false;
    }
    // value() returns null for a missing key, and null never equals the object stampJson builds.
    return record.value("input", json()) == stampJson(item.input, *input) &&
           record.value("output", json()) == stampJson(item.output, *output);
}

// The caller stamps the input before reading it, so an input changed during conversion no longer
// matches on the next run.
void writeMadeRecord(const json& recipe, const BatchItem& item, const FileStamp& input) {
    // The output is stamped now, after it was written, so the record holds its final size and
    // time.
    const std::optional<FileStamp> output = stampOf(item.output);
    if (!output) throw TiffproofError("预览不在原处，无法记录: " + item.output);
    json record = recipe;
    record["input"] = stampJson(item.input, input);
    record["output"] = stampJson(item.output, *output);
    writeFileAtomically(madeRecordPath(item.output), record.dump(2) + "\n", "无法写入预览的记录文件");
}

}  // namespace tiffproof
