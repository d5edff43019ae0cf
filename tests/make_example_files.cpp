// Writes the files the README's examples use into a folder.
//   make_example_files DIR
#include <lcms2.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "fixture_files.h"

using namespace fixtures;

namespace {

// A small print job: a photo-like blend, process ramps, a full-black bar,
// and two spot inks (stored 0 = full ink) on paper and over cyan, so the
// README's proof page has something to separate.
Image jobSheet() {
    const uint32_t w = 300, h = 200;
    Image job = makeImage(w, h, 6, 8);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t ink[6] = {0, 0, 0, 0, 0, 0};
            if (y < 100 && x < 150) {  // the blend
                ink[0] = x * 255 / 150;
                ink[1] = y * 255 / 100;
                ink[2] = (x + y) * 255 / 250;
                ink[3] = (x * y) / 80 % 64;
            } else if (y < 100) {  // a ramp per process ink
                ink[(y - 0) / 25] = (x - 150) * 255 / 149;
            } else if (y < 120) {  // full black
                ink[3] = 255;
            } else if (x < 150) {  // spot 1 as a ramp on paper
                ink[4] = x * 255 / 149;
            } else {  // spot 2 over a cyan tint, half of it over the ramp
                ink[0] = 128;
                ink[5] = x < 225 ? 255 : (x - 225) * 255 / 74;
            }
            for (uint16_t s = 0; s < 6; ++s) job.set(x, y, s, s < 4 ? ink[s] : 255 - ink[s]);
        }
    }
    return job;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    TiffOptions embedded;
    embedded.icc = profileBytes(tiffproof::ProfilePtr(cmsCreate_sRGBProfile()).get());
    writeTiff(dir + "/photo.tif", noiseImage(120, 80, 3, 8, 1), embedded);
    Image job = jobSheet();
    writeTiff(dir + "/job.tif", job);
    // The same job as Photoshop saves spot channels: names and ink colours
    // in its image resources (tag 34377).
    TiffOptions spotInfo;
    spotInfo.photoshop = joined(
        {unicodeNamesResource({u"PANTONE 485 C", u"PANTONE 300 C"}),
         displayInfoResource({{7, {5000, 7000, 5500, 0}, 100, 2},
                              {7, {4200, static_cast<uint16_t>(-400), static_cast<uint16_t>(-5200), 0}, 100, 2}})});
    writeTiff(dir + "/job-spots.tif", job, spotInfo);
    mkdir((dir + "/incoming").c_str(), 0755);
    for (int i = 0; i < 3; ++i) {
        writeTiff(dir + "/incoming/page" + std::to_string(i) + ".tif", noiseImage(90 + i, 60, 6, 8, 10 + i));
    }

    tiffproof::ProfilePtr coated = makeCmykProfile({"Cyan", "Magenta", "Yellow", "Black"});
    saveProfile(coated.get(), dir + "/coated.icc");
    saveProfile(makeCmykProfile({"Cyan", "Magenta", "Yellow", "Black"}).get(), dir + "/press.icc");
    saveProfile(tiffproof::ProfilePtr(cmsCreate_sRGBProfile()).get(), dir + "/monitor.icc");
    saveProfile(makeCmykLink({"Cyan", "Magenta", "Yellow", "Black"}).get(), dir + "/press-link.icc");

    // Measurements: a 5-level CMYK grid with the Lab the press profile gives.
    tiffproof::ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    tiffproof::TransformPtr t(
        cmsCreateTransform(coated.get(), TYPE_CMYK_DBL, lab.get(), TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0));
    std::string text = "C M Y K L a b\n";
    for (int i = 0; i < 625; ++i) {
        double cmyk[4] = {25.0 * (i % 5), 25.0 * (i / 5 % 5), 25.0 * (i / 25 % 5), 25.0 * (i / 125)};
        cmsCIELab out;
        cmsDoTransform(t.get(), cmyk, &out, 1);
        char line[160];
        std::snprintf(line, sizeof line, "%g %g %g %g %.2f %.2f %.2f\n", cmyk[0], cmyk[1], cmyk[2], cmyk[3], out.L,
                      out.a, out.b);
        text += line;
    }
    writeFile(dir + "/samples.txt", text);
    return 0;
}
