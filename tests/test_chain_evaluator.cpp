#include <gtest/gtest.h>

#include <random>

#include "convert/evaluator/chain_evaluator.h"
#include "convert/evaluator/engine_layout.h"
#include "convert/evaluator/evaluator_stages.h"
#include "convert/evaluator/interpolation16.h"
#include "convert/evaluator/threshold_curves.h"
#include "fixtures.h"

using namespace fixtures;
using tiffproof::ChainEvaluator;
using tiffproof::PipelinePtr;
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
    const char* id;  // the test's name
    const char* name;
    const char* from;
    const char* to;  // empty: from is a device link
    uint32_t intent;
    bool blackPointCompensation;
    bool fast8, fast16;  // whether the fast evaluator is expected to take it
};

void PrintTo(const EvaluatorCase& c, std::ostream* os) { *os << c.name; }

// Each its own test, so they run side by side.
const EvaluatorCase kEvaluatorCases[] = {
    {"CmykToCmykWithBpc", "CMYK to CMYK with black point compensation", "default_cmyk.icc", "ps_cmyk.icc", 1, true,
     true, true},
    {"CmykToRgbWithBpc", "CMYK to RGB with black point compensation", "ps_cmyk.icc", "srgb", 1, true, true, true},
    {"RgbToCmykPerceptual", "RGB to CMYK, perceptual", "srgb", "default_cmyk.icc", 0, false, true, true},
    {"CmykToRgbPerceptual", "CMYK to RGB, perceptual", "default_cmyk.icc", "srgb", 0, false, true, true},
    // The engine optimises 8-bit matrix-shaper pairs into its own fast code.
    {"MatrixShaperRgbToRgb", "matrix-shaper RGB to RGB", "srgb", "a98.icc", 1, true, false, true},
    {"DeviceLinkLast", "device link last", "ink-link", "", 0, false, true, true},
    {"ReReadThroughAnotherCmyk", "re-read through another CMYK profile", "synthetic-cmyk", "srgb", 1, true, true, true},
    {"GrayToRgb", "gray to RGB", "sgray.icc", "srgb", 1, true, true, true},
    {"RgbToGray", "RGB to gray", "srgb", "default_gray.icc", 1, true, true, true},
};

class EvaluatorTable : public ::testing::TestWithParam<EvaluatorCase> {};

}  // namespace

// Every chain step the converter builds, 8 and 16 bits: the evaluator gives
// cmsDoTransform's bytes, or declines.
TEST_P(EvaluatorTable, EqualsTheEngineOnEveryStep) {
    const EvaluatorCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(ChainEvaluator, EvaluatorTable, ::testing::ValuesIn(kEvaluatorCases),
                         [](const ::testing::TestParamInfo<EvaluatorCase>& p) { return std::string(p.param.id); });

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

namespace {

using CurvePtr = std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)>;

CurvePtr parametric(cmsInt32Number type, std::vector<double> params) {
    params.resize(10, 0.0);
    return CurvePtr(cmsBuildParametricToneCurve(nullptr, type, params.data()), cmsFreeToneCurve);
}

// sRGB's type 4 parameters, and the same with c moved so that the linear
// piece ends a fraction of a code above or below where the power piece
// starts (a curve that steps down, or up, at d).
std::vector<double> srgbParams(double cShift = 0) {
    return {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92 + cShift, 0.04045};
}
// The crafted profile's curve: s15Fixed16 parameters whose pieces miss.
std::vector<double> craftedParams() {
    return {157286 / 65536.0, 62119 / 65536.0, 3417 / 65536.0, 5072 / 65536.0, 2651 / 65536.0};
}

// Three copies of a curve behind a matrix that scales and offsets, as a
// device link held in memory: the curve is fed floats. With scale 1 and
// offset 0 every code reaches it; with a small scale the 65 536 codes sweep
// densely around centre.
ProfilePtr curveLink(const cmsToneCurve* curve, double scale, double centre) {
    PipelinePtr lut(cmsPipelineAlloc(nullptr, 3, 3));
    const double m[9] = {scale, 0, 0, 0, scale, 0, 0, 0, scale};
    const double o[3] = {centre - scale / 2, centre - scale / 2, centre - scale / 2};
    const cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsPipelineInsertStage(lut.get(), cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, m, scale == 1 ? nullptr : o));
    cmsPipelineInsertStage(lut.get(), cmsAT_END,
                           cmsStageAllocToneCurves(nullptr, 3, const_cast<cmsToneCurve**>(curves)));
    ProfilePtr link(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(link.get(), 4.3);
    cmsSetDeviceClass(link.get(), cmsSigLinkClass);
    cmsSetColorSpace(link.get(), cmsSigRgbData);
    cmsSetPCS(link.get(), cmsSigRgbData);
    EXPECT_TRUE(cmsWriteTag(link.get(), cmsSigAToB0Tag, lut.get()));
    return link;
}

// A destination RGB profile with sRGB's primaries, D50 white and this curve:
// as a destination its inverse is fed floats from the matrix.
ProfilePtr rgbWithCurve(const cmsToneCurve* curve) {
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curves[3] = {const_cast<cmsToneCurve*>(curve), const_cast<cmsToneCurve*>(curve),
                               const_cast<cmsToneCurve*>(curve)};
    ProfilePtr p(cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves));
    cmsSetProfileVersion(p.get(), 4.3);
    return p;
}

