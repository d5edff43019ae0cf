#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "fixtures.h"
#include "imaging/row_reader.h"

using namespace fixtures;

namespace {

std::vector<uint8_t> preview(const Workspace& ws, const std::string& in, const std::vector<std::string>& extra) {
    const std::string out = ws.path("out.tif");
    std::vector<std::string> args = {"-i", in, "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("读取第"), std::string::npos) << r.err;
    return r.status == 0 ? readTiff(out).data : std::vector<uint8_t>{};
}

// The layouts, each its own test so they run side by side.
struct LayoutCase {
    const char* id;  // the test's name
    const char* name;
    uint32_t w, h;
    uint16_t samples, bits;
    TiffOptions options;
    std::vector<std::string> args = {};
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const LayoutCase kLayoutCases[] = {
    {"Tiled", "tiled", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.tileSize = 64; })},
    {"TilesLargerThanTheImage", "tiles larger than the image", 40, 20, 6, 8,
     tiffOptions([](TiffOptions& o) { o.tileSize = 256; })},
    {"Tiled16BitDownscaled", "tiled, 16 bit, downscaled", 1500, 1100, 3, 16,
     tiffOptions([](TiffOptions& o) { o.tileSize = 256; })},
    {"SeparatePlanes", "separate planes", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) {
         o.separatePlanes = true;
         o.rowsPerStrip = 7;
     })},
    {"SeparatePlanesDeflateOneStripEach", "separate planes, deflate, one strip each", 1300, 900, 6, 16,
     tiffOptions([](TiffOptions& o) {
         o.separatePlanes = true;
         o.compression = COMPRESSION_ADOBE_DEFLATE;
         o.rowsPerStrip = 900;
     })},
    {"SeparatePlanesTiled", "separate planes, tiled", 150, 97, 5, 8, tiffOptions([](TiffOptions& o) {
         o.separatePlanes = true;
         o.tileSize = 32;
     })},
    {"LzwWithPredictor", "LZW with predictor", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) {
         o.compression = COMPRESSION_LZW;
         o.predictor = 2;
     })},
    {"DeflateWithPredictor16Bit", "deflate with predictor, 16 bit", 150, 97, 3, 16, tiffOptions([](TiffOptions& o) {
         o.compression = COMPRESSION_ADOBE_DEFLATE;
         o.predictor = 2;
         o.rowsPerStrip = 5;
     })},
    // Downscaling skips rows inside compressed strips, which libtiff cannot seek to.
    {"Deflate64RowsPerStripDownscaled", "deflate, 64 rows per strip, downscaled", 2400, 1700, 6, 8,
     tiffOptions([](TiffOptions& o) {
         o.compression = COMPRESSION_ADOBE_DEFLATE;
         o.rowsPerStrip = 64;
     })},
    {"LzwPlanes50RowsPerStripDownscaled", "LZW planes, 50 rows per strip, downscaled", 1900, 2300, 5, 16,
     tiffOptions([](TiffOptions& o) {
         o.compression = COMPRESSION_LZW;
         o.separatePlanes = true;
         o.rowsPerStrip = 50;
     })},
    {"Zstd", "ZSTD", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.compression = COMPRESSION_ZSTD; })},
    {"Lzma", "LZMA", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.compression = COMPRESSION_LZMA; })},
    {"BigTiff", "BigTIFF", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.bigTiff = true; })},
    {"MultiPageFirstPage", "multi-page: the first page", 150, 97, 6, 8,
     tiffOptions([](TiffOptions& o) { o.extraPages = 2; })},
    // The area resampler reads whole rows: a band of 1024 rows this wide
    // is over the reader's 16 MiB and is loaded in parts.
    {"TilesTallerThanABandArea",
     "tiles taller than a band holds, area",
     3000,
     1100,
     3,
     16,
     tiffOptions([](TiffOptions& o) { o.tileSize = 1024; }),
     {"--resample", "area"}},
    {"DeflateStripPerPlaneTallerThanABandArea",
     "one deflate strip per plane, taller than a band holds, area",
     3000,
     1100,
     3,
     16,
     tiffOptions([](TiffOptions& o) {
         o.separatePlanes = true;
         o.compression = COMPRESSION_ADOBE_DEFLATE;
         o.rowsPerStrip = 1100;
     }),
     {"--resample", "area"}},
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

}  // namespace

