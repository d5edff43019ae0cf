// Palette images and gray of 1, 2 or 4 bits (as libtiff's own test images
// palette-1c-{1,4,8}b.tiff and miniswhite-1c-1b.tiff, made here) preview
// exactly as the 8-bit RGB or gray image the test widens them to by hand.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <functional>

#include "fixtures.h"

using namespace fixtures;

namespace {

struct Stored {
    const char* name;
    uint16_t bits;
    bool palette;
    // Ignored when palette is set, since writeStored then always writes Photometric palette.
    uint16_t photometric;  // of a gray image
    uint16_t compression = COMPRESSION_NONE;
    // 0 means strips; the tiled writer stores one byte per pixel, which is why it suits only the
    // 8-bit palette.
    uint32_t tile = 0;         // square tiles of this size (8-bit palette only)
    bool eightBitMap = false;  // a colour map of 8-bit values, as some writers make
    bool taggedAdobe = false;  // an embedded profile other than sRGB
    // Appended to the arguments of both runs, so the stored and widened inputs are previewed
    // alike.
    std::vector<std::string> options = {};
};

// Deterministic values below 2^bits, and a colour map for them.
std::vector<uint8_t> values(uint32_t w, uint32_t h, uint16_t bits) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    // A fixed seed, so writeStored and writeWidened get identical values when each case calls this
    // once.
    uint32_t state = 12345;
    for (uint8_t& x : v) {
        state = state * 1103515245u + 12345u;
        // Bits 16 and up of the state, masked to the low bits; for bits = 2 the mask is 3, so
        // values fall in 0..3.
        x = static_cast<uint8_t>((state >> 16) & ((1u << bits) - 1));
    }
    return v;
}

std::array<std::vector<uint16_t>, 3> colourMap(uint16_t bits, bool eightBit) {
    std::array<std::vector<uint16_t>, 3> map;
    // A TIFF colour map has 2^bits entries per channel, one for every value that values() can
    // produce.
    for (uint32_t i = 0; i < (1u << bits); ++i) {
        // For example, i = 1 gives 110, 231, 248; i * 7 % 256 never exceeds 255, so the blue value
        // stays in 0..255.
        const uint32_t rgb[3] = {(i * 97 + 13) % 256, (i * 31 + 200) % 256, (255 - i * 7 % 256)};
        // Normal maps hold 16-bit values, and multiplying by 257 turns 255 into 65535; the
        // eight-bit variant keeps 0..255 as they are.
        for (int c = 0; c < 3; ++c) map[c].push_back(static_cast<uint16_t>(eightBit ? rgb[c] : rgb[c] * 257));
    }
    return map;
}

void setCommon(TIFF* tif, uint32_t w, uint32_t h, const std::vector<uint8_t>& icc) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The profile is tagged only when bytes are given, so most cases carry none and the tool falls
    // back to its default.
    if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
}

// The image as stored: packed rows of bits-bit values, high bits first.
void writeStored(const std::string& path, uint32_t w, uint32_t h, const Stored& s, const std::vector<uint8_t>& v,
                 const std::vector<uint8_t>& icc) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    setCommon(tif, w, h, icc);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.palette ? PHOTOMETRIC_PALETTE : s.photometric);
    if (s.palette) {
        auto map = colourMap(s.bits, s.eightBitMap);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    if (s.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
        // One byte per pixel, which is the layout of an 8-bit single-channel tile.
        std::vector<uint8_t> tile(static_cast<size_t>(s.tile) * s.tile);
        for (uint32_t y0 = 0; y0 < h; y0 += s.tile) {
            for (uint32_t x0 = 0; x0 < w; x0 += s.tile) {
                // Edge tiles reach past the image: 37 wide in tiles of 16 gives three tiles
                // across, the last holding 5 real columns and zeros beyond them.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = y0; y < std::min(h, y0 + s.tile); ++y) {
                    for (uint32_t x = x0; x < std::min(w, x0 + s.tile); ++x) {
                        tile[(y - y0) * s.tile + (x - x0)] = v[static_cast<size_t>(y) * w + x];
                    }
                }
                TIFFWriteTile(tif, tile.data(), x0, y0, 0, 0);
            }
        }
    } else {
        // 23 rows in strips of 5 gives five strips, the last holding 3 rows.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
        // Bytes per row rounded up: 37 pixels take 5 bytes at 1 bit, 10 at 2 bits, 19 at 4 and 37
        // at 8.
        std::vector<uint8_t> row((w * s.bits + 7) / 8);
        for (uint32_t y = 0; y < h; ++y) {
            // The row is cleared first because the values are ORed in below.
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t bit = x * s.bits;
                // The shift puts the value's top bit at the pixel's first bit; for bits = 2 and x
                // = 5, bit is 10, so the value goes into byte 1 shifted by 8 - 2 - 2 = 4.
                row[bit / 8] |= static_cast<uint8_t>(v[static_cast<size_t>(y) * w + x] << (8 - s.bits - bit % 8));
            }
            ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
        }
    }
    TIFFClose(tif);
}