// Every code of each channel alone and all together, then seeded random
// pixels.
std::vector<uint8_t> sweepPixels(uint32_t bytes) {
    std::vector<uint8_t> px;
    const uint32_t levels = bytes == 1 ? 256 : 65536;
    for (uint32_t v = 0; v < levels; ++v) {
        for (uint32_t only = 0; only <= 3; ++only) {
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t s = only == 3 || only == c ? v : 0;
                px.push_back(static_cast<uint8_t>(s & 0xff));
                if (bytes == 2) px.push_back(static_cast<uint8_t>(s >> 8));
            }
        }
    }
    std::mt19937 random(11);
    for (int n = 0; n < 300000 * static_cast<int>(bytes); ++n) px.push_back(static_cast<uint8_t>(random()));
    return px;
}

// The step search and its proof spread over threads decide what one thread
// decides, and each step found is where the engine's own level first
// reaches it.
void expectSameSearchOnThreads(cmsToneCurve* curve, const std::string& name) {
    using tiffproof::evaluator::DirectCurves;
    using tiffproof::evaluator::ThresholdCurves;
    cmsToneCurve* one[1] = {curve};
    const _cmsStageToneCurvesData data{1, one};
    const DirectCurves direct(&data);
    for (uint32_t levels : {256u, 65536u}) {
        SCOPED_TRACE(name + ", " + std::to_string(levels) + " levels");
        const ThresholdCurves alone(direct, levels, 1), spread(direct, levels, 3);
        ASSERT_EQ(alone.searched(), spread.searched());
        ASSERT_EQ(alone.stepsOf(0), spread.stepsOf(0));
        const std::vector<uint32_t>& steps = spread.stepsOf(0);
        // The level at a float by plain rounding; -1 where the result lies
        // within 2^-16 of a rounding boundary, where the engine's rounding
        // (first to 2^-16) may differ from this one.
        auto levelAt = [&](uint32_t bits) -> int64_t {
            float x;
            std::memcpy(&x, &bits, 4);
            const double d = static_cast<double>(cmsEvalToneCurveFloat(curve, x)) * 65535.0 + 0.5;
            if (std::abs(d - std::round(d)) < 1.0 / 65536) return -1;
            const double code = std::min(65535.0, std::max(0.0, std::floor(d)));
            return static_cast<int64_t>(levels == 256 ? std::floor(code / 257 + 0.5) : code);
        };
        const float top = 1.0f;
        uint32_t oneBits;
        std::memcpy(&oneBits, &top, 4);
        size_t checked = 0;
        for (size_t v = 1; v <= steps.size(); ++v) {
            const uint32_t s = steps[v - 1];
            if (s > oneBits || s <= 1) continue;
            const int64_t at = levelAt(s), below = levelAt(s - 1);
            if (at >= 0) {
                ASSERT_GE(at, static_cast<int64_t>(v)) << "step " << v;
            }
            if (below >= 0) {
                ASSERT_LT(below, static_cast<int64_t>(v)) << "step " << v;
            }
            checked += at >= 0 && below >= 0;
        }
        if (spread.searched()) {
            EXPECT_GT(checked, steps.size() / 2);
        }
    }
}