// Every layout gives, sample for sample, the preview of the same pixels
// stored contiguous, in strips, uncompressed.
TEST_P(LayoutTable, EveryLayoutGivesThePreviewOfThePlainFile) {
    const LayoutCase& c = GetParam();
    Workspace ws;
    Image img = noiseImage(c.w, c.h, c.samples, c.bits, c.w * 7 + c.samples);
    if (c.samples == 5) img.photometric = PHOTOMETRIC_RGB;  // RGB and two extra channels
    const std::string plain = ws.path("plain.tif"), layout = ws.path("layout.tif");
    writeTiff(plain, img);
    writeTiff(layout, img, c.options);
    std::vector<std::string> extra =
        c.samples >= 4 && c.samples != 5 ? std::vector<std::string>{"-s", ws.cmyk} : std::vector<std::string>{};
    extra.insert(extra.end(), c.args.begin(), c.args.end());
    const std::vector<uint8_t> expected = preview(ws, plain, extra);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(preview(ws, layout, extra) == expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTable, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.id); });

namespace {

// Overwrites the start of one tile's compressed data: that tile fails to decode.
void damageTile(const std::string& path, uint32_t x, uint32_t y, uint16_t plane = 0) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint64_t* offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_TILEOFFSETS, &offsets));
    const uint64_t offset = offsets[TIFFComputeTile(tif, x, y, 0, plane)];
    TIFFClose(tif);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write("\xff\xff\xff\xff", 4);
}

// A damaged tile loses its own pixels only: its rows are still reported as
// failed, but the other tiles of those rows come through.
TEST(Layouts, DamagedTileLosesOnlyItsPixels) {
    Workspace ws;
    struct Case {
        const char* name;
        bool planes;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"bilinear", false, {}},
        {"area", false, {"--resample", "area"}},
        {"separate planes, one plane's tile", true, {}},
    };
    const Image img = noiseImage(300, 200, 3, 8, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TiffOptions options = tiffOptions([&](TiffOptions& o) {
            o.tileSize = 64;
            o.compression = COMPRESSION_ADOBE_DEFLATE;
            o.separatePlanes = c.planes;
        });
        const std::string good = ws.path("good.tif"), bad = ws.path("bad.tif");
        writeTiff(good, img, options);
        writeTiff(bad, img, options);
        damageTile(bad, 128, 64, c.planes ? 1 : 0);  // columns 128-191, rows 64-127
        std::vector<std::string> args = {"--size", "300"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::vector<uint8_t> expected = preview(ws, good, args);
        std::vector<std::string> all = {"-i", bad, "-o", ws.path("bad-out.tif")};
        all.insert(all.end(), args.begin(), args.end());
        const RunResult r = run(all);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(
            containsInOrder(r.err, {"读取第 64 行失败\n", "读取第 127 行失败\n", "警告: 64 行读取失败，预览不完整\n"}))
            << r.err;
        const Image out = readTiff(ws.path("bad-out.tif"));
        ASSERT_EQ(out.data.size(), expected.size());
        // The preview is the input's size; pixels next to the tile's edge
        // may blend across it and are left out.
        size_t wrong = 0;
        for (uint32_t y = 0; y < out.height; ++y) {
            for (uint32_t x = 0; x < out.width; ++x) {
                const bool inside = x >= 130 && x < 190 && y >= 66 && y < 126;
                const bool outside = x < 126 || x >= 194 || y < 62 || y >= 130;
                for (uint16_t s = 0; s < out.samples; ++s) {
                    const size_t i = out.index(x, y, s);
                    wrong += (inside && out.data[i] != 0) || (outside && out.data[i] != expected[i]);
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// Area resampling of a tiled file whose tile row is wider than the reader
// holds at once decodes every tile once and gives the strip file's preview.
TEST(Layouts, AreaOnWideTilesDecodesEachTileOnce) {
    Workspace ws;
    Image img = makeImage(24000, 300, 3, 8);
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            for (uint16_t s = 0; s < 3; ++s)
                img.data[img.index(x, y, s)] = static_cast<uint8_t>((x * 7 + y * 13 + s * 50) % 251);
        }
    }
    const std::string strips = ws.path("strips.tif"), tiles = ws.path("tiles.tif");
    writeTiff(strips, img);
    writeTiff(tiles, img, tiffOptions([](TiffOptions& o) {
                  o.tileSize = 256;
                  o.compression = COMPRESSION_ADOBE_DEFLATE;
              }));
    // One reader (-j 1): bands on other threads would each decode the tile
    // row they share.
    const std::vector<std::string> args = {"--resample", "area", "--size", "600", "-j", "1"};
    const std::vector<uint8_t> expected = preview(ws, strips, args);
    ASSERT_FALSE(expected.empty());
    const uint64_t before = tiffproof::RowReader::tilesDecoded();
    EXPECT_TRUE(preview(ws, tiles, args) == expected);
    EXPECT_EQ(tiffproof::RowReader::tilesDecoded() - before, 94u * 2u);  // 24000 / 256 across, 2 down
}

// JPEG-compressed YCbCr reaches the chain as RGB: the preview is that of the
// decoded RGB pixels.
TEST(Layouts, JpegYCbCrIsReadAsRgb) {
    Workspace ws;
    Image img = makeImage(160, 96, 3, 8);
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            img.set(x, y, 0, x * 255 / img.width);
            img.set(x, y, 1, y * 255 / img.height);
            img.set(x, y, 2, (x / 16 + y / 16) % 2 ? 200 : 40);
        }
    }
    const std::string jpeg = ws.path("jpeg.tif"), decoded = ws.path("decoded.tif");
    TiffOptions options;
    options.jpegYCbCr = true;
    writeTiff(jpeg, img, options);
    Image rgb = readTiff(jpeg);
    rgb.photometric = 0;
    writeTiff(decoded, rgb);
    const std::vector<uint8_t> expected = preview(ws, decoded, {});
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(preview(ws, jpeg, {}) == expected);
    // And the decoded pixels are close to what was stored, not YCbCr read as RGB.
    EXPECT_NEAR(static_cast<int>(rgb.at(100, 10, 0)), static_cast<int>(img.at(100, 10, 0)), 12);
    EXPECT_NEAR(static_cast<int>(rgb.at(100, 10, 1)), static_cast<int>(img.at(100, 10, 1)), 12);
}

}  // namespace

