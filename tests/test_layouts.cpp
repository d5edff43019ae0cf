#include <gtest/gtest.h>
#include <tiffio.h>

#include "fixtures.h"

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

// Every layout gives, sample for sample, the preview of the same pixels
// stored contiguous, in strips, uncompressed.
TEST(Layouts, EveryLayoutGivesThePreviewOfThePlainFile) {
    Workspace ws;
    struct Case {
        const char* name;
        uint32_t w, h;
        uint16_t samples, bits;
        TiffOptions options;
        std::vector<std::string> args = {};
    };
    const Case cases[] = {
        {"tiled", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.tileSize = 64; })},
        {"tiles larger than the image", 40, 20, 6, 8, tiffOptions([](TiffOptions& o) { o.tileSize = 256; })},
        {"tiled, 16 bit, downscaled", 1500, 1100, 3, 16, tiffOptions([](TiffOptions& o) { o.tileSize = 256; })},
        {"separate planes", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.separatePlanes = true; o.rowsPerStrip = 7; })},
        {"separate planes, deflate, one strip each", 1300, 900, 6, 16, tiffOptions([](TiffOptions& o) {
             o.separatePlanes = true;
             o.compression = COMPRESSION_ADOBE_DEFLATE;
             o.rowsPerStrip = 900;
         })},
        {"separate planes, tiled", 150, 97, 5, 8, tiffOptions([](TiffOptions& o) { o.separatePlanes = true; o.tileSize = 32; })},
        {"LZW with predictor", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.compression = COMPRESSION_LZW; o.predictor = 2; })},
        {"deflate with predictor, 16 bit", 150, 97, 3, 16, tiffOptions([](TiffOptions& o) {
             o.compression = COMPRESSION_ADOBE_DEFLATE;
             o.predictor = 2;
             o.rowsPerStrip = 5;
         })},
        // Downscaling skips rows inside compressed strips, which libtiff cannot seek to.
        {"deflate, 64 rows per strip, downscaled", 2400, 1700, 6, 8, tiffOptions([](TiffOptions& o) {
             o.compression = COMPRESSION_ADOBE_DEFLATE;
             o.rowsPerStrip = 64;
         })},
        {"LZW planes, 50 rows per strip, downscaled", 1900, 2300, 5, 16, tiffOptions([](TiffOptions& o) {
             o.compression = COMPRESSION_LZW;
             o.separatePlanes = true;
             o.rowsPerStrip = 50;
         })},
        {"ZSTD", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.compression = COMPRESSION_ZSTD; })},
        {"LZMA", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.compression = COMPRESSION_LZMA; })},
        {"BigTIFF", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.bigTiff = true; })},
        {"multi-page: the first page", 150, 97, 6, 8, tiffOptions([](TiffOptions& o) { o.extraPages = 2; })},
        // The area resampler reads whole rows: a band of 1024 rows this wide
        // is over the reader's 16 MiB and is loaded in parts.
        {"tiles taller than a band holds, area", 3000, 1100, 3, 16, tiffOptions([](TiffOptions& o) { o.tileSize = 1024; }),
         {"--resample", "area"}},
        {"one deflate strip per plane, taller than a band holds, area", 3000, 1100, 3, 16,
         tiffOptions([](TiffOptions& o) {
             o.separatePlanes = true;
             o.compression = COMPRESSION_ADOBE_DEFLATE;
             o.rowsPerStrip = 1100;
         }),
         {"--resample", "area"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
