#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../convert/source/settings.h"

namespace tiffproof {

// One option: its names, whether a value follows, and what it does to the
// settings. apply returns the error line for a bad value, else "".
struct OptionEntry {
    std::vector<const char*> names;
    bool takesValue;
    std::string (*apply)(const std::string& value, Settings& s);
};

// The entry that answers to name (a conversion option with or without a
// value), or null. --batch, --skip-existing, help and version are not in it:
// they shape the scan rather than the settings.
const OptionEntry* findOption(const std::string& name);

// Cuts a list value at every comma; a trailing comma adds no empty piece.
std::vector<std::string> splitList(const std::string& value);
// Leading blanks, optional sign, digits; no digits reads as 0.
long long parseInteger(const std::string& text);
// A preview size: decimal digits only, 1 to 65535.
bool parsePreviewSize(const std::string& text, uint32_t& size);
// A worker thread count: decimal digits only, 0 (one per core) to 1024.
bool parseThreads(const std::string& text, uint32_t& threads);

}  // namespace tiffproof
