#pragma once

#include <lcms2.h>

#include <string>
#include <vector>

namespace tiffproof {

struct Colorant {
    std::string name;
    cmsUInt16Number pcs[3] = {0, 0, 0};  // Lab, ICC 16-bit encoding
};

// The profile's colorant table in order; false when it has none. An entry
// Little CMS cannot describe keeps an empty name and zero Lab.
bool readColorantTable(cmsHPROFILE profile, std::vector<Colorant>& colorants);

// Writes the profile's channel count and a display colour per colorant to
// the report file, replacing it whole. Never fails: problems are reported in
// the report and on standard error.
void parseICC(const std::string& profilePath, const std::string& reportPath);

}  // namespace tiffproof
