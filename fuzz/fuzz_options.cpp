// The option scan: the arguments are the input cut at zero bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    const tiffproof::ScanResult r = tiffproof::scanOptions(args);
    // A run has somewhere to read and somewhere to write: an input (-i, or
    // the inputs after the options of a folder run) and an output (-o, or
    // for a single file the proof page alone).
    if (r.outcome == tiffproof::ScanResult::Run) {
        const tiffproof::Settings& s = r.settings;
        const bool reads = r.batch.on ? !r.batch.inputs.empty() && s.inputPath.empty() : !s.inputPath.empty();
        const bool writes = !s.outputPath.empty() || (!r.batch.on && !s.proofPath.empty());
        if (!reads || !writes) abort();
    }
    return 0;
}
