#pragma once

#include <string>

namespace tiffproof {

// Creates an empty file beside path with the permissions a new file would
// get; returns its descriptor, -1 on failure.
int createTempFileBeside(const std::string& path, std::string& tempPath);

// Writes text to path through a temporary file renamed into place, so that a
// reader sees either the old file or the whole new one.
bool writeFileAtomically(const std::string& path, const std::string& text);

}  // namespace tiffproof
