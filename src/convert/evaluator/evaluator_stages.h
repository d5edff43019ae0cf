#pragma once

// The fast evaluator's building blocks, shared by its stage files: the block
// of pixels passed between stages, the stage interface and the engine's
// conversions between 16-bit codes and floats. Internal to the evaluator.
#include <lcms2_plugin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chain_evaluator.h"

namespace tiffproof {

namespace evaluator {

constexpr uint32_t kMaxChannels = cmsMAXCHANNELS;

// The engine's float-to-16-bit conversion: add a half, saturate, then floor
// through the 2^36 * 1.5 magic number, whose sum keeps d - 32767 as 16.16
// fixed point in the low word (so the floor is of d rounded to 2^-16).
inline uint16_t saturateWord(double d) {
    d += 0.5;
    if (d <= 0) return 0;
    if (d >= 65535.0) return 0xffff;
    const double t = (d - 32767.0) + 103079215104.0;
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return static_cast<uint16_t>((low >> 16) + 32767);
}

// A 16-bit code as the engine's float stages see it.
inline float codeToFloat(uint16_t c) { return static_cast<float>(c) / 65535.0f; }

inline uint16_t to8From16(uint32_t v) { return static_cast<uint16_t>(((v * 65281u + 8388608u) >> 24) & 0xffu); }

// A block of pixels between stages, one array per channel: either 16-bit
// codes (standing for the float code / 65535, as the engine's 16-bit steps
// leave it) or floats.
constexpr size_t kBlock = 64;
struct Block {
    float real[kMaxChannels][kBlock];
    uint16_t code[kMaxChannels][kBlock];
};

}  // namespace evaluator

struct ChainEvaluator::Stage {
    using Block = evaluator::Block;
    explicit Stage(bool codeIn_) : codeIn(codeIn_) {}
    virtual ~Stage() = default;
    virtual void eval(const Block& in, Block& out, size_t n) const = 0;
    virtual bool codeOut() const = 0;
    float input(const Block& b, uint32_t c, size_t p) const {
        return codeIn ? evaluator::codeToFloat(b.code[c][p]) : b.real[c][p];
    }
    uint16_t inputCode(const Block& b, uint32_t c, size_t p) const {
        return codeIn ? b.code[c][p] : evaluator::saturateWord(static_cast<double>(b.real[c][p]) * 65535.0);
    }
    bool codeIn;
};

namespace evaluator {

using Stage = ChainEvaluator::Stage;

// Parametric or segmented curves on float input: the engine's own evaluation.
struct DirectCurves : Stage {
    explicit DirectCurves(const _cmsStageToneCurvesData* data)
        : Stage(false), curves(data->TheCurves, data->TheCurves + data->nCurves) {}
    void eval(const Block& in, Block& out, size_t n) const override {
        for (size_t i = 0; i < curves.size(); ++i) {
            for (size_t p = 0; p < n; ++p) out.real[i][p] = cmsEvalToneCurveFloat(curves[i], in.real[i][p]);
        }
    }
    bool codeOut() const override { return false; }
    std::vector<cmsToneCurve*> curves;
};

}  // namespace evaluator
}  // namespace tiffproof
