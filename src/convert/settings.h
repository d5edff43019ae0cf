#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tiffproof {

// How preview pixels are taken from the source: bilinear reads the four
// nearest source pixels, area averages every source pixel under the preview
// pixel's footprint.
enum class Resample { Bilinear, Area };

// Everything a conversion run is asked to do, as the command line gives it.
struct Settings {
    std::string inputPath;
    std::string outputPath;
    std::string srcIccPath;
    std::string midIccPath;
    std::string secondSrcIccPath;
    std::vector<std::string> dstIccPaths;
    std::string sampleDataPath;
    std::string saveDynamicPath;
    std::vector<uint32_t> intents;
    bool blackPointCompensation = true;
    bool preserveK100 = true;
    double inkLimit = 0.0;
    uint32_t previewSize = 1000;  // longer side of the preview in pixels
    Resample resample = Resample::Bilinear;
};

}  // namespace tiffproof
