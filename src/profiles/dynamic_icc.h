#pragma once

#include <array>
#include <string>
#include <vector>

#include "../convert/handles.h"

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

// Builds an in-memory output profile from the measured samples, or returns
// none after a warning on standard error.
ProfilePtr createDynamicICC(const std::string& path, int channels, double inkLimit);

}  // namespace tiffproof
