// Writes seed corpora for the fuzz targets from the test fixtures.
//   make_seeds DIR
#include <sys/stat.h>

#include <string>

#include "../tests/fixtures.h"

using namespace fixtures;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string root = argv[1];
    for (const char* d : {"", "/convert", "/profile", "/samples", "/dynamic", "/options"}) mkdir((root + d).c_str(), 0755);

    struct Tiff {
        const char* name;
        Image image;
        TiffOptions options;
    };
    TiffOptions tiled, planar, deflate, jpeg;
    tiled.tileSize = 16;
    planar.separatePlanes = true;
    deflate.compression = 8;
    deflate.predictor = 2;
    jpeg.jpegYCbCr = true;
    const Tiff tiffs[] = {
        {"rgb8.tif", noiseImage(9, 7, 3, 8, 1), {}},
        {"rgba16.tif", noiseImage(5, 11, 4, 16, 2), {}},
        {"cmyk_spots.tif", noiseImage(12, 6, 6, 8, 3), {}},
        {"gray.tif", noiseImage(8, 8, 1, 8, 4), {}},
        {"tiled.tif", noiseImage(20, 18, 6, 8, 5), tiled},
        {"planar.tif", noiseImage(10, 6, 5, 16, 6), planar},
        {"deflate.tif", noiseImage(10, 9, 3, 8, 7), deflate},
        {"jpeg.tif", noiseImage(16, 16, 3, 8, 8), jpeg},
    };
    for (const Tiff& t : tiffs) writeTiff(root + "/convert/" + t.name, t.image, t.options);

    saveProfile(makeCmykProfile({"Cyan", "Magenta", "Yellow", "Black"}).get(), root + "/profile/cmyk.icc");
    saveProfile(makeGrayProfile().get(), root + "/profile/gray.icc");
    saveProfile(tiffproof::ProfilePtr(cmsCreate_sRGBProfile()).get(), root + "/profile/srgb.icc");
    saveProfile(makeCmykLink().get(), root + "/profile/link.icc");
    saveProfile(makeCmykProfile().get(), root + "/cmyk.icc");  // the chain of the conversion target

    writeFile(root + "/samples/cmyk.txt", "C M Y K L a b\n0 0 0 0 95 0 -2\n100 0 0 0 55 -37 -50\r\n0 0 0 100 16 0 0");
    writeFile(root + "/samples/rgb.txt", "# comment\n100 100 100 96 0 0\n0 0 0 5 0 0\n50 50\n");
    // The first byte picks the channel count: 0 (mod 8) RGB, others gray.
    writeFile(root + "/dynamic/rgb", std::string(1, '\x00') +
                                         "R G B L a b\n100 100 100 96 0 0\n0 0 0 5 0 0\n100 0 0 54 80 67\n"
                                         "0 100 0 88 -86 83\n0 0 100 30 68 -112\n50 50 50 53 0 0\n");
    writeFile(root + "/dynamic/gray", std::string(1, '\x01') + "0 20 0 0\n50 60 0 0\n100 95 0 0\n20 1e300 0 0\n");
    writeFile(root + "/dynamic/flat", std::string(1, '\x00') + "0 0 0 0 95 0 -2\n100 100 100 20 0 0\n");
    static const char typical[] = "-i\0in.tif\0-o\0out.tif\0-s\0a.icc\0-m\0b.icc\0-r\0000,3";
    static const char lists[] = "-d\0a.icc,,b.icc\0-i\0x\0-o\0y\0-b\0no\0-l\0002.5e2";
    writeFile(root + "/options/typical", std::string(typical, sizeof typical - 1));
    writeFile(root + "/options/lists", std::string(lists, sizeof lists - 1));
    return 0;
}
