#pragma once

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tiffproof {

// The ICC profile a preview embeds so that viewers show its colour right.
struct OutputProfile {
    std::vector<uint8_t> icc;  // the profile's bytes; empty when none is embedded
    std::string origin;        // what was chosen, or why none was, for the progress line
};

// Chooses the profile of the preview's colour space from the chain's last
// step: a destination profile embeds itself (its file's bytes when it came
// from lastPath, else as Little CMS serialises it, e.g. the built-in sRGB);
// Lab output embeds the built-in Lab profile, so an abstract profile is
// never applied twice; a device link says nothing of its output side, so a
// link's output gets no profile unless it is Lab. XYZ output gets none.
OutputProfile outputProfileFor(cmsHPROFILE lastStep, const std::string& lastPath);

// The profile's bytes as Little CMS writes them, creation date fixed at
// 2000-01-01 so that the bytes do not change from run to run; empty on failure.
std::vector<uint8_t> serialiseProfile(cmsHPROFILE profile);

}  // namespace tiffproof
