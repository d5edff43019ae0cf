// Writes seed corpora for the fuzz targets from the test fixtures.
//   make_seeds DIR
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "../tests/fixture_files.h"

using namespace fixtures;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string root = argv[1];
    for (const char* d : {"", "/run", "/resources", "/profile", "/samples", "/dynamic", "/options"}) {
        mkdir((root + d).c_str(), 0755);
    }

    // Photoshop's own way of naming and colouring two spot inks: Unicode
    // names (1045) and DisplayInfo (1077), one Lab and one CMYK colour.
    const std::vector<uint8_t> spotResources =
        joined({unicodeNamesResource({u"PANTONE 485 C", u"PANTONE 300 C"}),
                displayInfoResource({{7, {5000, 7000, 5500, 0}, 100, 2}, {2, {65535, 20000, 0, 65535}, 40, 2}})});
    // Several blocks as files carry them: a thumbnail-like block of another
    // id, a block under another program's signature, the old names (1006)
    // and DisplayInfo (1007) of RGB, gray and HSB inks, an odd length left
    // unpadded, a mask channel, and trailing pad bytes.
    std::vector<uint8_t> oddBlock = resourceBlock(1036, {1, 2, 3}, "thumb");
    oddBlock.pop_back();
    const std::vector<uint8_t> manyBlocks = joined(
        {oddBlock,
         resourceBlock(1005, std::vector<uint8_t>(16, 7)),
         {'M', 'e', 'S', 'a', 0x03, 0xED, 0, 0, 0, 0, 0, 2, 9, 9},
         pascalNamesResource({"Gold", "Varnish", "Mask"}),
         oldDisplayInfoResource(
             {{0, {65535, 50000, 0, 0}, 80, 2}, {8, {3000, 0, 0, 0}, 0, 2}, {1, {30000, 65535, 40000, 0}, 50, 0}}),
         {0, 0}});
    // A damaged DisplayInfo ahead of a good one, names with a surrogate
    // pair and a lone surrogate, a Lab entry out of range.
    const std::vector<uint8_t> damaged =
        joined({resourceBlock(1077, {0, 0, 0, 1, 0, 7}),
                displayInfoResource(
                    {{7, {12000, 0, 0, 0}, 100, 2}, {7, {9000, 0xB000, 0x5000, 0}, 100, 2}, {3, {0, 0, 0, 0}, 100, 2}}),
                unicodeNamesResource({u"Spot \U0001F3A8", u"\xD800x", u""})});

    // The run target's four option bytes come before its TIFF.
    auto runSeed = [&](const std::string& name, std::array<uint8_t, 4> header, const std::string& tiff) {
        const std::vector<uint8_t> bytes = readFile(tiff);
        std::string seed(header.begin(), header.end());
        seed.append(bytes.begin(), bytes.end());
        writeFile(root + "/run/" + name, seed);
    };
    auto resourceSeed = [&](const std::string& name, uint8_t flags, uint8_t pieces,
                            const std::vector<uint8_t>& blocks) {
        std::string seed = {static_cast<char>(flags), static_cast<char>(pieces)};
        seed.append(blocks.begin(), blocks.end());
        writeFile(root + "/resources/" + name, seed);
    };
    resourceSeed("spots_cmyk", 0x01, 0, spotResources);
    resourceSeed("spots_pieces", 0x07, 0x85, spotResources);
    resourceSeed("many_blocks", 0x00, 0, manyBlocks);
    resourceSeed("damaged", 0x41 | (4 << 3), 0x12, damaged);

    struct Tiff {
        const char* name;
        Image image;
        TiffOptions options;
        std::array<uint8_t, 4> header;  // the run target's options
    };
    TiffOptions tiled, planar, deflate, jpeg, spots;
    tiled.tileSize = 16;
    planar.separatePlanes = true;
    deflate.compression = 8;
    deflate.predictor = 2;
    jpeg.jpegYCbCr = true;
    spots.photoshop = spotResources;
    static const char inks[] = "Cyan\0Magenta\0Yellow\0Black\0PANTONE 485 C\0PANTONE 300 C";
    spots.inkNames = std::string(inks, sizeof inks);
    // Header bits as fuzz_run.cpp reads them: 0x01 show spots, 0x02 spot
    // Lab, 0x04 area, 0x08 PNG, 0x10 gamut, 0x20 ink limit, 0x40 CMYK
    // chain; second byte threads and 0x20 spot opacity, 0x40 CMYK output;
    // 0x80 in both the fast evaluator.
    const Tiff tiffs[] = {
        {"spots_png", noiseImage(24, 16, 6, 8, 9), spots, {0xC9, 0x81, 15, 0}},
        {"spots_lab_area", noiseImage(24, 16, 6, 16, 10), spots, {0x47, 0x22, 11, 0x41}},
        {"spots_warnings", noiseImage(24, 16, 6, 8, 11), spots, {0x71, 0x02, 20, 0x33}},
        {"spots_cmyk_out", noiseImage(16, 24, 6, 8, 12), spots, {0x55, 0x40, 7, 0x05}},
        {"rgb8", noiseImage(9, 7, 3, 8, 1), {}, {0x08, 0x00, 8, 0}},
        {"rgba16", noiseImage(5, 11, 4, 16, 2), {}, {0x0C, 0x01, 3, 0}},
        {"cmyk_spots", noiseImage(12, 6, 6, 8, 3), {}, {0x61, 0x02, 12, 0}},
        {"gray", noiseImage(8, 8, 1, 8, 4), {}, {0x84, 0x80, 5, 0}},
        {"tiled", noiseImage(20, 18, 6, 8, 5), tiled, {0x45, 0x02, 17, 0}},
        {"planar", noiseImage(10, 6, 5, 16, 6), planar, {0x41, 0x11, 9, 0}},
        {"deflate", noiseImage(10, 9, 3, 8, 7), deflate, {0x0C, 0x01, 4, 0}},
        {"jpeg", noiseImage(16, 16, 3, 8, 8), jpeg, {0x00, 0x02, 16, 0}},
    };
    for (const Tiff& t : tiffs) {
        const std::string path = root + "/" + t.name + ".tif";
        writeTiff(path, t.image, t.options);
        runSeed(t.name, t.header, path);
        unlink(path.c_str());
    }

    saveProfile(makeCmykProfile({"Cyan", "Magenta", "Yellow", "Black"}).get(), root + "/profile/cmyk.icc");
    saveProfile(makeGrayProfile().get(), root + "/profile/gray.icc");
    saveProfile(tiffproof::ProfilePtr(cmsCreate_sRGBProfile()).get(), root + "/profile/srgb.icc");
    saveProfile(makeCmykLink().get(), root + "/profile/link.icc");

    writeFile(root + "/samples/cmyk.txt", "C M Y K L a b\n0 0 0 0 95 0 -2\n100 0 0 0 55 -37 -50\r\n0 0 0 100 16 0 0");
    writeFile(root + "/samples/rgb.txt", "# comment\n100 100 100 96 0 0\n0 0 0 5 0 0\n50 50\n");
    writeFile(root + "/samples/cgats-cmyk.ti3",
              "CTI3\r\nKEYWORD \"COLOR_REP\"\r\nCOLOR_REP \"CMYK_LAB\"\r\nNUMBER_OF_FIELDS 8\r\n"
              "BEGIN_DATA_FORMAT\r\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B\r\nEND_DATA_FORMAT\r\n"
              "NUMBER_OF_SETS 2\r\nBEGIN_DATA\r\n1 0 0 0 0 95 0 -2\r\n2 100 0 0 0 55 -37 -50 # cyan\r\nEND_DATA\r\n");
    writeFile(root + "/samples/cgats-xyz.txt",
              "CGATS.17\nMAX_DEVICE_VALUE 255\nBEGIN_DATA_FORMAT\nSAMPLE_NAME RGB_R RGB_G RGB_B GRAY_K XYZ_X XYZ_Y "
              "XYZ_Z\nEND_DATA_FORMAT\nBEGIN_DATA\n\"white A1\" 255 255 255 0 96.42 100 82.49\n\"B1\" 0 0 0 100 1 1 "
              "1\nEND_DATA\n");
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