namespace {

// Overwrites four bytes halfway into one strip's compressed data.
void damageStripMiddle(const std::string& path, uint32_t strip) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const uint64_t offset = TIFFGetStrileOffset(tif, strip) + TIFFGetStrileByteCount(tif, strip) / 2;
    TIFFClose(tif);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write("\xff\xff\xff\xff", 4);
}

// Each row as plain libtiff gives it reading every strip of every plane
// from its start, a scanline at a time; nothing after a failure in a strip.
struct ScanlineRows {
    std::vector<uint8_t> data;  // interleaved, as the reader delivers
    std::vector<char> ok;
};
ScanlineRows readByScanlines(const std::string& path, const Image& img, uint32_t rowsPerStrip, bool planes) {
    ScanlineRows r;
    const size_t rowBytes = static_cast<size_t>(img.width) * img.samples;
    r.data.assign(rowBytes * img.height, 0);
    r.ok.assign(img.height, 1);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tif)));
    for (uint16_t p = 0; p < (planes ? img.samples : 1); ++p) {
        for (uint32_t y0 = 0; y0 < img.height; y0 += rowsPerStrip) {
            bool failed = false;
            for (uint32_t y = y0; y < std::min(img.height, y0 + rowsPerStrip); ++y) {
                failed = failed || TIFFReadScanline(tif, line.data(), y, p) < 0;
                if (failed) {
                    r.ok[y] = 0;
                    continue;
                }
                for (uint32_t x = 0; x < img.width; ++x) {
                    for (uint16_t s = 0; s < (planes ? 1 : img.samples); ++s) {
                        r.data[y * rowBytes + x * img.samples + (planes ? p : s)] =
                            line[planes ? x : x * img.samples + s];
                    }
                }
            }
        }
    }
    TIFFClose(tif);
    return r;
}

}  // namespace

