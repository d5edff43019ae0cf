#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tiffproof {

// Facts of one run, collected by the run as it goes, so that they are
// there also when the run stops part way; the command line writes them out.
struct RunSummary {
    // Which program ran, how it was called and when: filled by the command line.
    struct Run {
        std::string tool, version, lcmsVersion, libtiffVersion;
        std::vector<std::string> commandLine;
        std::string startTime;  // ISO 8601, UTC
        double totalSeconds = 0;
    } run;

    // What the run was asked to do, as in force after the defaults.
    struct InForce {
        bool known = false;             // false after an option error
        std::vector<uint32_t> intents;  // as -r gives them; the steps say which each used
        bool blackPointCompensation = true;
        bool preserveK100 = true;
        std::string k100Rule;  // any, pure
        std::string resampler;
        uint32_t previewSize = 0;
        uint32_t threads = 0;
        std::string engine;  // fast, lcms
        bool strict = false;
        std::string defaultCmyk, defaultRgb, defaultGray;
    } settings;

    // The argument the command line stopped at, when it did.
    struct ArgumentError {
        std::string argument, value, reason;
        bool present = false;
        bool hasValue = false;
    } argumentError;

    struct Input {
        std::string path;
        uint32_t width = 0, height = 0;
        uint16_t samplesPerPixel = 0, bitsPerSample = 0;
        uint16_t photometric = 0, compression = 0;
        bool tiled = false, separatePlanes = false;
        bool opened = false;
        // A separated job: each plate, and the process inks without one.
        struct Plate {
            std::string path, ink;
            uint16_t bitsPerSample = 0;
        };
        std::vector<Plate> plates;
        std::vector<std::string> missingInks;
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
        std::string evaluator;        // fast or lcms; empty before the evaluators are chosen
        std::string evaluatorReason;  // why the engine runs this step
    };
    std::vector<Step> steps;

    struct Output {
        std::string path, format;
        uint32_t width = 0, height = 0;
        uint16_t samplesPerPixel = 0, bitsPerSample = 0;
        std::string embeddedProfile;  // its description; empty when none
        bool created = false;
        struct Extra {
            std::string kind;  // spot, associated alpha, unassociated alpha
            std::string name;
        };
        std::vector<Extra> extraChannels;  // as written after the colour channels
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

    // The profile whose loading failed the run; role empty when none did.
    struct FailedProfile {
        std::string role, path;
    } failedProfile;

    std::vector<uint32_t> failedReadRows, failedWriteRows;
    // The input's size or modification time changed while it was read (a
    // folder run's worker checks): the preview may mix two files.
    bool inputChanged = false;
    std::vector<std::string> warnings;
    double setupSeconds = 0, conversionSeconds = 0, writingSeconds = 0;
    int exitStatus = 0;
    std::string error;
};

}  // namespace tiffproof
