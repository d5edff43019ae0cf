#pragma once

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tiffproof {

// Little CMS opens a profile cut short: it reads the header, keeps the tags
// that lie within the bytes there are and drops the rest, so the profile
// loads without its tables and fails in whatever step first needs them,
// named after another profile. Why the profile is not whole (its directory
// lists tags the engine dropped), for the message that names it when it is
// loaded; empty when it is whole. head: its first bytes (at least the header and the tag count,
// 132), available: how many bytes the profile has.
std::string profileDamage(cmsHPROFILE profile, const uint8_t* head, size_t headBytes, uint64_t available);

// The same for a profile file.
std::string profileFileDamage(cmsHPROFILE profile, const std::string& path);

}  // namespace tiffproof
