#include <gtest/gtest.h>

#include <random>

#include "convert/chain_evaluator.h"
#include "fixtures.h"

using namespace fixtures;
using tiffproof::ChainEvaluator;
using tiffproof::ProfilePtr;
using tiffproof::TransformPtr;

namespace {

const std::string kGhostscript = "/usr/share/color/icc/ghostscript/";

ProfilePtr open(const std::string& name) {
    if (name == "srgb") return ProfilePtr(cmsCreate_sRGBProfile());
    if (name == "synthetic-cmyk") return makeCmykProfile();
    if (name == "ink-link") return makeCmykLink();
    ProfilePtr p(cmsOpenProfileFromFile((kGhostscript + name).c_str(), "r"));
    EXPECT_TRUE(p) << name;
    return p;
}

uint32_t channelsOf(cmsHPROFILE p, bool output) {
    const bool link = cmsGetDeviceClass(p) == cmsSigLinkClass;
    return cmsChannelsOf(output && link ? cmsGetPCS(p) : cmsGetColorSpace(p));
}

// A million seeded random pixels, then every level of the gray ramp and of
// each channel alone.
std::vector<uint8_t> testPixels(uint32_t channels, uint32_t bytes) {
    std::vector<uint8_t> px(1000000 * channels * bytes);
    std::mt19937 random(7);
    for (uint8_t& b : px) b = static_cast<uint8_t>(random());
    const uint32_t levels = bytes == 1 ? 256 : 65536;
    for (uint32_t v = 0; v < levels; ++v) {
        for (uint32_t only = 0; only <= channels; ++only) {  // only == channels: all of them
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t s = only == channels || only == c ? v : 0;
                if (bytes == 1) {
                    px.push_back(static_cast<uint8_t>(s));
                } else {
                    px.push_back(static_cast<uint8_t>(s & 0xff));
                    px.push_back(static_cast<uint8_t>(s >> 8));
                }
            }
        }
    }
    return px;
}

struct EvaluatorCase {
    const char* name;
    const char* from;
    const char* to;  // empty: from is a device link
    uint32_t intent;
    bool blackPointCompensation;
    bool fast8, fast16;  // whether the fast evaluator is expected to take it
};

}  // namespace

// Every chain step the converter builds, 8 and 16 bits: the evaluator gives
// cmsDoTransform's bytes, or declines.
TEST(ChainEvaluator, EqualsTheEngineOnEveryStep) {
    const EvaluatorCase cases[] = {
        {"CMYK to CMYK with black point compensation", "default_cmyk.icc", "ps_cmyk.icc", 1, true, true, true},
        {"CMYK to RGB with black point compensation", "ps_cmyk.icc", "srgb", 1, true, true, true},
        {"RGB to CMYK, perceptual", "srgb", "default_cmyk.icc", 0, false, true, true},
        {"CMYK to RGB, perceptual", "default_cmyk.icc", "srgb", 0, false, true, true},
        // The engine optimises 8-bit matrix-shaper pairs into its own fast code.
        {"matrix-shaper RGB to RGB", "srgb", "a98.icc", 1, true, false, true},
        {"device link last", "ink-link", "", 0, false, true, true},
        {"re-read through another CMYK profile", "synthetic-cmyk", "srgb", 1, true, true, true},
        {"gray to RGB", "sgray.icc", "srgb", 1, true, true, true},
        {"RGB to gray", "srgb", "default_gray.icc", 1, true, true, true},
    };
    for (const EvaluatorCase& c : cases) {
        for (uint32_t bytes : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + (bytes == 1 ? ", 8 bits" : ", 16 bits"));
            ProfilePtr from = open(c.from);
            ProfilePtr to = *c.to ? open(c.to) : nullptr;
            const uint32_t inCh = channelsOf(from.get(), false);
            const uint32_t outCh = to ? channelsOf(to.get(), true) : channelsOf(from.get(), true);
            const cmsUInt32Number inFormat = CHANNELS_SH(inCh) | BYTES_SH(bytes);
            const cmsUInt32Number outFormat = CHANNELS_SH(outCh) | BYTES_SH(bytes);
            TransformPtr t(to ? cmsCreateTransform(from.get(), inFormat, to.get(), outFormat, c.intent,
                                                   c.blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0)
                              : cmsCreateTransform(from.get(), inFormat, nullptr, outFormat, c.intent, 0));
            ASSERT_TRUE(t);
            std::string reason;
            auto fast = ChainEvaluator::create(t.get(), inCh, outCh, bytes, reason);
            ASSERT_EQ(fast != nullptr, bytes == 1 ? c.fast8 : c.fast16) << reason;
            if (!fast) continue;
            const std::vector<uint8_t> in = testPixels(inCh, bytes);
            const size_t count = in.size() / (inCh * bytes);
            std::vector<uint8_t> engine(count * outCh * bytes), ours(engine.size());
            cmsDoTransform(t.get(), in.data(), engine.data(), static_cast<cmsUInt32Number>(count));
            fast->run(in.data(), ours.data(), count);
            size_t differing = 0;
            for (size_t i = 0; i < engine.size(); ++i) differing += engine[i] != ours[i];
            EXPECT_EQ(differing, 0u);
        }
    }
}

