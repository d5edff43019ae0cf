// Runs one conversion (the same options as tiffproof) and reports which share
// of the input's pixels the resampler read, and which share of them went
// through the colour engine (the rest had a colour converted before).
//   chain_share TIFFPROOF-OPTIONS...
#include <cstdio>
#include <vector>

#include "cli/options.h"
#include "convert/run/preview_pass.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const tiffproof::ScanResult scan = tiffproof::scanOptions(args);
    if (scan.outcome != tiffproof::ScanResult::Run) return 2;
    const tiffproof::Settings& s = scan.settings;
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    if (!quiet) return 1;
    tiffproof::PreviewPass converter(s);
    converter.convert();
    const double read = static_cast<double>(converter.convertedPixels());
    std::fprintf(stderr, "读取 %.1f%% 的像素, 其中 %.1f%% 经过转换引擎\n",
                 100.0 * read / (static_cast<double>(converter.inputWidth()) * converter.inputHeight()),
                 read > 0 ? 100.0 * static_cast<double>(converter.chainPixels()) / read : 0.0);
    return 0;
}
