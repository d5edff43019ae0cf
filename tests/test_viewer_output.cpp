// Previews as viewers show them: --no-extras leaves the extra channels out,
// and a PNG is turned as the input's Orientation says and carries pHYs.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "fixtures.h"

using namespace fixtures;

namespace {

// An 8-bit PNG's pixels as stored, through libpng's simplified reader.
struct PngPixels {
    uint32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> data;
};

PngPixels readPngPixels(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("bad PNG " + path);
    PngPixels p;
    p.width = image.width;
    p.height = image.height;
    p.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
    p.data.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.data.data(), 0, nullptr)) throw std::runtime_error("read " + path);
    return p;
}

// The pHYs chunk's bytes (x, y per unit and the unit), empty when there is none.
std::vector<uint8_t> physChunk(const std::string& path) {
    const std::vector<uint8_t> f = readFile(path);
    for (size_t at = 8; at + 8 <= f.size();) {
        const size_t length = static_cast<size_t>(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
        if (std::memcmp(&f[at + 4], "pHYs", 4) == 0 && at + 8 + length <= f.size()) {
            return std::vector<uint8_t>(f.begin() + static_cast<long>(at) + 8,
                                        f.begin() + static_cast<long>(at + 8 + length));
        }
        at += 12 + length;
    }
    return {};
}

std::vector<uint8_t> physBytes(uint32_t x, uint32_t y, uint8_t unit) {
    return {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 8),
            static_cast<uint8_t>(x),       static_cast<uint8_t>(y >> 24), static_cast<uint8_t>(y >> 16),
            static_cast<uint8_t>(y >> 8),  static_cast<uint8_t>(y),       unit};
}

// The first n samples of every pixel.
std::vector<uint8_t> leading(const std::vector<uint8_t>& data, size_t samples, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < data.size(); i += samples) out.insert(out.end(), data.begin() + i, data.begin() + i + n);
    return out;
}

