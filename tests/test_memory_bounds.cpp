// Inputs whose declared sizes would take gigabytes if believed: each must
// finish with success or a clear refusal in a child limited to 512 MiB of
// address space. AddressSanitizer and ThreadSanitizer reserve far more
// address space than that, so their builds run the same cases without the
// limit.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <functional>

#include "fixtures.h"

using namespace fixtures;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t kLimit = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr uint64_t kLimit = 0;
#else
constexpr uint64_t kLimit = 512ull << 20;
#endif
#else
constexpr uint64_t kLimit = 512ull << 20;
#endif

// A little-endian classic TIFF of one directory and no pixel data: RGB,
// 8 bits, one tile of the given size covering the image.
std::string oneTileHeader(uint32_t size) {
    return classicTiffHeader({{256, 4, 1, size},
                              {257, 4, 1, size},
                              {258, 3, 1, 8},
                              {259, 3, 1, 1},
                              {262, 3, 1, 2},
                              {277, 3, 1, 3},
                              {322, 4, 1, size},
                              {323, 4, 1, size},
                              {324, 4, 1, 8},
                              {325, 4, 1, 16}});
}

// Writes a TIFF tile by tile or strip by strip without holding the image:
// every tile or strip is the same constant block, so deflate makes it small.
void writeLarge(const std::string& path, uint32_t width, uint32_t height, uint16_t samples, bool planar,
                uint32_t tile) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    if (samples > 3) {
        std::vector<uint16_t> extras(samples - 3, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extras.size()), extras.data());
    }
    if (tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        std::vector<uint8_t> block(static_cast<size_t>(TIFFTileSize64(tif)), 90);
        for (ttile_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
            ASSERT_GE(TIFFWriteEncodedTile(tif, t, block.data(), static_cast<tmsize_t>(block.size())), 0);
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
        std::vector<uint8_t> block(static_cast<size_t>(TIFFStripSize64(tif)), 90);
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            ASSERT_GE(TIFFWriteEncodedStrip(tif, s, block.data(), static_cast<tmsize_t>(block.size())), 0);
        }
    }
    TIFFClose(tif);
}

TEST(MemoryBounds, DeclaredSizesDoNotDecideMemory) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::vector<std::string> options;
        int status;
        std::string err;         // exact standard error
        uint32_t width, height;  // of the preview, when it succeeds
    } cases[] = {
        {"a 32768-px tile in a tiny file",
         [](const std::string& p) { writeFile(p, oneTileHeader(32768) + std::string(16, '\0')); },
         {},
         1,
         "错误: 输入 TIFF 的图块过大: 32768x32768，解码后 3221225472 字节，超出 256 MiB 上限\n",
         0,
         0},
        {"200 000 px wide in 1024-px tiles",
         [](const std::string& p) { writeLarge(p, 200000, 1024, 3, false, 1024); },
         {},
         0,
         "",
         1000,
         5},
        {"100 000 px wide, planar tiles",
         [](const std::string& p) { writeLarge(p, 100000, 512, 3, true, 512); },
         {},
         0,
         "",
         1000,
         5},
        {"67 planes",
         [](const std::string& p) { writeLarge(p, 16, 16, 3 + 64, true, 0); },
         {"--size", "16"},
         0,
         "",
         16,
         16},
        {"8000 planes, refused as they are read",
         [](const std::string& p) { writeLarge(p, 16, 16, 8000, true, 0); },
         {"--size", "16"},
         1,
         "错误: 输入 TIFF 的额外通道过多: 7997 个 (最多 64 个)\n",
         0,
         0},
    };
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(in);
        std::vector<std::string> args = {"-i", in, "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runChild(TIFFPROOF_BINARY, args, 300, kLimit);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.status == 0) {
            TIFF* tif = TIFFOpen(out.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            uint32_t w = 0, h = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
            TIFFClose(tif);
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
        std::remove(out.c_str());
    }
}

// A sample file is read line by line and only the samples the fit can use
// are kept: six million lines that hold a device value alone (no Lab), or
// a Lab out of range, take no memory to speak of. Held as samples they would
// take 192 MB, beyond the 128 MiB of address space the run has here.
TEST(MemoryBounds, SampleLinesTheFitCannotUseAreNotKept) {
    const uint64_t limit = kLimit == 0 ? 0 : 128ull << 20;
    constexpr size_t kLines = 6000000;
    const struct {
        const char* name;
        std::string line;
        std::string warnings;
    } cases[] = {
        {"a device value alone", "1\n", ""},
        {"L* out of range", "0 101 0 0\n",
         "警告：在 @ 中跳过 6000000 行超出合理范围的样本 (L* 0…100，a* 与 b* 在 ±200 内，设备值 0…100%)\n"},
    };
    Workspace ws;
    Image img = makeImage(2, 2, 1, 8);
    img.photometric = PHOTOMETRIC_MINISBLACK;
    writeTiff(ws.path("in.tif"), img);
    const std::string samples = ws.path("samples.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        text.reserve(c.line.size() * kLines);
        for (size_t i = 0; i < kLines; ++i) text += c.line;
        writeFile(samples, text);
        const RunResult r =
            runChild(TIFFPROOF_BINARY, {"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "-t", samples, "-j", "1"},
                     300, limit);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected = c.warnings + "警告：在 @ 中未找到有效样本\n";
        for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, samples);
        EXPECT_EQ(r.err, expected);
    }
}

// Workers each decode whole tiles: with 64 MiB tiles, 16 workers would take
// 1 GiB, so the run uses 8 and says so; the preview is the one-thread one.
TEST(MemoryBounds, HugeTilesLowerTheThreadCount) {
    Workspace ws;
    Image img = noiseImage(64, 64, 1, 8, 3);
    img.photometric = PHOTOMETRIC_MINISBLACK;
    writeTiff(ws.path("in.tif"), img, tiffOptions([](TiffOptions& o) {
                  o.tileSize = 8192;
                  o.compression = COMPRESSION_ADOBE_DEFLATE;
              }));
    std::vector<std::vector<uint8_t>> previews;
    for (const char* threads : {"1", "16"}) {
        SCOPED_TRACE(threads);
        const RunResult r = run({"-i", ws.path("in.tif"), "-o", ws.path("out.tif"), "--size", "8", "-j", threads});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("线程数由 16 降为 8") != std::string::npos, std::string(threads) == "16") << r.err;
        previews.push_back(readFile(ws.path("out.tif")));
    }
    EXPECT_TRUE(previews[0] == previews[1]);
}

}  // namespace
