// The least any converter must do: read every row (or tile) of the input
// with libtiff and throw it away; with -j N, N threads each with a handle of
// their own decode an equal share of the strips or tiles in turn.
//   decode_floor [-j N] IN.tif
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// Decodes the strips or tiles [first, end) and the bytes they gave.
static unsigned long long decodeShare(const char* path, uint32_t first, uint32_t end) {
    TIFF* tif = TIFFOpen(path, "rm");
    if (!tif) return 0;
    unsigned long long bytes = 0;
    const bool tiled = TIFFIsTiled(tif);
    std::vector<unsigned char> buffer(static_cast<size_t>(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif)));
    for (uint32_t i = first; i < end; ++i) {
        const tmsize_t n = tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), static_cast<tmsize_t>(buffer.size()))
                                 : TIFFReadEncodedStrip(tif, i, buffer.data(), static_cast<tmsize_t>(buffer.size()));
        if (n > 0) bytes += static_cast<unsigned long long>(n);
    }
    TIFFClose(tif);
    return bytes;
}

int main(int argc, char** argv) {
    unsigned threads = 1;
    int at = 1;
    if (argc == 4 && std::strcmp(argv[1], "-j") == 0) {
        threads = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
        at = 3;
    }
    if (argc != at + 1) return 2;
    const char* path = argv[at];
    TIFF* tif = TIFFOpen(path, "rm");
    if (!tif) return 1;
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    TIFFClose(tif);
    // Whole strips or tiles, in contiguous shares, as a row band each.
    std::vector<unsigned long long> bytes(threads, 0);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        const uint32_t first = static_cast<uint32_t>(static_cast<uint64_t>(count) * t / threads);
        const uint32_t end = static_cast<uint32_t>(static_cast<uint64_t>(count) * (t + 1) / threads);
        workers.emplace_back([&, t, first, end] { bytes[t] = decodeShare(path, first, end); });
    }
    unsigned long long total = 0;
    for (unsigned t = 0; t < threads; ++t) {
        workers[t].join();
        total += bytes[t];
    }
    std::printf("%llu\n", total);
    return 0;
}
