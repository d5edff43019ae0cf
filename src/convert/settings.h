#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tiffproof {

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
};

}  // namespace tiffproof
