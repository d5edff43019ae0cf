// Writes the files the README's examples use into a folder.
//   make_example_files DIR
#include <lcms2.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "fixtures.h"

using namespace fixtures;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    TiffOptions embedded;
    embedded.icc = profileBytes(tiffproof::ProfilePtr(cmsCreate_sRGBProfile()).get());
    writeTiff(dir + "/photo.tif", noiseImage(120, 80, 3, 8, 1), embedded);
    Image job = noiseImage(150, 100, 6, 8, 2);
    for (uint32_t x = 0; x < job.width; x += 3) job.set(x, 10, 3, 255);  // some full black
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