// Bytes where the evaluator (when it takes the transform) and the engine differ.
size_t differingBytes(cmsHTRANSFORM t, uint32_t bytes, bool& accepted) {
    std::string reason;
    auto fast = ChainEvaluator::create(t, 3, 3, bytes, reason, false);  // the proof alone
    accepted = fast != nullptr;
    if (!fast) return 0;
    const std::vector<uint8_t> in = sweepPixels(bytes);
    const size_t count = in.size() / (3 * bytes);
    std::vector<uint8_t> engine(count * 3 * bytes), ours(engine.size());
    cmsDoTransform(t, in.data(), engine.data(), static_cast<cmsUInt32Number>(count));
    fast->run(in.data(), ours.data(), count);
    size_t differing = 0;
    for (size_t i = 0; i < engine.size(); ++i) differing += engine[i] != ours[i];
    return differing;
}

}  // namespace

// Curves fed floats, with breaks that step down or up by less than a code:
// over every code and a dense float sweep around each break, the evaluator
// gives the engine's bytes or declines; sRGB's own inverse is taken.
TEST(ChainEvaluator, FloatFedCurvesAreExactOrDeclined) {
    const std::vector<float> wiggle = [] {
        std::vector<float> v(257);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) / 256.0f;
        v[100] += 0.4f / 65535;  // up and back inside one code
        v[101] -= 0.3f / 65535;
        return v;
    }();
    cmsCurveSegment downStep[2] = {};
    downStep[0].x0 = -1e22f;
    downStep[0].x1 = 0.5f;
    downStep[0].Type = 6;  // y = (1 x + 0)^1 + 0
    downStep[0].Params[0] = 1;
    downStep[0].Params[1] = 1;
    downStep[1] = downStep[0];
    downStep[1].x0 = 0.5f;
    downStep[1].x1 = 1e22f;
    downStep[1].Params[3] = -0.2 / 65535;
    const auto inverse = [](CurvePtr c) { return CurvePtr(cmsReverseToneCurve(c.get()), cmsFreeToneCurve); };
    struct Shape {
        const char* name;
        CurvePtr curve;
        std::vector<double> breaks;  // where the dense sweeps go
        bool srgb;                   // must be taken, for speed
    };
    std::vector<Shape> shapes;
    const double srgbBreak = 0.04045, srgbInverseBreak = 0.04045 / 12.92;
    shapes.push_back({"sRGB's inverse", inverse(parametric(4, srgbParams())), {srgbInverseBreak}, true});
    shapes.push_back({"type 4, down-step under a code", parametric(4, srgbParams(2e-4)), {srgbBreak}, false});
    shapes.push_back({"type 4, up-step under a code", parametric(4, srgbParams(-2e-4)), {srgbBreak}, false});
    shapes.push_back({"type 5, down-step under a code",
                      parametric(5, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045, 0.001, 0.001 + 5e-6}),
                      {srgbBreak},
                      false});
    shapes.push_back({"type 5, up-step under a code",
                      parametric(5, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045, 0.001, 0.001 - 5e-6}),
                      {srgbBreak},
                      false});
    shapes.push_back({"inverse type 4 of the crafted profile",
                      inverse(parametric(4, craftedParams())),
                      {0.0031316, 2651 / 65536.0 * 5072 / 65536.0},
                      false});
    shapes.push_back({"inverse type 4, down-step",
                      inverse(parametric(4, srgbParams(2e-4))),
                      {srgbInverseBreak, srgbBreak * (1 / 12.92 + 2e-4)},
                      false});
    shapes.push_back({"segmented, tiny down-step",
                      CurvePtr(cmsBuildSegmentedToneCurve(nullptr, 2, downStep), cmsFreeToneCurve),
                      {0.5},
                      false});
    shapes.push_back({"sampled segment wiggling inside one code",
                      CurvePtr(cmsBuildTabulatedToneCurveFloat(nullptr, 257, wiggle.data()), cmsFreeToneCurve),
                      {100 / 256.0, 101 / 256.0},
                      false});
    for (const Shape& shape : shapes) {
        ASSERT_TRUE(shape.curve) << shape.name;
        expectSameSearchOnThreads(shape.curve.get(), shape.name);
        std::vector<std::pair<double, double>> sweeps = {{1.0, 0.5}};
        for (double at : shape.breaks) sweeps.push_back({4e-4, at});
        for (const auto& [scale, centre] : sweeps) {
            for (uint32_t bytes : {1u, 2u}) {
                SCOPED_TRACE(std::string(shape.name) + ", sweep " + std::to_string(scale) + " around " +
                             std::to_string(centre) + (bytes == 1 ? ", 8 bits" : ", 16 bits"));
                ProfilePtr link = curveLink(shape.curve.get(), scale, centre);
                const cmsUInt32Number format = CHANNELS_SH(3) | BYTES_SH(bytes);
                TransformPtr t(cmsCreateTransform(link.get(), format, nullptr, format, 0, 0));
                ASSERT_TRUE(t);
                bool accepted = false;
                EXPECT_EQ(differingBytes(t.get(), bytes, accepted), 0u);
                if (shape.srgb) {
                    EXPECT_TRUE(accepted);
                }
            }
        }
        // The same curve as a destination profile's tone curve, reached
        // through the PCS (its inverse is then the one fed floats).
        for (uint32_t bytes : {1u, 2u}) {
            SCOPED_TRACE(std::string(shape.name) + " as a destination" + (bytes == 1 ? ", 8 bits" : ", 16 bits"));
            ProfilePtr srgb(cmsCreate_sRGBProfile()), dst = rgbWithCurve(shape.curve.get());
            const cmsUInt32Number format = CHANNELS_SH(3) | BYTES_SH(bytes);
            TransformPtr t(
                cmsCreateTransform(srgb.get(), format, dst.get(), format, 1, cmsFLAGS_BLACKPOINTCOMPENSATION));
            ASSERT_TRUE(t);
            bool accepted = false;
            EXPECT_EQ(differingBytes(t.get(), bytes, accepted), 0u);
        }
    }
}

