#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "../common/file_stamp.h"
#include "../convert/source/settings.h"
#include "batch_plan.h"

namespace tiffproof {

// What made a folder run's preview, kept beside it as OUTPUT.made.json by
// --skip-existing, which leaves an output only when its record says it was
// made from this input (path, size, modification time) by this tool with
// the same profiles (their SHA-256) and the options that shape pixels, and
// the output is still the one recorded (size, modification time).

// Where the record of output goes.
std::string madeRecordPath(const std::string& output);

// What every preview of a run with these settings shares: the tool's and
// libraries' versions, each profile's (and sample file's) SHA-256 under its
// option, the options that shape pixels.
nlohmann::json runRecipe(const Settings& settings);

// Whether item's output stands as its record says it was made for recipe.
bool madeAsRecorded(const nlohmann::json& recipe, const BatchItem& item);

// Writes the record of item's output, once the output is in place, through
// an AtomicFile; input is the input as it was before it was read. Throws
// TiffproofError.
void writeMadeRecord(const nlohmann::json& recipe, const BatchItem& item, const FileStamp& input);

}  // namespace tiffproof
