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
    if (r.outcome == tiffproof::ScanResult::Run && (r.settings.inputPath.empty() || r.settings.outputPath.empty())) {
        abort();
    }
    return 0;
}
