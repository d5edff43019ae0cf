#pragma once

#include <array>
#include <string>
#include <vector>

#include "../common/handles.h"

namespace tiffproof {

// One measured sample: device values as fractions (percent / 100) and Lab.
struct ColorSample {
    std::vector<double> deviceValues;
    std::array<double, 3> lab{};
    int labCount = 0;  // how many of L*, a*, b* the line provided
};

// Reads the sample data file: a line is accepted when it starts with exactly
// channels numbers. Returns false when the file cannot be opened.
bool readColorSamples(const std::string& path, int channels, std::vector<ColorSample>& samples);

// Builds an output profile (gray, RGB or CMYK by channel count) whose tables
// represent the samples: A2B0 a smooth least-squares fit through them, B2A0
// its inverse (for CMYK with lightness-driven black generation and the ink
// limit in percent, 0 for none). Lab is media-relative to the sample with the
// least ink, which the media white point records. Returns none when the
// samples cannot make a profile.
ProfilePtr buildDynamicProfile(const std::vector<ColorSample>& samples, int channels, double inkLimit);

// Reads the sample data file and builds the profile, or warns on standard
// error and returns none.
ProfilePtr createDynamicICC(const std::string& path, int channels, double inkLimit);

}  // namespace tiffproof
