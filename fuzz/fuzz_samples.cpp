// The sample data reader, simple and CGATS. Building the profile costs
// seconds per input, so only reading is fuzzed here.
#include <vector>

#include "common.h"
#include "common/error.h"
#include "profiles/dynamic_icc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::silence();
    const std::string path = fuzzing::writeBytes("samples.txt", data, size);
    const tiffproof::SampleDevice devices[] = {
        {cmsSigGrayData, 1}, {cmsSigRgbData, 3}, {cmsSigCmyData, 3}, {cmsSigCmykData, 4}, {cmsSig4colorData, 4}};
    for (const tiffproof::SampleDevice& device : devices) {
        std::vector<tiffproof::ColorSample> samples;
        try {
            tiffproof::readColorSamples(path, device, samples);
        } catch (const tiffproof::TiffproofError&) {
            continue;  // a malformed CGATS file, refused
        }
        for (const tiffproof::ColorSample& s : samples) {
            if (s.channels != device.channels || s.labCount > 3) abort();
        }
    }
    return 0;
}