// Each case writes one input, previews it twice with the same arguments, once plainly and once
// with --no-extras, and compares the two outputs, so any difference between them comes from that
// flag alone.
TEST(NoExtras, WritesTheColourOfTheFullPreviewAlone) {
    Workspace ws;
    struct Case {
        const char* name;
        Image image;
        // The "-s" CMYK profile and the photometric chosen below depend on this: an empty list
        // marks the CMYK cases, which become separated images whose samples beyond four are the
        // spots.
        std::vector<uint16_t> extraKinds;  // ExtraSamples as written; empty: all unspecified (spots)
        std::vector<std::string> options;
        bool png;
        // How many samples the --no-extras output must have: 3 when the preview is sRGB or the
        // input is RGB, 4 when CMYK is kept with "-d".
        uint16_t colourChannels;
    } cases[] = {
        {"CMYK and two spots to sRGB", noiseImage(40, 30, 6, 8, 1), {}, {"-s", ws.cmyk}, false, 3},
        {"CMYK and two spots to CMYK, 16 bits",
         noiseImage(40, 30, 6, 16, 2),
         {},
         {"-s", ws.cmyk, "-d", ws.cmyk},
         false,
         4},
        {"CMYK and a spot shown", noiseImage(40, 30, 5, 8, 3), {}, {"-s", ws.cmyk, "--spot-lab", "50,60,40"}, false, 3},
        {"RGB, associated alpha and a spot", noiseImage(40, 30, 5, 8, 4), {EXTRASAMPLE_ASSOCALPHA, 0}, {}, false, 3},
        {"RGB and plain alpha to PNG", noiseImage(40, 30, 4, 8, 5), {EXTRASAMPLE_UNASSALPHA}, {}, true, 3},
        {"RGB, associated alpha to PNG", noiseImage(40, 30, 4, 8, 6), {EXTRASAMPLE_ASSOCALPHA}, {}, true, 3},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With an empty list, noiseImage's 5 or 6 samples are read as CMYK plus 1 or 2 spots; the
        // others are RGB plus the listed alpha and spot.
        const bool cmyk = c.extraKinds.empty();
        c.image.extraSamples = c.extraKinds;
        c.image.photometric = cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB;
        const std::string in = ws.path("in.tif"), ext = c.png ? ".png" : ".tif";
        const std::string full = ws.path("full" + ext), bare = ws.path("bare" + ext);
        writeTiff(in, c.image);
        std::vector<std::string> args = {"-i", in, "-o", full};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // args[3] is the value after "-o", so the second run writes to the bare file and otherwise
        // repeats the first.
        args[3] = bare;
        args.push_back("--no-extras");
        r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // With --no-extras there is nothing left for the PNG writer to drop, so the message
        // searched for here must not appear.
        EXPECT_EQ(r.err.find("PNG 无法保存专色通道"), std::string::npos) << r.err;
        if (c.png) {
            const PngPixels withExtras = readPngPixels(full), without = readPngPixels(bare);
            EXPECT_EQ(without.channels, c.colourChannels);
            // A PNG can keep only the alpha, so the full output has exactly one channel beyond the
            // colour.
            EXPECT_EQ(withExtras.channels, c.colourChannels + 1u);  // the alpha
            // The bare pixels must equal the full ones with the alpha cut off, which shows that
            // leaving the extras out does not change the colour samples.
            EXPECT_EQ(without.data, leading(withExtras.data, withExtras.channels, c.colourChannels));
            continue;
        }
        const Image withExtras = readTiff(full), without = readTiff(bare);
        EXPECT_EQ(without.samples, c.colourChannels);
        EXPECT_GT(withExtras.samples, c.colourChannels);
        EXPECT_TRUE(without.extraSamples.empty());
        EXPECT_EQ(without.photometric, withExtras.photometric);
        // bits / 8 is 1 or 2; in the 16-bit CMYK case a full pixel spans 6 * 2 = 12 bytes and its
        // colour 4 * 2 = 8.
        const size_t bytes = without.bits / 8;
        EXPECT_EQ(without.data,
                  leading(withExtras.data, withExtras.samples * bytes, static_cast<size_t>(c.colourChannels) * bytes));
        // The log must report the bare channel count at the size the tool chose, 1000x750 for
        // these 40x30 inputs.
        EXPECT_NE(r.out.find("输出 TIFF 初始化: 1000x750, " + std::to_string(c.colourChannels) + " 通道\n"),
                  std::string::npos)
            << r.out;
    }
}

// The preview as shown: the stored pixels flipped and turned by hand.
struct Pixels {
    uint32_t width, height, channels;
    std::vector<uint8_t> data;
    // Returns the first byte of pixel (x, y) in row-major, interleaved data; it does no bounds
    // check, so x < width and y < height are required.
    const uint8_t* at(uint32_t x, uint32_t y) const { return &data[(static_cast<size_t>(y) * width + x) * channels]; }
};

Pixels mirrored(const Pixels& p) {  // left for right
    // The output starts as a full copy, so it has the same size and fields, and every pixel is
    // then overwritten.
    Pixels out = p;
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            std::memcpy(&out.data[(static_cast<size_t>(y) * p.width + x) * p.channels], p.at(p.width - 1 - x, y),
                        p.channels);
        }
    }
    return out;
}

Pixels upsideDown(const Pixels& p) {
    Pixels out = p;
    const size_t row = static_cast<size_t>(p.width) * p.channels;
    // Whole rows are copied at once: row y of the output is row height-1-y of the input.
    for (uint32_t y = 0; y < p.height; ++y) std::memcpy(&out.data[y * row], p.at(0, p.height - 1 - y), row);
    return out;
}

Pixels transposed(const Pixels& p) {  // rows become columns
    // Width and height swap places (7x4 becomes 4x7), and the data is copied only so the buffer
    // has the right size; the loop overwrites every byte.
    Pixels out{p.height, p.width, p.channels, p.data};
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            // Output pixel (x, y) is input pixel (y, x), so the input's rows come out as columns.
            std::memcpy(&out.data[(static_cast<size_t>(y) * out.width + x) * p.channels], p.at(y, x), p.channels);
        }
    }
    return out;
}