// A damaged strip of many rows still gives the rows before the damage (the
// reader decodes strips whole where it can), whatever rows and columns are
// read, for strips and separate planes.
TEST(Layouts, DamagedStripStillGivesTheRowsBeforeTheDamage) {
    Workspace ws;
    const uint32_t rowsPerStrip = 16;
    Image img = makeImage(120, 64, 3, 8);
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            for (uint16_t s = 0; s < img.samples; ++s) img.set(x, y, s, ((x * x + y * 7 + s * 50) >> 2) & 0xff);
        }
    }
    const std::vector<uint32_t> someColumns = {0, 5, 17, 60, 119}, someRows = {1, 3, 17, 20, 22, 29, 40, 63};
    TIFFErrorHandler was = TIFFSetErrorHandler(nullptr);
    for (const bool planes : {false, true}) {
        SCOPED_TRACE(planes ? "separate planes" : "contiguous");
        const std::string in = ws.path("in.tif");
        writeTiff(in, img, tiffOptions([&](TiffOptions& o) {
                      o.compression = COMPRESSION_ADOBE_DEFLATE;
                      o.rowsPerStrip = rowsPerStrip;
                      o.separatePlanes = planes;
                  }));
        damageStripMiddle(in, planes ? 4 + 1 : 1);  // rows 16-31, of the second plane when planes
        const ScanlineRows expected = readByScanlines(in, img, rowsPerStrip, planes);
        const auto failed = std::count(expected.ok.begin() + 16, expected.ok.begin() + 32, 0);
        ASSERT_GT(failed, 0);
        ASSERT_LT(failed, 16);  // the damage is not at the strip's start
        for (const bool subset : {false, true}) {
            SCOPED_TRACE(subset ? "some rows and columns" : "every row and column");
            TIFF* tif = TIFFOpen(in.c_str(), "r");
            const auto reader =
                tiffproof::RowReader::open(tif, img.width, img.height, img.samples, 8, subset ? &someColumns : nullptr,
                                           subset ? &someRows : nullptr);
            std::vector<uint8_t> row(reader->outputBytes());
            std::vector<uint32_t> rows(img.height);
            for (uint32_t y = 0; y < img.height; ++y) rows[y] = y;
            for (uint32_t y : subset ? someRows : rows) {
                SCOPED_TRACE(y);
                ASSERT_EQ(reader->readRow(y, row.data()), expected.ok[y] != 0);
                EXPECT_TRUE(reader->lost().empty());
                if (!expected.ok[y]) continue;
                for (uint32_t j = 0; j < (subset ? someColumns.size() : img.width); ++j) {
                    const uint32_t x = subset ? someColumns[j] : j;
                    for (uint16_t s = 0; s < img.samples; ++s) {
                        EXPECT_EQ(row[j * img.samples + s], expected.data[(y * img.width + x) * img.samples + s]);
                    }
                }
            }
            TIFFClose(tif);
        }
    }
    TIFFSetErrorHandler(was);
}

// Sets one entry of a little-endian classic TIFF's StripOffsets.
void setStripOffset(const std::string& path, uint32_t strip, uint32_t offset) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    auto read32 = [&](std::streamoff at) {
        uint32_t v = 0;
        f.seekg(at);
        f.read(reinterpret_cast<char*>(&v), 4);
        return v;
    };
    const uint32_t ifd = read32(4);
    uint16_t entries = 0;
    f.seekg(ifd);
    f.read(reinterpret_cast<char*>(&entries), 2);
    for (uint16_t e = 0; e < entries; ++e) {
        const std::streamoff at = ifd + 2 + 12 * e;
        uint16_t tag = 0;
        f.seekg(at);
        f.read(reinterpret_cast<char*>(&tag), 2);
        if (tag != TIFFTAG_STRIPOFFSETS) continue;
        f.seekp(read32(at + 8) + 4 * strip);
        f.write(reinterpret_cast<const char*>(&offset), 4);
        return;
    }
    FAIL() << "no StripOffsets in " << path;
}

// A row read again after another strip failed to read gives its pixels:
// libtiff clears the data of the strip it read last when reading another
// fails, and would still take it for that strip's (zeros, read as fine).
TEST(Layouts, ARowReadAgainAfterAnotherStripFailedGivesItsPixels) {
    Workspace ws;
    const Image img = noiseImage(40, 60, 4, 8, 17);
    const std::string in = ws.path("in.tif");
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"uncompressed, cut short after row 14", [&] { writeFile(in, directoryFirstTiff(img, 15)); }},
        {"deflate, strip 15 past the end of the file",
         [&] {
             writeTiff(in, img, tiffOptions([](TiffOptions& o) {
                           o.compression = COMPRESSION_ADOBE_DEFLATE;
                           o.rowsPerStrip = 1;
                       }));
             setStripOffset(in, 15, 1u << 30);
         }},
    };
    TIFFErrorHandler was = TIFFSetErrorHandler(nullptr);
    const size_t rowBytes = static_cast<size_t>(img.width) * img.samples;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        tiffproof::TiffPtr tif(TIFFOpen(in.c_str(), "rm"));
        ASSERT_NE(tif, nullptr);
        const auto reader = tiffproof::RowReader::open(tif.get(), img.width, img.height, img.samples, 8);
        std::vector<uint8_t> row(reader->outputBytes());
        for (uint32_t y : {14u, 15u, 14u, 13u, 15u, 14u}) {
            SCOPED_TRACE(y);
            ASSERT_EQ(reader->readRow(y, row.data()), y != 15);
            if (y != 15) {
                EXPECT_EQ(0, std::memcmp(row.data(), &img.data[y * rowBytes], rowBytes));
            }
        }
    }
    TIFFSetErrorHandler(was);
}

