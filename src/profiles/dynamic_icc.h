#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../common/handles.h"

namespace tiffproof {

// One measured sample: device values as fractions (percent / 100) and Lab.
// Single precision, far finer than any measurement, keeps a sample at 32
// bytes, so that even a file of millions of lines stays small.
struct ColorSample {
    static constexpr int kMaxChannels = 4;  // gray, RGB and CMYK are modelled
    std::array<float, kMaxChannels> deviceValues{};
    std::array<float, 3> lab{};
    uint8_t channels = 0;  // device values held
    uint8_t labCount = 0;  // how many of L*, a*, b* the line provided
};

// The device a measurement file describes: the source profile's colour space
// and channel count. A CGATS file's device fields are chosen by the space.
struct SampleDevice {
    cmsColorSpaceSignature space;
    int channels;
};

// Reads the sample data file, one line at a time, adding every sample it
// holds to samples. The simple format: a line is accepted when it starts
// with exactly device.channels numbers (1 to 4). A file with a
// BEGIN_DATA_FORMAT line is CGATS instead, read by field name (see
// cgats_reader.h); a malformed one throws TiffproofError naming the line.
// Returns false when the file cannot be opened (missing, a folder); throws
// TiffproofError for a path that is not a regular file (see input_file.h).
bool readColorSamples(const std::string& path, const SampleDevice& device, std::vector<ColorSample>& samples);
// The same, keeping only the samples the fit can use (complete and
// plausible); implausible counts the complete ones left out.
bool readUsableSamples(const std::string& path, const SampleDevice& device, std::vector<ColorSample>& samples,
                       size_t& implausible);

// A sample the fit can use: all of L*, a*, b*, with L* 0…100 and a*, b*
// within ±200, and device values 0…100 %, all finite.
bool plausibleSample(const ColorSample& sample);

// Why plausible samples cannot define a profile (too few, no light sample
// for the paper white, no spread along a device channel or in L*), or empty
// when they can.
std::string whyNoProfile(const std::vector<ColorSample>& plausible, int channels);

// Builds an output profile (gray, RGB or CMYK by channel count) whose tables
// represent the samples: A2B0 a smooth least-squares fit through them, B2A0
// its inverse (for CMYK with lightness-driven black generation and the ink
// limit in percent, 0 for none). Lab is media-relative to the sample with the
// least ink, which the media white point records. Returns none when the
// samples cannot make a profile. Implausible samples are left out. Takes
// the samples by value: they are reworked in place, no second copy.
// Throws TiffproofError "内存不足" when memory runs out, in any thread.
ProfilePtr buildDynamicProfile(std::vector<ColorSample> samples, int channels, double inkLimit);

// Reads the sample data file and builds the profile, or warns on standard
// error and returns none: one warning counting the lines skipped as
// implausible, one when the rest cannot define a profile. A malformed CGATS
// file throws TiffproofError.
ProfilePtr createDynamicICC(const std::string& path, const SampleDevice& device, double inkLimit);

}  // namespace tiffproof