TEST(PngOrientation, PixelsAreTurnedAsTheTiffSaysAndPhysFollows) {
    // What a viewer does with each Orientation: TIFF 6.0's "0th row / 0th
    // column" pairs as flips and turns.
    struct Case {
        uint16_t orientation;
        // Maps the stored pixels to what a viewer shows, so the expected PNG can be built without
        // the tool's own code.
        Pixels (*show)(const Pixels&);
    } cases[] = {
        {ORIENTATION_TOPLEFT, [](const Pixels& p) { return p; }},
        {ORIENTATION_TOPRIGHT, [](const Pixels& p) { return mirrored(p); }},
        {ORIENTATION_BOTRIGHT, [](const Pixels& p) { return upsideDown(mirrored(p)); }},
        {ORIENTATION_BOTLEFT, [](const Pixels& p) { return upsideDown(p); }},
        {ORIENTATION_LEFTTOP, [](const Pixels& p) { return transposed(p); }},
        {ORIENTATION_RIGHTTOP, [](const Pixels& p) { return mirrored(transposed(p)); }},  // a quarter turn clockwise
        {ORIENTATION_RIGHTBOT, [](const Pixels& p) { return upsideDown(mirrored(transposed(p))); }},
        {ORIENTATION_LEFTBOT, [](const Pixels& p) { return upsideDown(transposed(p)); }},  // counter-clockwise
    };
    Workspace ws;
    const std::string in = ws.path("in.tif"), tif = ws.path("out.tif"), png = ws.path("out.png");
    const Image image = noiseImage(7, 4, 3, 8, 11);  // no symmetry a wrong turn could hide behind
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        writeTiff(in, image, tiffOptions([&](TiffOptions& o) {
                      o.orientation = c.orientation;
                      o.xResolution = 300;
                      o.yResolution = 150;
                  }));
        // At its own size the preview is the input's pixels converted.
        ASSERT_EQ(run({"-i", in, "-o", tif, "--size", "7"}).status, 0);
        const RunResult r = run({"-i", in, "-o", png, "--size", "7"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Image stored = readTiff(tif);
        // For every Orientation the TIFF output stays 7 wide, so it keeps the stored layout and
        // serves as the unturned reference for the PNG.
        ASSERT_EQ(stored.width, 7u);
        // 3 samples, because the noise input is 8-bit RGB.
        const Pixels expected = c.show(Pixels{stored.width, stored.height, 3, stored.data});
        const PngPixels shown = readPngPixels(png);
        EXPECT_EQ(shown.width, expected.width);
        EXPECT_EQ(shown.height, expected.height);
        EXPECT_EQ(shown.data, expected.data);
        // 300 and 150 pixels per inch are 11811 and 5906 per metre, across
        // and down as shown.
        const bool turned = c.orientation >= ORIENTATION_LEFTTOP;
        EXPECT_EQ(physChunk(png), turned ? physBytes(5906, 11811, 1) : physBytes(11811, 5906, 1));
    }
}

TEST(PngOrientation, PhysFromEveryResolutionUnit) {
    struct Case {
        const char* name;
        float x, y;
        uint16_t unit;
        std::vector<uint8_t> phys;
    } cases[] = {
        {"per inch", 72, 72, RESUNIT_INCH, physBytes(2835, 2835, 1)},
        {"per centimetre", 100, 40, RESUNIT_CENTIMETER, physBytes(10000, 4000, 1)},
        {"no unit: the aspect ratio alone", 2, 1, RESUNIT_NONE, physBytes(2, 1, 0)},
        {"no resolution", 0, 0, RESUNIT_INCH, {}},
    };
    Workspace ws;
    const std::string in = ws.path("in.tif"), png = ws.path("out.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTiff(in, noiseImage(20, 10, 3, 8, 1), tiffOptions([&](TiffOptions& o) {
                      o.xResolution = c.x;
                      o.yResolution = c.y;
                      o.resolutionUnit = c.unit;
                  }));
        const RunResult r = run({"-i", in, "-o", png, "--size", "20"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(physChunk(png), c.phys);
    }
}

}  // namespace