// The same picture as plain 8-bit samples: the colour map looked up, or the
// gray stretched to 0…255 (MinIsWhite kept, so 0 is still white).
void writeWidened(const std::string& path, uint32_t w, uint32_t h, const Stored& s, const std::vector<uint8_t>& v,
                  const std::vector<uint8_t>& icc) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    setCommon(tif, w, h, icc);
    // A palette widens to 3 RGB samples; gray stays 1 sample with its own photometric.
    const uint16_t samples = s.palette ? 3 : 1;
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.palette ? PHOTOMETRIC_RGB : s.photometric);
    // The same map writeStored tags, so the looked-up colours match what the tool reads from the
    // file.
    const auto map = colourMap(s.bits, s.eightBitMap);
    std::vector<uint8_t> row(static_cast<size_t>(w) * samples);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t value = v[static_cast<size_t>(y) * w + x];
            if (s.palette) {
                for (int c = 0; c < 3; ++c)
                    row[x * 3 + c] = static_cast<uint8_t>(map[c][value] / (s.eightBitMap ? 1 : 257));
            } else {
                // Stretches to 0..255: at 4 bits, 5 becomes 5 * 255 / 15 = 85, and at 1 bit, 1
                // becomes 255.
                row[x] = static_cast<uint8_t>(value * 255 / ((1 << s.bits) - 1));
            }
        }
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    }
    TIFFClose(tif);
}

