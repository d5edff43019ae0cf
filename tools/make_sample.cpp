// Writes a sample TIFF with realistic content (smooth gradients, hard edges,
// a little noise) for the demo and the benchmarks. --layout makes a page
// instead: flat tints, black type, a vector blend and one photo.
//   make_sample OUT WIDTH HEIGHT SAMPLES BITS [--icc FILE] [--deflate] [--tile] [--layout]
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Returns 2 when fewer than five positional arguments are given, 1 when the output cannot be
// opened or a tile or scanline write fails, and 0 after the file is closed.
int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: make_sample OUT WIDTH HEIGHT SAMPLES BITS [--icc FILE] [--deflate] [--tile]\n");
        return 2;
    }
    const char* out = argv[1];
    // strtoul and atoi turn non-numeric text into 0, so a bad WIDTH, HEIGHT, SAMPLES or BITS
    // argument becomes zero rather than an error.
    const uint32_t width = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const uint32_t height = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const uint16_t samples = static_cast<uint16_t>(std::atoi(argv[4]));
    const uint16_t bits = static_cast<uint16_t>(std::atoi(argv[5]));
    std::vector<char> icc;
    bool deflate = false, tiled = false, layout = false;
    // Options are read left to right and unknown ones are skipped; a trailing --icc with no file
    // name matches no branch and is ignored, and a later --icc replaces an earlier profile.
    for (int i = 6; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--icc") && i + 1 < argc) {
            // If the profile file cannot be opened, the stream yields no bytes, icc stays empty
            // and no ICC tag is written.
            std::ifstream f(argv[++i], std::ios::binary);
            icc.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        } else if (!std::strcmp(argv[i], "--deflate")) {
            deflate = true;
        } else if (!std::strcmp(argv[i], "--tile")) {
            tiled = true;
        } else if (!std::strcmp(argv[i], "--layout")) {
            layout = true;
        }
    }
    TIFF* tif = TIFFOpen(out, "w");
    if (!tif) return 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Picks the colour model from the sample count: 4 or more is CMYK, 3 is RGB, and 1 or 2 is
    // grey; for example 6 samples give CMYK plus two extra channels.
    const uint16_t colour = samples >= 4 ? 4 : (samples >= 3 ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 colour == 4   ? PHOTOMETRIC_SEPARATED
                 : colour == 3 ? PHOTOMETRIC_RGB
                               : PHOTOMETRIC_MINISBLACK);
    if (samples > colour) {
        // Every sample beyond the colour channels is declared as an unspecified extra sample, so 6
        // samples give a list of two.
        std::vector<uint16_t> kinds(samples - colour, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(kinds.size()), kinds.data());
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 256);
    } else {
        // Deflate files use shorter strips of 16 rows, uncompressed files use 64.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, deflate ? 16 : 64);
    }
    if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());

    // Any depth other than 16 is scaled to 255.
    const uint32_t maxv = bits == 16 ? 65535 : 255;
    uint32_t seed = 12345;
    // Each call advances a linear congruential seed, so the noise depends on call order: row by
    // row in strips but tile by tile when tiled, and only inside the photo box with --layout.
    auto photo = [&](uint32_t x, uint32_t y, uint16_t s) -> uint32_t {
        seed = seed * 1664525u + 1013904223u;
        const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
        double v;
        // The pattern is chosen by sample index modulo 6, so sample 6 repeats the horizontal ramp
        // of sample 0.
        switch (s % 6) {
            case 0:
                v = fx;
                break;
            case 1:
                v = fy;
                break;
            case 2:
                v = 0.5 * (fx + fy);
                break;
            case 3:
                // Cells are 97 by 131 pixels; at x=0, y=0 the cell sum is 0, so that block is full
                // ink, while others ramp to at most 0.3.
                v = ((x / 97 + y / 131) % 5 == 0) ? 1.0 : 0.3 * fx;
                break;  // blocks, some full black
            case 4:
                v = (fx > 0.25 && fx < 0.75 && fy > 0.25 && fy < 0.75) ? 0.8 : 0.0;
                break;
            default:
                v = (x / 50 + y / 50) % 2 ? 0.6 : 0.1;
                break;
        }
        // (seed >> 16) % 9 is 0..8; minus 4 and divided by 400 gives -0.01..+0.01 before clamping.
        v += (static_cast<int>((seed >> 16) % 9) - 4) / 400.0;  // a little noise, +-1 %
        if (v < 0) v = 0;
        if (v > 1) v = 1;
        // Rounds to nearest: v = 0.5 with maxv 255 gives 128.
        return static_cast<uint32_t>(v * maxv + 0.5);
    };
    // Page content in ink fractions: C, M, Y, K, then spots (RGB files get
    // the first three).
    auto page = [&](uint32_t x, uint32_t y, uint16_t s) -> double {
        const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
        static const double header[6] = {1.0, 0.6, 0.0, 0.1, 0.0, 0.0};
        static const double tint[6] = {0.0, 0.35, 0.9, 0.0, 0.0, 0.0};
        // The top 8 % of the page is a header band coloured by the sample's entry, modulo 6.
        if (fy < 0.08) return header[s % 6];
        // Only sample 4, the first channel after CMYK, carries the logo, so files with fewer
        // samples show paper there.
        if (fx > 0.05 && fx < 0.25 && fy > 0.12 && fy < 0.22) return s == 4 ? 1.0 : 0.0;  // spot-colour logo
        // Cyan rises and yellow falls across the band; at fx 0.25 that is C 0.25 and Y 0.75.
        if (fy > 0.6 && fy < 0.72) return s == 0 ? fx : s == 2 ? 1.0 - fx : 0.0;          // vector blend
        if (fx > 0.6 && fx < 0.95 && fy > 0.78 && fy < 0.95) return tint[s % 6];
        const bool typeArea = fx > 0.05 && fx < 0.5 && fy > 0.28 && fy < 0.56;
        // Every third 12-row band is left blank as line spacing, every fifth 7-pixel column as a
        // word gap, and a diagonal stipple removes roughly a quarter of the remaining pixels.
        const bool glyph = (y / 12) % 3 != 2 && (x / 7) % 5 != 4 && ((x * 7 + y * 3) / 5) % 4 != 0;
        if (typeArea && glyph) return s == 3 ? 1.0 : 0.0;  // black type
        return 0.0;                                        // paper
    };
    auto value = [&](uint32_t x, uint32_t y, uint16_t s) -> uint32_t {
        // Without --layout every pixel is photo; with it only the box from 55 % to 95 % across and
        // 12 % to 55 % down.
        if (!layout || (x > width * 0.55 && x < width * 0.95 && y > height * 0.12 && y < height * 0.55)) {
            return photo(x, y, s);
        }
        double v = page(x, y, s);
        // Ink fractions are inverted for RGB, so bare paper becomes full white.
        if (colour == 3 && s < 3) v = 1.0 - v;  // RGB: light, not ink
        return static_cast<uint32_t>(v * maxv + 0.5);
    };
    const size_t bytes = bits / 8;
    if (tiled) {
        const uint32_t tw = 256, th = 256;
        std::vector<uint8_t> tile(static_cast<size_t>(tw) * th * samples * bytes);
        for (uint32_t ty = 0; ty < height; ty += th) {
            for (uint32_t tx = 0; tx < width; tx += tw) {
                // Clearing matters for edge tiles, which are always written at full 256 by 256
                // size; without it they would keep the previous tile's pixels past the image edge.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = ty; y < ty + th && y < height; ++y) {
                    for (uint32_t x = tx; x < tx + tw && x < width; ++x) {
                        for (uint16_t s = 0; s < samples; ++s) {
                            // The stride stays tw even for partial edge tiles, and 16-bit samples
                            // sit at byte offset i * 2.
                            const size_t i = ((static_cast<size_t>(y - ty) * tw) + (x - tx)) * samples + s;
                            const uint32_t v = value(x, y, s);
                            if (bytes == 1)
                                tile[i] = static_cast<uint8_t>(v);
                            else {
                                uint16_t w = static_cast<uint16_t>(v);
                                // Stored in host byte order, which is the order libtiff uses by
                                // default when writing a new file.
                                std::memcpy(&tile[i * 2], &w, 2);
                            }
                        }
                    }
                }
                // The tile is addressed by the pixel coordinates of its top-left corner.
                if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0) return 1;
            }
        }
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(width) * samples * bytes);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                for (uint16_t s = 0; s < samples; ++s) {
                    const size_t i = static_cast<size_t>(x) * samples + s;
                    const uint32_t v = value(x, y, s);
                    if (bytes == 1)
                        row[i] = static_cast<uint8_t>(v);
                    else {
                        uint16_t w = static_cast<uint16_t>(v);
                        std::memcpy(&row[i * 2], &w, 2);
                    }
                }
            }
            // Rows are written strictly in increasing order, which compressed strips need.
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return 1;
        }
    }
    // Closing writes the directory; without it the file is left incomplete.
    TIFFClose(tif);
    return 0;
}
