// Accuracy of the dynamic profile on real measurement data.
//   dynamic_accuracy SAMPLES.txt CHANNELS
// Prints the fit error, the held-out error (every tenth sample left out),
// the round trip Lab -> B2A0 -> A2B0 -> Lab, the largest total ink B2A0
// returns with a 300 % limit, and the build time.
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "profiles/dynamic_icc.h"

using namespace tiffproof;

namespace {

// The CIE76 colour difference: the plain Euclidean distance between two Lab values, with no
// weighting of lightness, chroma or hue.
double deltaE(const cmsCIELab& a, const cmsCIELab& b) {
    return std::sqrt((a.L - b.L) * (a.L - b.L) + (a.a - b.a) * (a.a - b.a) + (a.b - b.b) * (a.b - b.b));
}

// Any channel count other than 1 or 3 is taken as CMYK, which is why the device buffers in main
// hold four doubles.
cmsUInt32Number deviceFormat(int n) { return n == 1 ? TYPE_GRAY_DBL : n == 3 ? TYPE_RGB_DBL : TYPE_CMYK_DBL; }

// Device values as Little CMS takes them in double precision: 0..100 for
// CMYK, 0..1 for RGB and gray.
std::vector<double> deviceInput(const ColorSample& s, int n) {
    // Only the first n device values are copied; for CMYK each is multiplied by 100, so 0.4
    // becomes 40.
    std::vector<double> d(s.deviceValues.begin(), s.deviceValues.begin() + n);
    if (n == 4) {
        for (double& v : d) v *= 100.0;
    }
    return d;
}

// mean holds the running sum of the errors, not their average; print and the checks in main divide
// it by count, and an empty Stats prints a mean of 0.
struct Stats {
    double mean = 0, max = 0;
    size_t count = 0;
    void add(double e) {
        mean += e;
        max = std::max(max, e);
        ++count;
    }
    void print(const char* label) const {
        std::printf("%-44s mean %.3f  max %.3f  (n=%zu)\n", label, count ? mean / count : 0.0, max, count);
    }
};

// Converts each sample's device values through profile into Lab with absolute colorimetric intent
// and scores the result against the measured Lab; with heldOutOnly it scores only indices
// divisible by ten, the same samples main leaves out of the training set.
Stats predict(cmsHPROFILE profile, const std::vector<ColorSample>& samples, int n, bool heldOutOnly) {
    ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    TransformPtr t(
        cmsCreateTransform(profile, deviceFormat(n), lab.get(), TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0));
    Stats s;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (heldOutOnly && i % 10 != 0) continue;
        const std::vector<double> d = deviceInput(samples[i], n);
        cmsCIELab out;
        cmsDoTransform(t.get(), d.data(), &out, 1);
        s.add(deltaE(out, {samples[i].lab[0], samples[i].lab[1], samples[i].lab[2]}));
    }
    return s;
}

// Saves the built profile to memory and opens it again, so each test runs on the profile as it
// reads back from bytes; the first save, with a null buffer, only reports the size needed, and the
// second fills the buffer. A failed build gives null.
ProfilePtr stored(const std::vector<ColorSample>& samples, int n, double inkLimit) {
    ProfilePtr storable = buildDynamicProfile(samples, n, inkLimit);
    if (!storable) return nullptr;
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(storable.get(), nullptr, &size);
    std::vector<char> bytes(size);
    cmsSaveProfileToMem(storable.get(), bytes.data(), &size);
    return ProfilePtr(cmsOpenProfileFromMem(bytes.data(), size));
}

}  // namespace

// Sends Little CMS errors to stderr with their code, so a profile that fails to build or transform
// leaves a reason next to the results.
static void logLcms(cmsContext, cmsUInt32Number code, const char* text) {
    std::fprintf(stderr, "lcms %u: %s\n", code, text);
}

