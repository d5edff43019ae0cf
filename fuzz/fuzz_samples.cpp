// The sample data reader. Building the profile costs seconds per input, so
// only reading is fuzzed here.
#include <vector>

#include "common.h"
#include "profiles/dynamic_icc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::silence();
    const std::string path = fuzzing::writeBytes("samples.txt", data, size);
    for (int channels : {1, 3, 4}) {
        std::vector<tiffproof::ColorSample> samples;
        tiffproof::readColorSamples(path, channels, samples);
        for (const tiffproof::ColorSample& s : samples) {
            if (s.channels != channels || s.labCount > 3) abort();
        }
    }
    return 0;
}
