// A profile given as bytes: as the source profile, embedded in the input,
// and to the inspector.
#include <new>

#include "../tests/fixture_files.h"
#include "common.h"
#include "common/error.h"
#include "convert/run/preview_pass.h"
#include "profiles/profile_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::silence();
    const std::string icc = fuzzing::writeBytes("p.icc", data, size);
    const std::string dir = fuzzing::workDir();
    // The two fixture images are written once per process, on the first input, and every later run
    // reuses them.
    static const bool inputs = [&] {
        fixtures::writeTiff(dir + "/rgb.tif", fixtures::noiseImage(7, 5, 3, 8, 1));
        fixtures::writeTiff(dir + "/cmyk.tif", fixtures::noiseImage(7, 5, 6, 16, 2));
        return true;
    }();
    (void)inputs;
    // The middle byte picks the path, and an empty input takes mode 0; in mode 0 the size's parity
    // picks the RGB or CMYK input.
    const int mode = size ? data[size / 2] % 3 : 0;
    try {
        if (mode == 0) {
            tiffproof::Settings s;
            s.inputPath = dir + (size % 2 ? "/rgb.tif" : "/cmyk.tif");
            s.outputPath = dir + "/out.tif";
            s.srcIccPath = icc;
            tiffproof::PreviewPass c(s);
            c.convert();
        } else if (mode == 1) {
            fixtures::TiffOptions options;
            // The bytes are embedded as the input's ICC profile and also given as the destination
            // profile.
            options.icc.assign(data, data + size);
            fixtures::writeTiff(dir + "/embedded.tif", fixtures::noiseImage(7, 5, 4, 8, 3), options);
            tiffproof::Settings s;
            s.inputPath = dir + "/embedded.tif";
            s.outputPath = dir + "/out.tif";
            s.dstIccPaths = {icc};
            tiffproof::PreviewPass c(s);
            c.convert();
        } else {
            // The inspector writes its report to report.txt.
            tiffproof::parseICC(icc, dir + "/report.txt");
        }
    } catch (const tiffproof::TiffproofError&) {
    } catch (const std::bad_alloc&) {
    }
    // Only TiffproofError and bad_alloc are swallowed; any other exception leaves the function for
    // the fuzzer to report.
    return 0;
}
