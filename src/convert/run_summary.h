#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tiffproof {

// Facts of one run, collected by the converter as it goes, so that they are
// there also when the run stops part way; the command line writes them out.
struct RunSummary {
    struct Input {
        std::string path;
        uint32_t width = 0, height = 0;
        uint16_t samplesPerPixel = 0, bitsPerSample = 0;
        uint16_t photometric = 0, compression = 0;
        bool tiled = false, separatePlanes = false;
        bool opened = false;
    } input;

    struct Profile {
        std::string role;    // source, intermediate, second source, dynamic, destination, gamut check
        std::string path;    // the file, empty when there is none
        std::string origin;  // file, embedded, built-in sRGB, built-in gray, built-in Lab, generated
        std::string description, colorSpace, deviceClass;
        double version = 0;
    };
    std::vector<Profile> profiles;

    struct Step {
        std::string from, to;  // profile labels
        uint32_t intent = 0;
        bool blackPointCompensation = false;
        bool deviceLink = false;
        bool spotOverprint = false;
    };
    std::vector<Step> steps;

    struct Output {
        std::string path, format;
        uint32_t width = 0, height = 0;
        uint16_t samplesPerPixel = 0, bitsPerSample = 0;
        std::string embeddedProfile;  // its description; empty when none
        bool created = false;
    } output;

    std::string resampler;

    struct Spot {
        uint16_t channel = 0;  // extra channel index
        std::string name;
        std::optional<std::array<double, 3>> lab;  // unset when unpainted
        std::string source;
        int solidity = -1;
    };
    std::vector<Spot> spots;

    struct Warning {
        bool asked = false;
        uint64_t flaggedPixels = 0, previewPixels = 0;
    };
    struct : Warning {
        std::string profile;
        double threshold = 0;
    } gamut;
    struct : Warning {
        double limit = 0, largest = 0;
    } ink;

    std::vector<uint32_t> failedReadRows, failedWriteRows;
    std::vector<std::string> warnings;
    double setupSeconds = 0, conversionSeconds = 0, writingSeconds = 0;
    int exitStatus = 0;
    std::string error;
};

}  // namespace tiffproof