int main(int argc, char** argv) {
    cmsSetLogErrorHandler(logLcms);
    if (argc != 3) {
        std::fprintf(stderr, "usage: dynamic_accuracy SAMPLES.txt CHANNELS\n");
        return 2;
    }
    const int n = std::atoi(argv[2]);
    std::vector<ColorSample> samples;
    if (!readColorSamples(argv[1],
                          {n == 4   ? cmsSigCmykData
                           : n == 3 ? cmsSigRgbData
                                    : cmsSigGrayData,
                           n},
                          samples) ||
        samples.empty()) {
        std::fprintf(stderr, "no samples in %s\n", argv[1]);
        return 1;
    }
    // Measured on the profile as --save-dynamic writes it and reads back.
    const auto t0 = std::chrono::steady_clock::now();
    // The timing covers building, saving and reopening the full profile, nothing else.
    ProfilePtr profile = stored(samples, n, 0.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!profile) return 1;
    int status = 0;
    // A failed check prints what it missed and sets the exit status to 1, but later checks still
    // run, so every row is reported.
    auto check = [&status](bool ok, const char* what) {
        if (!ok) {
            std::printf("  未达标: %s\n", what);
            status = 1;
        }
    };

    const Stats fit = predict(profile.get(), samples, n, false);
    fit.print("(a) fit, ΔE76 at the measured device values");
    check(fit.mean / fit.count <= 0.5 && fit.max <= 3.0, "fit mean <= 0.5, max <= 3");

    // Training keeps the nine samples in ten whose index is not a multiple of ten: from 1000
    // samples, 900 build the profile and the other 100 are predicted by it.
    std::vector<ColorSample> training;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i % 10 != 0) training.push_back(samples[i]);
    }
    ProfilePtr partial = stored(training, n, 0.0);
    const Stats held = predict(partial.get(), samples, n, true);
    held.print("(b) held out, every tenth sample");
    check(held.mean / held.count <= 1.5, "held-out mean <= 1.5");

    {
        // Both transforms use the same profile and absolute intent, so the Lab difference shows
        // how closely B2A0 and A2B0 undo each other.
        ProfilePtr lab(cmsCreateLab4Profile(nullptr));
        TransformPtr toDevice(cmsCreateTransform(lab.get(), TYPE_Lab_DBL, profile.get(), deviceFormat(n),
                                                 INTENT_ABSOLUTE_COLORIMETRIC, 0));
        TransformPtr toLab(cmsCreateTransform(profile.get(), deviceFormat(n), lab.get(), TYPE_Lab_DBL,
                                              INTENT_ABSOLUTE_COLORIMETRIC, 0));
        Stats trip;
        for (const ColorSample& s : samples) {
            const cmsCIELab in{s.lab[0], s.lab[1], s.lab[2]};
            // Four doubles hold the device values of gray, RGB or CMYK alike.
            double device[4];
            cmsCIELab out;
            cmsDoTransform(toDevice.get(), &in, device, 1);
            cmsDoTransform(toLab.get(), device, &out, 1);
            trip.add(deltaE(in, out));
        }
        trip.print("(c) round trip Lab -> B2A0 -> A2B0 -> Lab");
        check(trip.mean / trip.count <= 1.0, "round trip mean <= 1.0");
    }

    if (n == 4) {
        // Built from all samples with a 300 % limit, then probed through B2A0 with relative
        // colorimetric intent; the four channels come back on the 0..100 scale, so their sum is
        // the total ink in percent.
        ProfilePtr limited = stored(samples, n, 300.0);
        ProfilePtr lab(cmsCreateLab4Profile(nullptr));
        TransformPtr toDevice(
            cmsCreateTransform(lab.get(), TYPE_Lab_DBL, limited.get(), TYPE_CMYK_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
        double maxInk = 0;
        // The grid has 41 lightness steps of 2.5 and 64 steps of 4 on each of a and b, from -128
        // up to 124, so 167936 colours are tried.
        for (double L = 0; L <= 100; L += 2.5) {
            for (double a = -128; a <= 127; a += 4) {
                for (double b = -128; b <= 127; b += 4) {
                    const cmsCIELab in{L, a, b};
                    double d[4];
                    cmsDoTransform(toDevice.get(), &in, d, 1);
                    maxInk = std::max(maxInk, d[0] + d[1] + d[2] + d[3]);
                }
            }
        }
        std::printf("%-44s %.3f %%\n", "(d) largest total ink from B2A0, -l 300", maxInk);
        check(maxInk <= 300.0, "total ink <= 300 %");
    }
    // The build time is printed last but was measured before any test ran.
    std::printf("%-44s %.2f s\n", "(e) build time", seconds);
    return status;
}