TEST(ChainEvaluator, DeclinesAStageItDoesNotKnow) {
    ProfilePtr cmyk = open("default_cmyk.icc"), srgb = open("srgb");
    const cmsUInt32Number inFormat = CHANNELS_SH(4) | BYTES_SH(1), outFormat = CHANNELS_SH(3) | BYTES_SH(1);
    TransformPtr t(cmsCreateTransform(cmyk.get(), inFormat, srgb.get(), outFormat, 1, 0));
    ASSERT_TRUE(t);
    std::string reason;
    ASSERT_TRUE(ChainEvaluator::create(t.get(), 4, 3, 1, reason));
    // The added stage passes its values through, so the engine's result is
    // unchanged: only the unknown type makes the evaluator decline.
    ASSERT_TRUE(ChainEvaluator::appendUnknownStageForTest(t.get()));
    EXPECT_FALSE(ChainEvaluator::create(t.get(), 4, 3, 1, reason));
    EXPECT_EQ(reason, "含未知的管线阶段");
    // A format other than the transform's is refused too.
    TransformPtr plain(cmsCreateTransform(cmyk.get(), inFormat, srgb.get(), outFormat, 1, 0));
    EXPECT_FALSE(ChainEvaluator::create(plain.get(), 4, 3, 2, reason));
}

// The command line: the fast evaluator's preview is the engine's, byte for
// byte, whichever chain and depth; the progress line says which ran.
TEST(ChainEvaluator, PreviewEqualsTheEnginesPreview) {
    Workspace ws;
    const std::string gs = kGhostscript;
    struct Run {
        const char* name;
        uint16_t samples, bits;
        std::vector<std::string> args;
    };
    const Run runs[] = {
        {"press simulation to sRGB", 6, 8, {"-s", gs + "default_cmyk.icc", "-m", gs + "ps_cmyk.icc"}},
        {"press simulation to sRGB, 16 bits", 6, 16, {"-s", gs + "default_cmyk.icc", "-m", gs + "ps_cmyk.icc"}},
        {"RGB through CMYK", 3, 8, {"-m", gs + "default_cmyk.icc", "-n", "@cmyk", "-d", "@srgb,@cmyk,@link"}},
        {"gray", 1, 16, {}},
        {"area", 4, 8, {"-s", gs + "ps_cmyk.icc", "--resample", "area", "--size", "40"}},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        const std::string in = ws.path("in.tif");
        writeTiff(in, noiseImage(120, 80, r.samples, r.bits, 5));
        std::vector<std::vector<uint8_t>> outputs;
        for (const char* engine : {"fast", "lcms"}) {
            std::vector<std::string> args = {"-i", in, "-o", ws.path(std::string(engine) + ".tif"), "--engine", engine};
            for (const std::string& a : r.args) args.push_back(ws.expand(a));
            const RunResult result = run(args);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_NE(result.out.find(std::string(engine) == "fast"
                                          ? "颜色计算: 快速求值器 (已与 Little CMS 逐像素核对)\n"
                                          : "颜色计算: Little CMS 引擎 (--engine lcms)\n"),
                      std::string::npos)
                << result.out;
            outputs.push_back(readFile(ws.path(std::string(engine) + ".tif")));
        }
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}