TEST(WidenedInputs, PreviewAsTheirEightBitEquivalent) {
    // Fields are given in declaration order: name, bits, palette, photometric, then compression,
    // tile, eightBitMap, taggedAdobe and options where they are given.
    const Stored cases[] = {
        {"palette, 1 bit (palette-1c-1b)", 1, true, 0},
        {"palette, 2 bits, LZW", 2, true, 0, COMPRESSION_LZW},
        {"palette, 4 bits (palette-1c-4b), two threads", 4, true, 0, COMPRESSION_NONE, 0, false, false, {"-j", "2"}},
        {"palette, 8 bits (palette-1c-8b)", 8, true, 0},
        {"palette, 8 bits, tiled, area resampling",
         8,
         true,
         0,
         COMPRESSION_NONE,
         16,
         false,
         false,
         {"--resample", "area"}},
        {"palette, colour map of 8-bit values", 4, true, 0, COMPRESSION_NONE, 0, true},
        {"palette with an embedded profile", 8, true, 0, COMPRESSION_DEFLATE, 0, false, true},
        {"MinIsWhite, 1 bit (miniswhite-1c-1b)", 1, false, PHOTOMETRIC_MINISWHITE},
        {"MinIsWhite, 1 bit, PackBits, area",
         1,
         false,
         PHOTOMETRIC_MINISWHITE,
         COMPRESSION_PACKBITS,
         0,
         false,
         false,
         {"--resample", "area"}},
        {"MinIsBlack, 2 bits", 2, false, PHOTOMETRIC_MINISBLACK},
        {"MinIsBlack, 4 bits, Deflate, two threads",
         4,
         false,
         PHOTOMETRIC_MINISBLACK,
         COMPRESSION_DEFLATE,
         0,
         false,
         false,
         {"-j", "2"}},
    };
    Workspace ws;
    // Not a multiple of 8 wide: packed rows end in padding bits.
    const uint32_t w = 37, h = 23;
    const std::string stored = ws.path("stored.tif"), widened = ws.path("widened.tif");
    const std::string a = ws.path("a.tif"), b = ws.path("b.tif");
    tiffproof::ProfilePtr adobeLike(nullptr);
    {
        // The profile built here has these primaries, a D50 white and one 2.2 gamma curve shared
        // by all three channels; it is embedded only in the taggedAdobe case, so that run must use
        // the file's own profile.
        cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
        tiffproof::ToneCurvePtr gamma(cmsBuildGamma(nullptr, 2.2));
        cmsToneCurve* curves[3] = {gamma.get(), gamma.get(), gamma.get()};
        adobeLike.reset(cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves));
    }
    for (const Stored& s : cases) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> v = values(w, h, s.bits);
        const std::vector<uint8_t> icc = s.taggedAdobe ? profileBytes(adobeLike.get()) : std::vector<uint8_t>();
        writeStored(stored, w, h, s, v, icc);
        writeWidened(widened, w, h, s, v, icc);
        // --size 50 resamples the 37x23 input, so the packed padding bits and every options path
        // are exercised.
        std::vector<std::string> args = {"-i", stored, "-o", a, "--size", "50"};
        args.insert(args.end(), s.options.begin(), s.options.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The widening line for palette or gray must come before the line saying which profile was
        // used.
        EXPECT_TRUE(
            containsInOrder(r.out, {s.palette ? "位调色板图像，按颜色表展开为 8 位 RGB\n" : "位灰度，展开为 8 位\n",
                                    s.taggedAdobe ? "使用输入 TIFF 的内置 ICC" : "未找到内置 ICC"}));
        // Same arguments, with only the input and output swapped, so a match shows the tool widens
        // the stored file exactly as writeWidened did by hand.
        args[1] = widened;
        args[3] = b;
        ASSERT_EQ(run(args).status, 0);
        const Image got = readTiff(a), expected = readTiff(b);
        // Every case, gray ones too, must preview to 3 samples.
        EXPECT_EQ(got.samples, 3);
        EXPECT_EQ(got.data, expected.data);
    }
}

TEST(WidenedInputs, LayoutsThatCannotBeWidenedAreNamed) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    struct Case {
        const char* name;
        std::function<void()> write;
        std::string error;
    } cases[] = {
        {"LogLuv",
         [&] {
             // The file is built from raw tag entries, so its SGILOG compression and LogLuv
             // photometric reach the tool without any libtiff encoding.
             writeFile(in, classicTiffHeader({{256, 4, 1, 4},
                                              {257, 4, 1, 2},
                                              {258, 3, 1, 16},
                                              {259, 3, 1, COMPRESSION_SGILOG},
                                              {262, 3, 1, PHOTOMETRIC_LOGLUV},
                                              {273, 4, 1, 8},
                                              {277, 3, 1, 3},
                                              {278, 4, 1, 2},
                                              {279, 4, 1, 8}}));
         },
         "错误: 不支持 LogLuv (SGILOG) 高动态范围图像，请先转换为 RGB\n"},
        {"a palette of 16-bit indices",
         [&] {
             Image img = makeImage(4, 2, 1, 16);
             // A palette with 16-bit indices falls outside the 1, 2, 4 and 8 bits the widening
             // handles, so it gets the general palette error.
             img.photometric = PHOTOMETRIC_PALETTE;
             writeTiff(in, img);
         },
         "错误: 不支持调色板 (Palette) 图像，请先转换为 RGB\n"},
        {"tiled 1-bit gray",
         [&] {
             TIFF* tif = TIFFOpen(in.c_str(), "w");
             setCommon(tif, 16, 16, {});
             TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
             TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
             TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
             // A 16x16 tile at 1 bit takes 2 bytes per row, 32 in all, filled with a fixed
             // pattern.
             std::vector<uint8_t> tile(32, 0x5A);
             TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0);
             TIFFClose(tif);
         },
         "错误: 不支持分块存储的 1 位图像，请先转换为条带存储或 8 位\n"},
        {"4-bit RGB",
         [&] {
             TIFF* tif = TIFFOpen(in.c_str(), "w");
             setCommon(tif, 4, 2, {});
             TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 4);
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
             // 4 pixels of 3 samples at 4 bits each are 48 bits, 6 bytes per row.
             std::vector<uint8_t> row(6, 0x12);
             for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
             TIFFClose(tif);
         },
         "错误: 不支持的位深度: 4 位 (1、2、4 位只支持单通道的灰度或调色板图像)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        const RunResult r = run({"-i", in, "-o", out});
        // Each layout must fail with status 1 and print its own message, not a generic read error.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(containsInOrder(r.err, {c.error})) << r.err;
    }
}

}  // namespace

