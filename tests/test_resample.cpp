#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "imaging/interpolation.h"

using namespace fixtures;

namespace {

// Every pixel of an RGB image through built-in sRGB to built-in sRGB, as the
// default chain does it.
Image throughSrgb(const Image& img) {
    tiffproof::ProfilePtr srgb(cmsCreate_sRGBProfile());
    const uint32_t bytes = img.bits / 8;
    tiffproof::TransformPtr t(cmsCreateTransform(srgb.get(), CHANNELS_SH(3) | BYTES_SH(bytes), srgb.get(),
                                                 CHANNELS_SH(3) | BYTES_SH(bytes), 1,
                                                 cmsFLAGS_BLACKPOINTCOMPENSATION));
    Image out = img;
    for (size_t p = 0; p < static_cast<size_t>(img.width) * img.height; ++p) {
        cmsDoTransform(t.get(), &img.data[p * 3 * bytes], &out.data[p * 3 * bytes], 1);
    }
    return out;
}

TEST(PreviewSize, LongerSideFollowsSize) {
    Workspace ws;
    struct Case {
        uint32_t w, h;
        const char* size;
        uint32_t ow, oh;
    } cases[] = {
        {120, 50, "1", 1, 1},       {50, 120, "1", 1, 1},       {120, 50, "256", 256, 107},
        {50, 120, "256", 107, 256}, {120, 50, "4000", 4000, 1667}, {50, 120, "4000", 1667, 4000},
        {120, 50, "1000", 1000, 417},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " --size " + c.size);
        const Image img = noiseImage(c.w, c.h, 3, 8, c.w * 7 + c.h);
        const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
        writeTiff(in, img);
        const RunResult r = run({"-i", in, "-o", out, "--size", c.size});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string line = "计算输出尺寸: " + std::to_string(c.ow) + "x" + std::to_string(c.oh) + "\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        const Image preview = readTiff(out);
        ASSERT_EQ(preview.width, c.ow);
        ASSERT_EQ(preview.height, c.oh);
        std::vector<uint8_t> expected;
        tiffproof::bilinearInterpolate(throughSrgb(img).data, c.w, c.h, expected, c.ow, c.oh, 3, 8);
        EXPECT_TRUE(preview.data == expected);
    }
}

}  // namespace