// The command line on pixels that differed: a 16-bit RGB image through a
// crafted v4 destination whose type 4 pieces miss.
TEST(ChainEvaluator, CraftedDestinationGivesTheEnginesBytes) {
    Workspace ws;
    CurvePtr curve = parametric(4, craftedParams());
    ProfilePtr dst = rgbWithCurve(curve.get());
    saveProfile(dst.get(), ws.path("crafted.icc"));
    Image image = makeImage(4, 1, 3, 16);
    const uint16_t pixels[4][3] = {{0, 0, 2651}, {8370, 2643, 60563}, {2658, 12969, 41145}, {0, 14036, 0}};
    for (uint32_t x = 0; x < 4; ++x) {
        for (uint16_t s = 0; s < 3; ++s) image.set(x, 0, s, pixels[x][s]);
    }
    writeTiff(ws.path("in.tif"), image);
    std::vector<std::vector<uint8_t>> outputs;
    for (const char* engine : {"fast", "lcms"}) {
        const std::string out = ws.path(std::string(engine) + ".tif");
        const RunResult r = run({"-i", ws.path("in.tif"), "-o", out, "-d", ws.path("crafted.icc"), "--size", "4",
                                 "--resample", "area", "--engine", engine});
        ASSERT_EQ(r.status, 0) << r.err;
        outputs.push_back(readTiff(out).data);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// The command line: the fast evaluator's preview is the engine's, byte for
// byte, whichever chain and depth; the progress line says which ran each
// step, and why the engine did.
TEST(ChainEvaluator, PreviewEqualsTheEnginesPreview) {
    Workspace ws;
    const std::string gs = kGhostscript;
    const std::string allFast = "颜色计算: 快速求值器 (已与 Little CMS 逐像素核对)\n";
    struct Run {
        const char* name;
        uint16_t samples, bits;
        std::vector<std::string> args;
        std::string line;  // the progress line of the fast run
    };
    const Run runs[] = {
        {"press simulation to sRGB", 6, 8, {"-s", gs + "default_cmyk.icc", "-m", gs + "ps_cmyk.icc"}, allFast},
        {"press simulation to sRGB, 16 bits",
         6,
         16,
         {"-s", gs + "default_cmyk.icc", "-m", gs + "ps_cmyk.icc"},
         allFast},
        {"RGB through CMYK", 3, 8, {"-m", gs + "default_cmyk.icc", "-n", "@cmyk", "-d", "@srgb,@cmyk,@link"}, allFast},
        {"gray", 1, 16, {}, allFast},
        {"area", 4, 8, {"-s", gs + "ps_cmyk.icc", "--resample", "area", "--size", "40"}, allFast},
        {"spots overprinted, no other step",
         6,
         8,
         {"-s", gs + "ps_cmyk.icc", "--spot-lab", "50,60,0;70,-30,40"},
         "颜色计算: Little CMS 引擎 (快速求值器不适用: 叠印专色经 XYZ 浮点计算)\n"},
        {"spots overprinted after a press step",
         6,
         16,
         {"-s", gs + "default_cmyk.icc", "-m", gs + "ps_cmyk.icc", "--spot-lab", "50,60,0;70,-30,40"},
         "颜色计算: 第 1 步 快速求值器，第 2 步 Little CMS 引擎 (叠印专色经 XYZ 浮点计算)\n"},
        {"8-bit matrix-shaper pair",
         3,
         8,
         {"-d", gs + "a98.icc"},
         "颜色计算: Little CMS 引擎 (快速求值器不适用: 管线已被引擎优化)\n"},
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
            EXPECT_NE(
                result.out.find(std::string(engine) == "fast" ? r.line : "颜色计算: Little CMS 引擎 (--engine lcms)\n"),
                std::string::npos)
                << result.out;
            outputs.push_back(readFile(ws.path(std::string(engine) + ".tif")));
        }
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

namespace {

using Interpolate = void (*)(const uint16_t*, uint16_t*, const cmsInterpParams&);

// Inputs that reach every branch: the grid's nodes and their neighbours, the
// last code, then seeded random codes.
std::vector<std::vector<uint16_t>> interpolationInputs(const cmsInterpParams& p) {
    std::vector<std::vector<uint16_t>> inputs;
    const uint16_t edges[] = {0, 1, 0x7fff, 0x8000, 0xfffe, 0xffff};
    for (uint16_t e : edges) inputs.push_back(std::vector<uint16_t>(p.nInputs, e));
    for (uint32_t node = 0; node <= p.Domain[0]; ++node) {
        const auto at = static_cast<uint16_t>(std::min(65535.0, std::floor(node * 65535.0 / p.Domain[0] + 0.5)));
        for (int d : {-1, 0, 1}) {
            std::vector<uint16_t> v(p.nInputs, static_cast<uint16_t>(std::clamp(at + d, 0, 65535)));
            v[0] = static_cast<uint16_t>(65535 - v[0]);
            inputs.push_back(v);
        }
    }
    std::mt19937 random(5);
    for (int n = 0; n < 300000; ++n) {
        std::vector<uint16_t> v(p.nInputs);
        for (uint16_t& c : v) c = static_cast<uint16_t>(random());
        inputs.push_back(v);
    }
    return inputs;
}

size_t differingOutputs(const cmsInterpParams& p, Interpolate ours) {
    size_t differing = 0;
    uint16_t engine[cmsMAXCHANNELS], mine[cmsMAXCHANNELS];
    for (const auto& in : interpolationInputs(p)) {
        p.Interpolation.Lerp16(in.data(), engine, &p);
        ours(in.data(), mine, p);
        for (uint32_t o = 0; o < p.nOutputs; ++o) differing += engine[o] != mine[o];
    }
    return differing;
}

Interpolate inlinedFor(const cmsInterpParams& p) {
    if (p.nInputs == 4) return tiffproof::interp16::tetrahedral4<>;
    if (p.nInputs != 3) return nullptr;
    return (p.dwFlags & CMS_LERP_FLAGS_TRILINEAR) ? tiffproof::interp16::trilinear3<>
                                                  : tiffproof::interp16::tetrahedral3<>;
}

}  // namespace

// The evaluator's own 16-bit table interpolation against the engine's
// routine for the same table, output for output: the colour tables of real
// transforms (tetrahedral, trilinear behind Lab, four inputs) and synthetic
// tables whose corners jump from 0 to 65535, where the engine's 32-bit sums
// wrap.
TEST(ChainEvaluator, InlinedInterpolationEqualsTheEngines) {
    struct Chain {
        const char* from;
        const char* to;
    };
    const Chain chains[] = {{"srgb", "ps_cmyk.icc"}, {"default_cmyk.icc", "srgb"}, {"ps_cmyk.icc", "default_cmyk.icc"}};
    bool seen[3] = {false, false, false};  // tetrahedral 3, trilinear 3, tetrahedral 4
    for (const Chain& c : chains) {
        ProfilePtr from = open(c.from), to = open(c.to);
        const uint32_t inCh = channelsOf(from.get(), false), outCh = channelsOf(to.get(), true);
        TransformPtr t(cmsCreateTransform(from.get(), CHANNELS_SH(inCh) | BYTES_SH(2), to.get(),
                                          CHANNELS_SH(outCh) | BYTES_SH(2), 1, 0));
        ASSERT_TRUE(t);
        ASSERT_TRUE(tiffproof::engineVersionChecked());
        cmsPipeline* lut = tiffproof::engine_layout::pipelineOf(t.get());
        for (cmsStage* s = cmsPipelineGetPtrToFirstStage(lut); s; s = cmsStageNext(s)) {
            if (cmsStageType(s) != cmsSigCLutElemType) continue;
            const auto* data = static_cast<const _cmsStageCLutData*>(cmsStageData(s));
            if (data->HasFloatValues) continue;
            const Interpolate ours = inlinedFor(*data->Params);
            if (!ours) continue;
            SCOPED_TRACE(std::string(c.from) + " -> " + c.to + ", " + std::to_string(data->Params->nInputs) +
                         " inputs");
            EXPECT_EQ(differingOutputs(*data->Params, ours), 0u);
            seen[data->Params->nInputs == 4 ? 2 : (data->Params->dwFlags & CMS_LERP_FLAGS_TRILINEAR) ? 1 : 0] = true;
        }
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    for (uint32_t inputs : {3u, 4u}) {
        for (uint32_t points : {2u, 3u}) {
            SCOPED_TRACE(std::to_string(inputs) + " inputs, " + std::to_string(points) + " points, extreme corners");
            tiffproof::StagePtr clut(cmsStageAllocCLut16bit(nullptr, points, inputs, 3, nullptr));
            ASSERT_TRUE(clut);
            auto* data = static_cast<_cmsStageCLutData*>(cmsStageData(clut.get()));
            std::mt19937 random(inputs * 10 + points);
            for (cmsUInt32Number i = 0; i < data->nEntries; ++i) data->Tab.T[i] = (random() & 1) ? 0xffff : 0;
            EXPECT_EQ(differingOutputs(*data->Params, inlinedFor(*data->Params)), 0u);
        }
    }
}