// MinIsWhite stores 0 as white whatever profile reads it: a gray profile
// given with -s or embedded reads the samples as --default-gray does.
TEST(WidenedInputs, MinIsWhiteIsWhiteUnderEveryGrayProfile) {
    Workspace ws;
    const std::vector<uint8_t> gray = readFile(ws.gray);
    for (const uint16_t bits : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE(bits);
        // full is the largest stored value, 1 at 1 bit and 65535 at 16 bits.
        const uint32_t w = 16, h = 6, full = (1u << bits) - 1;
        auto write = [&](const std::string& path, const std::vector<uint8_t>& icc) {
            TIFF* tif = TIFFOpen(path.c_str(), "w");
            ASSERT_NE(tif, nullptr);
            setCommon(tif, w, h, icc);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
            // Left half stored 0 (white), right half the largest value (black).
            std::vector<uint8_t> row((w * bits + 7) / 8);
            for (uint32_t x = w / 2; x < w; ++x) {
                for (uint32_t b = 0; b < bits; ++b) {
                    const uint32_t bit = x * bits + b;
                    // Sets every bit of each right-half pixel, so it holds full; at 4 bits, x = 8
                    // covers bits 32 to 35, the high half of byte 4.
                    row[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
                }
            }
            for (uint32_t y = 0; y < h; ++y) ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
            TIFFClose(tif);
        };
        write(ws.path("plain.tif"), {});
        write(ws.path("embedded.tif"), gray);
        // The same samples read three ways, with the profile given as the default, given with -s
        // and embedded, must give identical previews.
        const std::vector<std::vector<std::string>> runs = {
            {"-i", ws.path("plain.tif"), "--default-gray", ws.gray},
            {"-i", ws.path("plain.tif"), "-s", ws.gray},
            {"-i", ws.path("embedded.tif")},
        };
        std::vector<Image> previews;
        for (std::vector<std::string> args : runs) {
            args.insert(args.end(), {"-o", ws.path("out.tif"), "--size", "16"});
            const RunResult r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            previews.push_back(readTiff(ws.path("out.tif")));
        }
        // Input of 16 bits previews at 16 bits and the others at 8.
        const uint32_t white = bits == 16 ? 65535 : 255;
        // The 3% margins allow for the profile conversion: at 8 bits, white must be at least 247
        // and black at most 7.
        EXPECT_GE(previews[0].at(0, 0, 0), white * 97 / 100) << "stored 0 is white";
        EXPECT_LE(previews[0].at(w - 1, 0, 0), white * 3 / 100) << "stored " << full << " is black";
        for (size_t i = 1; i < previews.size(); ++i) {
            EXPECT_EQ(previews[i].data, previews[0].data) << runs[i][2];
        }
    }
}
