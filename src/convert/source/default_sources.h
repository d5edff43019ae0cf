#pragma once

#include <string>

#include "../../common/handles.h"
#include "settings.h"

namespace tiffproof {

// The colour models an untagged input can be given a default profile for.
enum class DefaultKind { Cmyk, Rgb, Gray };

// The path the settings give for kind (empty when none), and its option.
const std::string& defaultSourcePath(const Settings& settings, DefaultKind kind);
const char* defaultSourceOption(DefaultKind kind);

// Opens the default profile for kind. Throws TiffproofError when it cannot
// be opened, is a device link or is not of kind's colour space, so that a
// folder run refuses it once, before any file is converted.
ProfilePtr openDefaultSource(const Settings& settings, DefaultKind kind);

// Opens and checks every default profile the settings name.
void checkDefaultSources(const Settings& settings);

}  // namespace tiffproof
