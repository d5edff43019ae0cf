#pragma once

#include <string>

#include "../../common/handles.h"
#include "input.h"
#include "run_summary.h"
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

// The source profile of an input with neither -s nor an embedded profile:
// the --default-* profile of its colour model, else a built-in one (said as
// chosen; a --default-* profile that fails is named in facts).
struct DefaultSource {
    ProfilePtr profile;
    std::string file;  // the --default-* profile it came from, else empty
};
DefaultSource chooseDefaultSource(const Input& input, const Settings& settings, RunSummary& facts);

// A source profile of another colour model than the input's Photometric:
// warned about, or refused with --strict.
void warnOnPhotometricMismatch(const Input& input, cmsHPROFILE source, bool strict);

}  // namespace tiffproof
