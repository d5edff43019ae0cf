/*
 * Tests of the area resample and of the preview size. Each test writes a TIFF, runs the converter
 * on it, reads the preview back and compares it with an expectation computed here.
 * plainAreaPreview is the reference for the area preview. For every output pixel it sums the
 * source pixels its box covers, weighted by exact integer overlap. It then sends all averaged
 * colours through one Little CMS transform and mixes full-black shares back in. The cases cover
 * exact equality across depths, extra channels and K100, fine patterns, full scale, row counts,
 * and the longer side following --size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "convert/run/preview_pass.h"
#include "fixtures.h"
#include "imaging/interpolation.h"

using namespace fixtures;

namespace {

// Every pixel of an RGB image through built-in sRGB to built-in sRGB, as the
// default chain does it.
Image throughSrgb(const Image& img) {
    tiffproof::ProfilePtr srgb(cmsCreate_sRGBProfile());
    // Sample bytes per channel from the depth: 8 bits gives 1, 16 gives 2, so pixel p starts at
    // byte p * 3 * bytes.
    const uint32_t bytes = img.bits / 8;
    tiffproof::TransformPtr t(cmsCreateTransform(srgb.get(), CHANNELS_SH(3) | BYTES_SH(bytes), srgb.get(),
                                                 CHANNELS_SH(3) | BYTES_SH(bytes), 1, cmsFLAGS_BLACKPOINTCOMPENSATION));
    Image out = img;
    // The product is taken in size_t so a large width times height cannot wrap in 32 bits.
    for (size_t p = 0; p < static_cast<size_t>(img.width) * img.height; ++p) {
        cmsDoTransform(t.get(), &img.data[p * 3 * bytes], &out.data[p * 3 * bytes], 1);
    }
    return out;
}

}  // namespace

namespace {

using tiffproof::ProfilePtr;
using tiffproof::TransformPtr;

// An empty path gives the built-in sRGB profile; any other path is opened for reading.
ProfilePtr openOrSrgb(const std::string& path) {
    return ProfilePtr(path.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(path.c_str(), "r"));
}

// The chain of a run from src to dst (empty: built-in sRGB), intent 1 with
// black point compensation, as Little CMS gives it.
TransformPtr plainChain(const std::string& src, const std::string& dst, uint16_t bits, uint32_t* s, uint32_t* n) {
    // Channel counts of the two colour spaces are written back through s and n, for example 4 for
    // a CMYK source and 3 for sRGB. The transform packs that many channels at bits / 8 bytes each.
    ProfilePtr in = openOrSrgb(src), out = openOrSrgb(dst);
    *s = cmsChannelsOf(cmsGetColorSpace(in.get()));
    *n = cmsChannelsOf(cmsGetColorSpace(out.get()));
    const uint32_t bytes = bits / 8;
    return TransformPtr(cmsCreateTransform(in.get(), CHANNELS_SH(*s) | BYTES_SH(bytes), out.get(),
                                           CHANNELS_SH(*n) | BYTES_SH(bytes), 1, cmsFLAGS_BLACKPOINTCOMPENSATION));
}

// Length source pixel i shares with destination pixel d's box
// [d * src / dst, (d + 1) * src / dst), in units of 1 / dst source pixels.
uint64_t shared(uint64_t i, uint64_t d, uint64_t src, uint64_t dst) {
    // Both ends are scaled by src * dst so the overlap stays an integer. Example with src 5, dst
    // 2, box d = 0 ([0, 5) in these units): pixel i = 2 spans [4, 6), lo 4, hi 5, share 1, which
    // is half of that source pixel.
    const uint64_t lo = std::max(i * dst, d * src), hi = std::min((i + 1) * dst, (d + 1) * src);
    return hi > lo ? hi - lo : 0;
}

// The area preview computed pixel by pixel: every source pixel under the
// box counts with the area it shares; samples from the fifth on inverted;
// full-black pixels (when black >= 0) left out of the colour and mixed back
// as pure black by their share.
Image plainAreaPreview(const Image& img, uint32_t ow, uint32_t oh, const std::string& src, const std::string& dst,
                       int black) {
    uint32_t s = 0, n = 0;
    TransformPtr chain = plainChain(src, dst, img.bits, &s, &n);
    // Samples past the s colour channels are extras. They are averaged and copied after the n
    // output channels but never transformed.
    const uint32_t full = img.bits == 8 ? 255 : 65535, bytes = img.bits / 8;
    const uint32_t extras = img.samples - s;
    // The weight every box sums to: the x shares of one box add up to W and the y shares to H, so
    // wx * wy totals W * H.
    const double total = static_cast<double>(img.width) * img.height;
    Image colourIn = makeImage(ow, oh, static_cast<uint16_t>(s), img.bits);
    Image out = makeImage(ow, oh, static_cast<uint16_t>(n + extras), img.bits);
    std::vector<double> blackWeight(static_cast<size_t>(ow) * oh), colourWeight(blackWeight.size());
    std::vector<double> sums(img.samples);
    for (uint32_t Y = 0; Y < oh; ++Y) {
        for (uint32_t X = 0; X < ow; ++X) {
            std::fill(sums.begin(), sums.end(), 0.0);
            double blackSum = 0;
            // The source pixels the box reaches: from floor(Y * H / h) to
            // ceil((Y + 1) * H / h) - 1.
            const uint64_t H = img.height, W = img.width;
            // Y * H is computed in 64 bits because H is uint64_t. Example with H 143, oh 56, Y 0:
            // rows 0 to 2 with shares 56, 56 and 31, summing to 143.
            for (uint32_t y = static_cast<uint32_t>(Y * H / oh); y <= ((Y + 1) * H - 1) / oh; ++y) {
                const uint64_t wy = shared(y, Y, img.height, oh);
                for (uint32_t x = static_cast<uint32_t>(X * W / ow); x <= ((X + 1) * W - 1) / ow; ++x) {
                    const uint64_t wx = shared(x, X, img.width, ow);
                    const double w = static_cast<double>(wx * wy);
                    // A pixel counts as full black only when black handling is on and sample 3
                    // holds the maximum value.
                    const bool fullBlack = black >= 0 && img.at(x, y, 3) == full;
                    if (fullBlack) blackSum += w;
                    // Full-black pixels skip the colour samples but still add their extras. This
                    // is why colour divides by colourSum below and extras by total.
                    for (uint16_t k = fullBlack ? s : 0; k < img.samples; ++k) {
                        const uint32_t v = img.at(x, y, k);
                        sums[k] += w * (k >= 4 ? full - v : v);
                    }
                }
            }
            // colourSum is the weight of pixels that are not full black. For a box half full
            // black, the colour is averaged over the other half only.
            const double colourSum = total - blackSum;
            for (uint16_t k = 0; k < s; ++k) {
                // With no colour weight the input is set to 0. The chain's result for it is then
                // multiplied by a colourWeight of 0 and drops out.
                colourIn.set(X, Y, k, colourSum > 0 ? std::lround(sums[k] / colourSum) : 0);
            }
            for (uint32_t e = 0; e < extras; ++e) {
                // Extras are averaged over the whole box, black pixels included, and land after
                // the n transformed channels.
                out.set(X, Y, static_cast<uint16_t>(n + e), std::lround(sums[s + e] / total));
            }
            blackWeight[static_cast<size_t>(Y) * ow + X] = blackSum;
            colourWeight[static_cast<size_t>(Y) * ow + X] = colourSum;
        }
    }
    std::vector<uint8_t> colourOut(static_cast<size_t>(ow) * oh * n * bytes);
    // colourIn holds the ow * oh averaged colours contiguously with s channels each, so one call
    // transforms them all.
    cmsDoTransform(chain.get(), colourIn.data.data(), colourOut.data(), ow * oh);
    for (uint32_t Y = 0; Y < oh; ++Y) {
        for (uint32_t X = 0; X < ow; ++X) {
            const size_t p = static_cast<size_t>(Y) * ow + X;
            for (uint32_t c = 0; c < n; ++c) {
                uint32_t v;
                // 16-bit samples are read with memcpy in host byte order, as the transform wrote
                // them.
                if (bytes == 1) {
                    v = colourOut[p * n + c];
                } else {
                    uint16_t w;
                    std::memcpy(&w, &colourOut[(p * n + c) * 2], 2);
                    v = w;
                }
                // f x pure black + (1 - f) x the chain's colour, f the full-black share.
                const double pure = static_cast<int>(c) == black ? full : 0;
                // Example, 8 bits: a quarter of the box is full black, c is the black channel so
                // pure is 255, and the chain gives 100. 0.25 * 255 + 0.75 * 100 = 138.75, which
                // rounds to 139.
                v = static_cast<uint32_t>(std::lround((blackWeight[p] * pure + colourWeight[p] * v) / total));
                out.set(X, Y, static_cast<uint16_t>(c), v);
            }
        }
    }
    return out;
}

Image runArea(const Image& img, const Workspace& ws, const std::vector<std::string>& options) {
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    writeTiff(in, img);
    std::vector<std::string> args = {"-i", in, "-o", out, "--resample", "area"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = run(args);
    // EXPECT rather than ASSERT, so a failed run still reads back whatever output exists.
    EXPECT_EQ(r.status, 0) << r.err;
    return readTiff(out);
}

// Takes the image by value and returns the copy with sample 3 set to full at the chosen pixels.
Image withFullBlackPixels(Image img, uint32_t every) {
    const uint32_t full = img.bits == 8 ? 255 : 65535;
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            // Scattered full black, and one solid block whose boxes are all black.
            if ((x * 7 + y * 3) % every == 0 || (x < img.width / 4 && y < img.height / 4)) img.set(x, y, 3, full);
        }
    }
    return img;
}

TEST(AreaResample, EqualsThePlainAverageOfEachFootprint) {
    Workspace ws;
    struct Case {
        const char* name;
        uint32_t w, h;
        uint16_t samples, bits;
        std::string src, dst;
        int black;  // black channel of dst when K100 applies, else -1
        const char* size;
        uint32_t ow, oh;
        // Passed as -k. The one case with "0" also has black -1, so its reference does no
        // full-black mixing.
        std::string k = "1";
    } cases[] = {
        {"cmyk+2 8 bit, down by 2.57, K100 to cmyk", 257, 143, 6, 8, ws.cmyk, ws.cmyk, 3, "100", 100, 56},
        {"cmyk+2 16 bit, down by 2.57, K100 to cmyk", 257, 143, 6, 16, ws.cmyk, ws.cmykLowerK, 3, "100", 100, 56},
        {"cmyk+2 16 bit, enlarged, K100 to cmyk", 23, 17, 6, 16, ws.cmyk, ws.cmyk, 3, "61", 61, 45},
        {"cmyk+2 8 bit, enlarged by a non-integer factor", 23, 17, 6, 8, ws.cmyk, "", -1, "50", 50, 37},
        {"cmyk+2 8 bit, K100 off", 257, 143, 6, 8, ws.cmyk, ws.cmyk, -1, "100", 100, 56, "0"},
        {"cmyk+5 16 bit, down, K100 to cmyk", 257, 143, 9, 16, ws.cmyk, ws.cmyk, 3, "100", 100, 56},
        {"rgb 8 bit, tall, down by 3.3", 97, 330, 3, 8, "", "", -1, "100", 29, 100},
        {"rgba 16 bit, down by 1.5 one way, up the other", 150, 20, 4, 16, "", "", -1, "100", 100, 13},
        // Every box exactly two rows high: no edge rows, only whole ones.
        {"cmyk+2 16 bit, odd width, down by exactly 2, K100 to cmyk", 201, 398, 6, 16, ws.cmyk, ws.cmyk, 3, "199", 101,
         199},
        // 200000 rows of 16-bit samples in one box: whole-row sums beyond 32 bits.
        {"gray 16 bit, 200000 rows into one pixel", 3, 200000, 1, 16, ws.gray, "", -1, "1", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img = noiseImage(c.w, c.h, c.samples, c.bits, c.w * 3 + c.h);
        // Full-black pixels are added only to images with at least four samples and a source
        // profile.
        if (c.samples >= 4 && !c.src.empty()) img = withFullBlackPixels(img, 5);
        if (c.src.empty()) img.photometric = PHOTOMETRIC_RGB;  // RGB and extra channels
        std::vector<std::string> options = {"--size", c.size, "-k", c.k};
        if (!c.src.empty()) options.insert(options.end(), {"-s", c.src});
        if (!c.dst.empty()) options.insert(options.end(), {"-d", c.dst});
        const Image preview = runArea(img, ws, options);
        // Sizes round to nearest. Example: 143 * 100 / 257 = 55.6 gives 56, and 201 * 199 / 398 =
        // 100.5 gives 101.
        ASSERT_EQ(preview.width, c.ow);
        ASSERT_EQ(preview.height, c.oh);
        const Image expected = plainAreaPreview(img, c.ow, c.oh, c.src, c.dst, c.black);
        ASSERT_EQ(preview.samples, expected.samples);
        size_t differing = 0;
        // Bytes are compared one by one after the sample counts have been found equal, so both
        // buffers have the same layout.
        for (size_t i = 0; i < expected.data.size(); ++i) differing += preview.data[i] != expected.data[i];
        EXPECT_EQ(differing, 0u);
    }
}

// Fine patterns average to the tint they stand for: a 1-pixel line pair or
// checkerboard gives, everywhere, what the chain makes of the 50 % tint.
TEST(AreaResample, FinePatternsGiveTheirTint) {
    Workspace ws;
    enum Pattern { Rows, Columns, Checker };
    struct Case {
        const char* name;
        uint16_t samples, bits;
        std::string src;
        uint16_t ink;  // the sample that alternates between 0 and full
        Pattern pattern;
    } cases[] = {
        {"gray line pairs", 1, 8, ws.gray, 0, Rows},
        {"gray 16 bit vertical line pairs", 1, 16, ws.gray, 0, Columns},
        {"rgb checkerboard", 3, 8, "", 0, Checker},
        {"cyan checkerboard", 4, 8, ws.cmyk, 0, Checker},
        {"black 16 bit line pairs, no black channel in sRGB", 4, 16, ws.cmyk, 3, Rows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 400 x 200 at --size 100 gives boxes of exactly 4 x 4 whole source pixels. Each holds 8
        // zeros and 8 full values, so every box averages to exactly half.
        const uint32_t full = c.bits == 8 ? 255 : 65535, w = 400, h = 200;
        Image img = makeImage(w, h, c.samples, c.bits);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // Rows alternate by y, Columns by x, and Checker by x + y, so neighbours in both
                // directions differ.
                const uint32_t phase = c.pattern == Rows ? y : c.pattern == Columns ? x : x + y;
                const uint32_t v = phase % 2 ? full : 0;
                // RGB patterns alternate every sample; ink patterns one.
                for (uint16_t k = 0; k < c.samples; ++k) {
                    // Three-sample images alternate all samples; ink images alternate only the ink
                    // sample and leave the rest at 0.
                    if (c.samples == 3 || k == c.ink) img.set(x, y, k, v);
                }
            }
        }
        std::vector<std::string> options = {"--size", "100"};
        if (!c.src.empty()) options.insert(options.end(), {"-s", c.src});
        const Image preview = runArea(img, ws, options);
        ASSERT_EQ(preview.width, 100u);
        ASSERT_EQ(preview.height, 50u);

        uint32_t s = 0, n = 0;
        TransformPtr chain = plainChain(c.src.empty() ? "" : c.src, "", c.bits, &s, &n);
        const uint32_t half = (full + 1) / 2;  // 127.5 and 32767.5, rounded to nearest
        Image tint = makeImage(1, 1, c.samples, c.bits);
        for (uint16_t k = 0; k < c.samples; ++k) {
            if (c.samples == 3 || k == c.ink) tint.set(0, 0, k, half);
        }
        // Holds only the n output channels, and only those are compared below.
        Image expected = makeImage(1, 1, static_cast<uint16_t>(n), c.bits);
        cmsDoTransform(chain.get(), tint.data.data(), expected.data.data(), 1);
        size_t differing = 0;
        for (uint32_t y = 0; y < preview.height; ++y)
            for (uint32_t x = 0; x < preview.width; ++x)
                for (uint16_t k = 0; k < n; ++k) differing += preview.at(x, y, k) != expected.at(0, 0, k);
        EXPECT_EQ(differing, 0u) << "expected " << expected.at(0, 0, 0) << " everywhere, found " << preview.at(0, 0, 0)
                                 << " at 0,0";
    }
}

// Averaging loses nothing at full scale, however boxes cut the pixels (the
// bilinear preview gives 254 here and there).
TEST(AreaResample, FullScaleStaysFull) {
    Workspace ws;
    for (uint16_t bits : {8, 16}) {
        for (const char* size : {"100", "1000"}) {
            SCOPED_TRACE(std::to_string(bits) + " bit, --size " + size);
            const uint32_t full = bits == 8 ? 255 : 65535;
            // 333 x 211 does not divide evenly at either size, so boxes cut source pixels at both
            // 100 (a reduction) and 1000 (an enlargement).
            Image img = makeImage(333, 211, 4, bits);
            for (uint32_t y = 0; y < img.height; ++y)
                for (uint32_t x = 0; x < img.width; ++x)
                    for (uint16_t k = 0; k < 4; ++k) img.set(x, y, k, full);
            img.photometric = PHOTOMETRIC_RGB;  // RGB and alpha
            const Image preview = runArea(img, ws, {"--size", size});
            size_t notFull = 0;
            for (uint32_t y = 0; y < preview.height; ++y)
                for (uint32_t x = 0; x < preview.width; ++x)
                    for (uint16_t k = 0; k < 4; ++k) notFull += preview.at(x, y, k) != full;
            EXPECT_EQ(notFull, 0u);
        }
    }
}

// Every input row is read exactly once, whatever the boxes share.
TEST(AreaResample, ReadsEveryRowOnce) {
    Workspace ws;
    // Heights from one row to more than the preview size, 1000 among them, so boxes both share
    // rows and span several.
    for (uint32_t h : {1u, 7u, 999u, 1000u, 2501u}) {
        SCOPED_TRACE(h);
        const std::string in = ws.path("in.tif");
        writeTiff(in, noiseImage(3, h, 3, 8, h));
        tiffproof::Settings settings;
        settings.inputPath = in;
        settings.outputPath = ws.path("out.tif");
        settings.resample = tiffproof::Resample::Area;
        CapturedMessages quiet;
        tiffproof::PreviewPass conv(settings);
        conv.convert();
        // Rows and pixels counted by the pass must each equal the input exactly, with no row read
        // twice.
        EXPECT_EQ(conv.convertedRows(), h);
        EXPECT_EQ(conv.convertedPixels(), 3u * h);
    }
}

TEST(PreviewSize, LongerSideFollowsSize) {
    Workspace ws;
    struct Case {
        uint32_t w, h;
        const char* size;
        uint32_t ow, oh;
    } cases[] = {
        {120, 50, "1", 1, 1},         {50, 120, "1", 1, 1},          {120, 50, "256", 256, 107},
        {50, 120, "256", 107, 256},   {120, 50, "4000", 4000, 1667}, {50, 120, "4000", 1667, 4000},
        {120, 50, "1000", 1000, 417},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " --size " + c.size);
        const Image img = noiseImage(c.w, c.h, 3, 8, c.w * 7 + c.h);
        const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
        writeTiff(in, img);
        const RunResult r = run({"-i", in, "-o", out, "--size", c.size});
        ASSERT_EQ(r.status, 0) << r.err;
        // The run must print this size line on standard output.
        const std::string line = "计算输出尺寸: " + std::to_string(c.ow) + "x" + std::to_string(c.oh) + "\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        const Image preview = readTiff(out);
        ASSERT_EQ(preview.width, c.ow);
        ASSERT_EQ(preview.height, c.oh);
        std::vector<uint8_t> expected;
        // A run without --resample must equal converting each pixel through sRGB first and then
        // interpolating bilinearly at 8 bits and 3 channels.
        tiffproof::bilinearInterpolate(throughSrgb(img).data, c.w, c.h, expected, c.ow, c.oh, 3, 8);
        EXPECT_TRUE(preview.data == expected);

        const Image area = runArea(img, ws, {"--size", c.size});
        ASSERT_EQ(area.width, c.ow);
        ASSERT_EQ(area.height, c.oh);
        // The same image through --resample area must match the reference with no profiles and no
        // black handling.
        EXPECT_TRUE(area.data == plainAreaPreview(img, c.ow, c.oh, "", "", -1).data);
    }
}

}  // namespace
