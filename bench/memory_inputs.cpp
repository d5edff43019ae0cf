// Inputs for the memory rows of the benchmark: files whose declared sizes
// would take gigabytes if the reader believed them.
//   memory_inputs DIR
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Tile by tile or strip by strip, deflate, each block a flat value of its own.
bool writeLarge(const std::string& path, uint32_t width, uint32_t height, uint16_t samples, bool planar, uint32_t tile,
                uint32_t rowsPerStrip) {
    // The fields are set before any size is asked for, since libtiff computes tile and strip sizes
    // from width, samples, bit depth, planar layout and tile or strip dimensions.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Samples past the three of RGB are declared as unspecified extra samples.
    if (samples > 3) {
        std::vector<uint16_t> extras(samples - 3, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extras.size()), extras.data());
    }
    bool ok = true;
    // A nonzero tile means square tiles of that side, otherwise strips of rowsPerStrip rows; the
    // wide-tiled input, 100000 by 2000 with 256-pixel tiles, gives 391 by 8 = 3128 tiles of 196608
    // bytes each.
    if (tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        std::vector<uint8_t> block(static_cast<size_t>(TIFFTileSize64(tif)));
        for (ttile_t t = 0; ok && t < TIFFNumberOfTiles(tif); ++t) {
            // t * 37 is cut to a byte, so neighbouring blocks differ: tile 7 gives 259, stored as
            // 3. A flat block deflates to very little.
            std::fill(block.begin(), block.end(), static_cast<uint8_t>(t * 37));
            ok = TIFFWriteEncodedTile(tif, t, block.data(), static_cast<tmsize_t>(block.size())) >= 0;
        }
    } else {
        // With separate planes libtiff counts strips per plane times samples: planar-4000, 400
        // rows in strips of 64, has 7 strips per plane, 28000 strips of 600 * 64 = 38400 bytes.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        std::vector<uint8_t> block(static_cast<size_t>(TIFFStripSize64(tif)));
        // Writing stops at the first strip that fails, and the function then returns false.
        for (tstrip_t s = 0; ok && s < TIFFNumberOfStrips(tif); ++s) {
            std::fill(block.begin(), block.end(), static_cast<uint8_t>(s * 37));
            ok = TIFFWriteEncodedStrip(tif, s, block.data(), static_cast<tmsize_t>(block.size())) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

// RGB, 8 bits, one 32768-px tile declared and no pixel data: 168 bytes.
bool writeTileBomb(const std::string& path) {
    // Each entry is appended as the raw bytes of this record, twelve bytes with no padding, since
    // the two 16-bit fields fill the space before the 32-bit ones.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint32_t size = 32768;
    const Entry entries[] = {{256, 4, 1, size}, {257, 4, 1, size}, {258, 3, 1, 8},    {259, 3, 1, 1}, {262, 3, 1, 2},
                             {277, 3, 1, 3},    {322, 4, 1, size}, {323, 4, 1, size}, {324, 4, 1, 8}, {325, 4, 1, 16}};
    std::string bytes("II\x2a\x00\x08\x00\x00\x00", 8);
    // The entry count comes from the array, so adding an entry keeps it right.
    const uint16_t count = sizeof entries / sizeof entries[0];
    bytes.append(reinterpret_cast<const char*>(&count), 2);
    for (const Entry& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
    // Four zero bytes follow the entries where TIFF keeps the offset of the next directory, so
    // this directory is the last.
    bytes.append(4, '\0');
    bytes.append(30, '\0');
    std::ofstream(path, std::ios::binary) << bytes;
    return true;
}

// A 2 x 2 gray image with extras unspecified extra channels, deflated: with
// 999 a few kilobytes that would make a preview of a gigabyte.
bool writeGray(const std::string& path, uint16_t extras) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    // With 999 extras each pixel holds 1000 samples, so the single strip is 2 * 2 * 1000 = 4000
    // bytes, every sample 128.
    const uint16_t samples = static_cast<uint16_t>(1 + extras);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    if (extras > 0) {
        std::vector<uint16_t> kinds(extras, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extras, kinds.data());
    }
    std::vector<uint8_t> pixels(4u * samples, 128);
    const bool ok = TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())) >= 0;
    TIFFClose(tif);
    return ok;
}

// 40 MB of lines holding "1": for a gray source each is a device value
// without Lab, a sample the fit cannot use.
bool writeOnes(const std::string& path) {
    constexpr std::streamsize kBytes = 40000000;
    std::ofstream f(path, std::ios::binary);
    std::string lines;
    // One block is 524288 lines of two bytes, 1048576 bytes; the loop writes 38 full blocks and
    // then the first 154112 bytes of one more, which ends on a whole line since both sizes are
    // even.
    for (int i = 0; i < (1 << 19); ++i) lines += "1\n";
    const auto block = static_cast<std::streamsize>(lines.size());
    for (std::streamsize written = 0; written < kBytes; written += block) {
        f.write(lines.data(), std::min(block, kBytes - written));
    }
    return static_cast<bool>(f);
}

// A million plausible CMYK measurement lines.
bool writeSamples(const std::string& path) {
    std::ofstream f(path);
    // Seed 1 makes the file the same on every run.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> percent(0, 100);
    std::uniform_real_distribution<double> noise(-2, 2);
    f << "C M Y K L a b\n";
    char line[128];
    for (int i = 0; i < 1000000; ++i) {
        const int c = percent(rng), m = percent(rng), y = percent(rng), k = percent(rng);
        // Lightness falls with each ink and is held at 5 or more: all four at 100 would give 95 -
        // 30 - 40 - 10 - 70 = -55, written as 5; a and b follow the inks linearly, without noise.
        const double L = std::max(5.0, 95 - 0.3 * c - 0.4 * m - 0.1 * y - 0.7 * k + noise(rng));
        std::snprintf(line, sizeof line, "%d %d %d %d %.2f %.2f %.2f\n", c, m, y, k, L, -0.4 * c + 0.6 * m - 0.05 * y,
                      -0.5 * c - 0.05 * m + 0.9 * y);
        f << line;
    }
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: memory_inputs DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // && stops at the first writer that fails, so the files after it are not written and the exit
    // status is 1.
    const bool ok =
        writeLarge(dir + "/wide-tiled.tif", 100000, 2000, 3, false, 256, 0) &&
        writeLarge(dir + "/planar-4000.tif", 600, 400, 4000, true, 0, 64) && writeTileBomb(dir + "/tile-bomb.tif") &&
        writeLarge(dir + "/planar-bomb.tif", 16, 16, 8000, true, 0, 16) && writeSamples(dir + "/samples-million.txt") &&
        writeLarge(dir + "/planar-67.tif", 600, 400, 67, true, 0, 64) && writeGray(dir + "/channel-bomb.tif", 999) &&
        writeGray(dir + "/gray-small.tif", 0) && writeOnes(dir + "/samples-ones.txt");
    return ok ? 0 : 1;
}
