// The evaluator's stages for the connection spaces' conversions (XYZ to Lab
// and back, negatives clipped), the identity, and a stage the engine
// evaluates itself.
#include "pcs_stages.h"

#include <lcms2.h>

#include <cstring>

#include "../../common/handles.h"

namespace tiffproof {
namespace evaluator {
namespace {

constexpr double kMaxEncodableXyz = 1.0 + 32767.0 / 32768.0;

// Cube root to within a few parts in 1e16: a first guess from the exponent,
// then three Halley steps, each tripling the correct digits.
inline double cubeRoot(double t) {
    uint64_t bits;
    std::memcpy(&bits, &t, 8);
    bits = bits / 3 + 0x2a9f7893782da1ceull;  // about the cube root, within a few per cent
    double y;
    std::memcpy(&y, &bits, 8);
    for (int i = 0; i < 3; ++i) {
        const double y3 = y * y * y;
        y = y * (y3 + 2.0 * t) / (2.0 * y3 + t);
    }
    return y;
}

// The engine's XYZ to Lab with a fast cube root in place of pow(t, 1/3).
// The two differ by far less than 1e-13; a result that close to the middle
// between two floats is recomputed the engine's way, so every float kept is
// the engine's.
struct XyzToLab : Stage {
    explicit XyzToLab(bool codeIn_) : Stage(codeIn_), white(*cmsD50_XYZ()) {}
    static double f(double t) {
        const double limit = (24.0 / 116.0) * (24.0 / 116.0) * (24.0 / 116.0);
        if (t <= limit) return (841.0 / 108.0) * t + (16.0 / 116.0);
        return cubeRoot(t);
    }
    static bool settled(double d) { return static_cast<float>(d - 1e-12) == static_cast<float>(d + 1e-12); }
    void eval(const Block& in, Block& out, size_t n) const override {
        for (size_t p = 0; p < n; ++p) {
            cmsCIEXYZ xyz;
            xyz.X = input(in, 0, p) * kMaxEncodableXyz;
            xyz.Y = input(in, 1, p) * kMaxEncodableXyz;
            xyz.Z = input(in, 2, p) * kMaxEncodableXyz;
            const double fx = f(xyz.X / white.X), fy = f(xyz.Y / white.Y), fz = f(xyz.Z / white.Z);
            const double d0 = (116.0 * fy - 16.0) / 100.0;
            const double d1 = (500.0 * (fx - fy) + 128.0) / 255.0;
            const double d2 = (200.0 * (fy - fz) + 128.0) / 255.0;
            if (settled(d0) && settled(d1) && settled(d2)) {
                out.real[0][p] = static_cast<float>(d0);
                out.real[1][p] = static_cast<float>(d1);
                out.real[2][p] = static_cast<float>(d2);
                continue;
            }
            cmsCIELab lab;
            cmsXYZ2Lab(nullptr, &lab, &xyz);
            out.real[0][p] = static_cast<float>(lab.L / 100.0);
            out.real[1][p] = static_cast<float>((lab.a + 128.0) / 255.0);
            out.real[2][p] = static_cast<float>((lab.b + 128.0) / 255.0);
        }
    }
    bool codeOut() const override { return false; }
    cmsCIEXYZ white;
};

// The engine's Lab to XYZ, inlined (cubes and a linear part only).
struct LabToXyz : Stage {
    explicit LabToXyz(bool codeIn_) : Stage(codeIn_), white(*cmsD50_XYZ()) {}
    static double f1(double t) {
        const double limit = 24.0 / 116.0;
        if (t <= limit) return (108.0 / 841.0) * (t - (16.0 / 116.0));
        return t * t * t;
    }
    void eval(const Block& in, Block& out, size_t n) const override {
        for (size_t p = 0; p < n; ++p) {
            const double L = input(in, 0, p) * 100.0;
            const double a = input(in, 1, p) * 255.0 - 128.0;
            const double b = input(in, 2, p) * 255.0 - 128.0;
            const double y = (L + 16.0) / 116.0;
            const double x = y + 0.002 * a;
            const double z = y - 0.005 * b;
            const double X = f1(x) * white.X, Y = f1(y) * white.Y, Z = f1(z) * white.Z;
            out.real[0][p] = static_cast<float>(X / kMaxEncodableXyz);
            out.real[1][p] = static_cast<float>(Y / kMaxEncodableXyz);
            out.real[2][p] = static_cast<float>(Z / kMaxEncodableXyz);
        }
    }
    bool codeOut() const override { return false; }
    cmsCIEXYZ white;
};

// Negative values to zero; codes are never negative and pass unchanged.
struct ClipNegatives : Stage {
    ClipNegatives(bool codeIn_, uint32_t ch_) : Stage(codeIn_), ch(ch_) {}
    void eval(const Block& in, Block& out, size_t n) const override {
        for (uint32_t i = 0; i < ch; ++i) {
            for (size_t p = 0; p < n; ++p) {
                if (codeIn) {
                    out.code[i][p] = in.code[i][p];
                } else {
                    out.real[i][p] = in.real[i][p] < 0 ? 0 : in.real[i][p];
                }
            }
        }
    }
    bool codeOut() const override { return codeIn; }
    uint32_t ch;
};

struct Identity : Stage {
    Identity(bool codeIn_, uint32_t ch_) : Stage(codeIn_), ch(ch_) {}
    void eval(const Block& in, Block& out, size_t n) const override {
        for (uint32_t i = 0; i < ch; ++i) {
            for (size_t p = 0; p < n; ++p) {
                out.code[i][p] = in.code[i][p];
                out.real[i][p] = in.real[i][p];
            }
        }
    }
    bool codeOut() const override { return codeIn; }
    uint32_t ch;
};

// A known stage without a faster form (a float colour table): the engine's
// own evaluation of that one stage.
struct EngineStage : Stage {
    EngineStage(bool codeIn_, const cmsStage* stage, uint32_t inCh_, uint32_t outCh_)
        : Stage(codeIn_), inCh(inCh_), outCh(outCh_) {
        pipeline.reset(cmsPipelineAlloc(nullptr, inCh_, outCh_));
        cmsStage* copy = pipeline ? cmsStageDup(const_cast<cmsStage*>(stage)) : nullptr;
        if (copy && !cmsPipelineInsertStage(pipeline.get(), cmsAT_END, copy)) {
            cmsStageFree(copy);
            copy = nullptr;
        }
        if (!copy) pipeline.reset();
    }
    void eval(const Block& in, Block& out, size_t n) const override {
        for (size_t p = 0; p < n; ++p) {
            float x[kMaxChannels], y[kMaxChannels];
            for (uint32_t j = 0; j < inCh; ++j) x[j] = input(in, j, p);
            cmsPipelineEvalFloat(x, y, pipeline.get());
            for (uint32_t i = 0; i < outCh; ++i) out.real[i][p] = y[i];
        }
    }
    bool codeOut() const override { return false; }
    PipelinePtr pipeline;
    uint32_t inCh, outCh;
};

}  // namespace

std::unique_ptr<Stage> xyzToLabStage(bool code) { return std::make_unique<XyzToLab>(code); }
std::unique_ptr<Stage> labToXyzStage(bool code) { return std::make_unique<LabToXyz>(code); }
std::unique_ptr<Stage> clipNegativesStage(bool code, uint32_t channels) {
    return std::make_unique<ClipNegatives>(code, channels);
}
std::unique_ptr<Stage> identityStage(bool code, uint32_t channels) {
    return std::make_unique<Identity>(code, channels);
}
std::unique_ptr<Stage> engineStage(bool code, const cmsStage* stage, uint32_t inChannels, uint32_t outChannels) {
    auto engine = std::make_unique<EngineStage>(code, stage, inChannels, outChannels);
    if (!engine->pipeline) return nullptr;
    return engine;
}

}  // namespace evaluator
}  // namespace tiffproof
