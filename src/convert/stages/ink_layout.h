#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../chain/profile_set.h"
#include "../source/input.h"
#include "sample_fixup.h"

namespace tiffproof {

// The inks of the input as the row stages see them, after the sample
// fix-up: the source's colour samples when it is an ink space, then every
// spot channel that is not alpha or a mask. Plates and ink coverage are
// numbered in this order.
struct InkLayout {
    struct Ink {
        std::string name;
        uint16_t sample = 0;  // index of its sample in a fixed-up pixel
        bool flip = false;    // the fixed-up sample holds full ink as 0
        bool spot = false;
        int32_t extra = -1;  // spots: its extra channel
        // Process inks: the solid's Lab (D50) through the source profile.
        bool hasLab = false;
        double lab[3] = {0, 0, 0};
    };
    std::string inputPath;
    uint32_t width = 0, height = 0, outWidth = 0, outHeight = 0;
    uint16_t samplesPerPixel = 0, colourSamples = 0, bitsPerSample = 8;
    bool inkSource = false;  // the source profile describes inks (CMYK or more)
    std::vector<Ink> inks;
    SampleFixup fixup;

    uint32_t fullScale() const { return bitsPerSample == 16 ? 65535u : 255u; }
};

// The inks of an input read through profiles' source, fixed up by fixup.
InkLayout inkLayoutOf(const std::string& inputPath, const Input& input, const ExtraChannels& extras,
                      const ProfileSet& profiles, const SampleFixup& fixup);

}  // namespace tiffproof