// Each layout's reader delivers the stored pixels, whether it reads every
// row and column, scattered ones it was told of (across strip and tile
// edges, the band's last row and the next band's first), or rows asked for
// out of order without being told.
TEST(Layouts, EveryReaderDeliversTheStoredPixels) {
    Workspace ws;
    struct Case {
        const char* name;
        uint16_t samples, bits;
        TiffOptions options;
    };
    const Case cases[] = {
        {"plain strips", 3, 8, TiffOptions{}},
        {"deflate strips", 3, 8, tiffOptions([](TiffOptions& o) {
             o.compression = COMPRESSION_ADOBE_DEFLATE;
             o.rowsPerStrip = 16;
         })},
        {"LZW strips, 16 bit", 3, 16, tiffOptions([](TiffOptions& o) {
             o.compression = COMPRESSION_LZW;
             o.rowsPerStrip = 16;
         })},
        {"separate planes", 4, 8, tiffOptions([](TiffOptions& o) {
             o.separatePlanes = true;
             o.rowsPerStrip = 16;
         })},
        {"separate planes, LZW, 16 bit", 4, 16, tiffOptions([](TiffOptions& o) {
             o.separatePlanes = true;
             o.compression = COMPRESSION_LZW;
             o.rowsPerStrip = 16;
         })},
        {"tiles", 3, 8, tiffOptions([](TiffOptions& o) { o.tileSize = 16; })},
        {"tiles, separate planes, deflate", 4, 16, tiffOptions([](TiffOptions& o) {
             o.tileSize = 16;
             o.separatePlanes = true;
             o.compression = COMPRESSION_ADOBE_DEFLATE;
         })},
    };
    // 16-pixel tiles and strips: the columns skip the third tile column.
    const std::vector<uint32_t> someColumns = {0, 1, 15, 16, 17, 63, 64, 69};
    const std::vector<uint32_t> someRows = {0, 3, 15, 16, 31, 32, 40, 44},
                                outOfOrder = {5, 6, 2, 40, 39, 0, 44, 17, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = noiseImage(70, 45, c.samples, c.bits, c.samples * 11 + c.bits);
        const std::string in = ws.path("layout.tif");
        writeTiff(in, img, c.options);
        const size_t pixelBytes = static_cast<size_t>(img.samples) * (img.bits / 8);
        std::vector<uint32_t> every(img.height);
        for (uint32_t y = 0; y < img.height; ++y) every[y] = y;
        struct Reading {
            const char* name;
            const std::vector<uint32_t>* columns;  // told to the reader; nullptr: all
            const std::vector<uint32_t>* rows;     // asked for in this order
            bool tellRows;
        };
        const Reading readings[] = {{"every row and column", nullptr, &every, false},
                                    {"scattered rows and columns", &someColumns, &someRows, true},
                                    {"rows out of order", &someColumns, &outOfOrder, false}};
        for (const Reading& r : readings) {
            SCOPED_TRACE(r.name);
            tiffproof::TiffPtr tif(TIFFOpen(in.c_str(), "r"));
            const auto reader = tiffproof::RowReader::open(tif.get(), img.width, img.height, img.samples, img.bits,
                                                           r.columns, r.tellRows ? r.rows : nullptr);
            std::vector<uint8_t> row(reader->outputBytes());
            for (uint32_t y : *r.rows) {
                SCOPED_TRACE(y);
                ASSERT_TRUE(reader->readRow(y, row.data()));
                const size_t count = r.columns ? r.columns->size() : img.width;
                for (size_t j = 0; j < count; ++j) {
                    const size_t x = r.columns ? (*r.columns)[j] : j;
                    ASSERT_EQ(
                        0, std::memcmp(&row[j * pixelBytes], &img.data[(y * img.width + x) * pixelBytes], pixelBytes))
                        << "column " << x;
                }
            }
        }
    }
}
