// The dynamic profile from sample text: reading, the plausibility filter and
// the fit. The first byte picks the channels: RGB for one value in eight,
// gray otherwise. Under the sanitizers an RGB fit takes tens of seconds and
// a CMYK one minutes, which would leave the fuzzer a handful of runs; gray
// goes through the same reading, filtering, fitting and inversion code.
#include <cmath>

#include "common.h"
#include "common/error.h"
#include "profiles/dynamic_icc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::silence();
    if (size < 1) return 0;
    const int channels = data[0] % 8 == 0 ? 3 : 1;
    const double inkLimit = 0.0;
    const std::string path = fuzzing::writeBytes("dynamic.txt", data + 1, size - 1);
    tiffproof::ProfilePtr profile;
    try {
        profile =
            tiffproof::createDynamicICC(path, {channels == 3 ? cmsSigRgbData : cmsSigGrayData, channels}, inkLimit);
    } catch (const tiffproof::TiffproofError&) {
        return 0;  // out of memory, reported as such
    }
    if (!profile) return 0;
    // A built profile converts both ways and gives finite colours.
    tiffproof::ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    const cmsUInt32Number format = channels == 4 ? TYPE_CMYK_DBL : channels == 3 ? TYPE_RGB_DBL : TYPE_GRAY_DBL;
    tiffproof::TransformPtr toLab(
        cmsCreateTransform(profile.get(), format, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    tiffproof::TransformPtr toDevice(
        cmsCreateTransform(lab.get(), TYPE_Lab_DBL, profile.get(), format, INTENT_RELATIVE_COLORIMETRIC, 0));
    if (!toLab || !toDevice) abort();
    const double scale = channels == 4 ? 100.0 : 1.0;
    for (double v : {0.0, 0.3, 1.0}) {
        const double device[4] = {v * scale, v * scale, v * scale, v * scale};
        cmsCIELab out;
        cmsDoTransform(toLab.get(), device, &out, 1);
        if (!std::isfinite(out.L) || !std::isfinite(out.a) || !std::isfinite(out.b)) abort();
        double back[4];
        cmsDoTransform(toDevice.get(), &out, back, 1);
        for (int c = 0; c < channels; ++c) {
            if (!std::isfinite(back[c])) abort();
        }
    }
    return 0;
}
