// The least any converter must do: read every row (or tile) of the input
// with libtiff and throw it away.
//   decode_floor IN.tif
#include <tiffio.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    TIFF* tif = TIFFOpen(argv[1], "rm");
    if (!tif) return 1;
    unsigned long long bytes = 0;
    if (TIFFIsTiled(tif)) {
        std::vector<unsigned char> tile(static_cast<size_t>(TIFFTileSize64(tif)));
        for (ttile_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
            const tmsize_t n = TIFFReadEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size()));
            if (n > 0) bytes += static_cast<unsigned long long>(n);
        }
    } else {
        uint32_t height = 0;
        uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        std::vector<unsigned char> row(static_cast<size_t>(TIFFScanlineSize64(tif)));
        const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        for (uint16_t s = 0; s < planes; ++s) {
            for (uint32_t y = 0; y < height; ++y) {
                if (TIFFReadScanline(tif, row.data(), y, s) >= 0) bytes += row.size();
            }
        }
    }
    TIFFClose(tif);
    std::printf("%llu\n", bytes);
    return 0;
}
