#include <lcms2_plugin.h>

#include "../../common/handles.h"
#include "../../common/worker_threads.h"
#include "chain_evaluator.h"
#include "engine_layout.h"
#include "evaluator_stages.h"
#include "interpolation16.h"
#include "pcs_stages.h"
#include "threshold_curves.h"

// Compiling a transform into the evaluator's stages: the stage kinds, which
// pipeline stage each one stands for, and the checks that the engine's
// default evaluation is the one being followed.
namespace tiffproof {

namespace evaluator {
namespace {

// Curves held as 16-bit tables: the engine reads them at the 16-bit position
// it rounds the input to, through linear interpolation in the table. A curve
// that maps every position to itself is skipped; behind 8-bit input only 256
// positions occur, so those are looked up.
struct TableCurves : Stage {
    struct Curve {
        const uint16_t* table = nullptr;
        uint32_t domain = 0;
        bool identity = false;
        std::vector<uint16_t> bytes;  // behind 8-bit input: per byte value
    };
    TableCurves(bool codeIn_, const _cmsStageToneCurvesData* data, bool byteInput, unsigned workers) : Stage(codeIn_) {
        for (cmsUInt32Number i = 0; i < data->nCurves; ++i) {
            cmsToneCurve* curve = data->TheCurves[i];
            Curve c;
            c.table = cmsGetToneCurveEstimatedTable(curve);
            const cmsUInt32Number entries = cmsGetToneCurveEstimatedTableEntries(curve);
            if (!c.table || entries == 0 || entries > 32768) {
                valid = false;
                return;
            }
            c.domain = entries - 1;
            if (byteInput) {
                for (uint32_t b = 0; b < 256; ++b)
                    c.bytes.push_back(cmsEvalToneCurve16(curve, static_cast<uint16_t>(b * 257)));
            }
            curves.push_back(std::move(c));
        }
        // The interpolation in eval is the engine's own: proven here at
        // every position it can be asked for, the curves' codes in pieces
        // spread over the set-up's threads.
        constexpr uint32_t kPiece = 8192, kPieces = 65536 / kPiece;
        std::vector<uint8_t> identity(curves.size() * kPieces), same(identity.size());
        forChunks(workers, identity.size(), 1, [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) {
                const uint16_t* table = curves[k / kPieces].table;
                const uint32_t domain = curves[k / kPieces].domain;
                cmsToneCurve* curve = data->TheCurves[k / kPieces];
                bool isIdentity = true, isSame = true;
                const uint32_t first = static_cast<uint32_t>(k % kPieces) * kPiece;
                for (uint32_t v = first; v < first + kPiece; ++v) {
                    const uint16_t ours = interp16::lerp1(table, domain, static_cast<uint16_t>(v));
                    isIdentity = isIdentity && ours == v;
                    isSame = isSame && ours == cmsEvalToneCurve16(curve, static_cast<uint16_t>(v));
                }
                identity[k] = isIdentity;
                same[k] = isSame;
            }
        });
        for (size_t k = 0; k < identity.size(); ++k) {
            Curve& c = curves[k / kPieces];
            c.identity = (k % kPieces == 0 || c.identity) && identity[k];
            valid = valid && same[k];
        }
    }
    void eval(const Block& in, Block& out, size_t n) const override {
        for (size_t i = 0; i < curves.size(); ++i) {
            const Curve& c = curves[i];
            const auto ch = static_cast<uint32_t>(i);
            uint16_t* o = out.code[i];
            if (c.identity) {
                for (size_t p = 0; p < n; ++p) o[p] = inputCode(in, ch, p);
            } else if (!c.bytes.empty()) {
                for (size_t p = 0; p < n; ++p) o[p] = c.bytes[in.code[i][p] >> 8];
            } else {
                for (size_t p = 0; p < n; ++p) o[p] = interp16::lerp1(c.table, c.domain, inputCode(in, ch, p));
            }
        }
    }
    bool codeOut() const override { return true; }
    std::vector<Curve> curves;
    bool valid = true;
};

// Parametric or segmented curves whose input is a 16-bit code: evaluated
// once per code (per byte value behind 8-bit input).
struct SampledCurves : Stage {
    SampledCurves(const _cmsStageToneCurvesData* data, bool byteInput_) : Stage(true), byteInput(byteInput_) {
        for (cmsUInt32Number i = 0; i < data->nCurves; ++i) {
            std::vector<float> t;
            for (uint32_t c = 0; c < 65536; c += byteInput ? 257 : 1) {
                t.push_back(cmsEvalToneCurveFloat(data->TheCurves[i], codeToFloat(static_cast<uint16_t>(c))));
            }
            tables.push_back(std::move(t));
        }
    }
    void eval(const Block& in, Block& out, size_t n) const override {
        const unsigned shift = byteInput ? 8 : 0;
        for (size_t i = 0; i < tables.size(); ++i) {
            const float* t = tables[i].data();
            for (size_t p = 0; p < n; ++p) out.real[i][p] = t[in.code[i][p] >> shift];
        }
    }
    bool codeOut() const override { return false; }
    std::vector<std::vector<float>> tables;
    bool byteInput;
};

// The routine the engine picks for a 16-bit table with this many inputs and
// no hints: read off a table of its own, so a table whose routine is the same
// function is known to be interpolated by it.
_cmsInterpFn16 defaultLerp(uint32_t inputs) {
    StagePtr stage(cmsStageAllocCLut16bit(nullptr, 2, inputs, 1, nullptr));
    if (!stage) return nullptr;
    const auto* data = static_cast<const _cmsStageCLutData*>(cmsStageData(stage.get()));
    return data && data->Params ? data->Params->Interpolation.Lerp16 : nullptr;
}

// A 16-bit colour table on 16-bit codes, without the engine's float round
// trip. Three and four inputs are interpolated here with the engine's own
// integer arithmetic (interpolation16.h): tetrahedral where the table has the
// engine's default routine, trilinear where the engine was asked for it (Lab
// input tables). Other tables call the engine's routine.
struct Clut16 : Stage {
    enum class Kind { Tetrahedral3, Trilinear3, Tetrahedral4, Engine };
    Clut16(bool codeIn_, const _cmsStageCLutData* data, uint32_t inCh_, uint32_t outCh_)
        : Stage(codeIn_), params(data->Params), inCh(inCh_), outCh(outCh_) {
        static const _cmsInterpFn16 tetrahedral3 = defaultLerp(3), tetrahedral4 = defaultLerp(4);
        const _cmsInterpFn16 lerp = params->Interpolation.Lerp16;
        const bool plain = params->Table && params->nInputs == inCh && params->nOutputs == outCh &&
                           (params->dwFlags & CMS_LERP_FLAGS_FLOAT) == 0;
        if (plain && inCh == 3 && lerp == tetrahedral3 && (params->dwFlags & CMS_LERP_FLAGS_TRILINEAR) == 0) {
            kind = Kind::Tetrahedral3;
        } else if (plain && inCh == 3 && lerp != tetrahedral3 && (params->dwFlags & CMS_LERP_FLAGS_TRILINEAR) != 0) {
            kind = Kind::Trilinear3;
        } else if (plain && inCh == 4 && lerp == tetrahedral4) {
            kind = Kind::Tetrahedral4;
        }
    }
    void eval(const Block& in, Block& out, size_t n) const override {
        switch (kind) {
            case Kind::Tetrahedral3:
                byOutputs<interp16::tetrahedral3<3>, interp16::tetrahedral3<4>, interp16::tetrahedral3<>>(in, out, n);
                break;
            case Kind::Trilinear3:
                byOutputs<interp16::trilinear3<3>, interp16::trilinear3<4>, interp16::trilinear3<>>(in, out, n);
                break;
            case Kind::Tetrahedral4:
                byOutputs<interp16::tetrahedral4<3>, interp16::tetrahedral4<4>, interp16::tetrahedral4<>>(in, out, n);
                break;
            case Kind::Engine:
                evalWith<engineLerp>(in, out, n);
                break;
        }
    }
    using Interpolate = void (*)(const uint16_t*, uint16_t*, const cmsInterpParams&);
    static void engineLerp(const uint16_t* codes, uint16_t* result, const cmsInterpParams& p) {
        p.Interpolation.Lerp16(codes, result, &p);
    }
    // Three and four outputs (Lab, RGB, CMYK) get loops of known length.
    template <Interpolate Three, Interpolate Four, Interpolate Any>
    void byOutputs(const Block& in, Block& out, size_t n) const {
        if (outCh == 3) {
            evalWith<Three>(in, out, n);
        } else if (outCh == 4) {
            evalWith<Four>(in, out, n);
        } else {
            evalWith<Any>(in, out, n);
        }
    }
    template <Interpolate interpolate>
    void evalWith(const Block& in, Block& out, size_t n) const {
        uint16_t codes[kMaxChannels], result[kMaxChannels];
        for (size_t p = 0; p < n; ++p) {
            if (codeIn) {
                for (uint32_t i = 0; i < inCh; ++i) codes[i] = in.code[i][p];
            } else {
                for (uint32_t i = 0; i < inCh; ++i) codes[i] = inputCode(in, i, p);
            }
            interpolate(codes, result, *params);
            for (uint32_t i = 0; i < outCh; ++i) out.code[i][p] = result[i];
        }
    }
    bool codeOut() const override { return true; }
    const cmsInterpParams* params;
    uint32_t inCh, outCh;
    Kind kind = Kind::Engine;
};

// Sums in double in the engine's order, then rounds to float.
struct Matrix : Stage {
    Matrix(bool codeIn_, const _cmsStageMatrixData* data, uint32_t inCh_, uint32_t outCh_)
        : Stage(codeIn_), m(data->Double, data->Double + inCh_ * outCh_), inCh(inCh_), outCh(outCh_) {
        if (data->Offset) offset.assign(data->Offset, data->Offset + outCh_);
    }
    void eval(const Block& in, Block& out, size_t n) const override {
        if (inCh == 3 && outCh == 3) {
            eval3(in, out, n);
            return;
        }
        for (size_t p = 0; p < n; ++p) {
            float x[kMaxChannels];
            for (uint32_t j = 0; j < inCh; ++j) x[j] = input(in, j, p);
            for (uint32_t i = 0; i < outCh; ++i) {
                double t = 0;
                for (uint32_t j = 0; j < inCh; ++j) t += x[j] * m[i * inCh + j];
                if (!offset.empty()) t += offset[i];
                out.real[i][p] = static_cast<float>(t);
            }
        }
    }
    void eval3(const Block& in, Block& out, size_t n) const {
        const double* k = m.data();
        const bool off = !offset.empty();
        for (size_t p = 0; p < n; ++p) {
            const float x0 = input(in, 0, p), x1 = input(in, 1, p), x2 = input(in, 2, p);
            for (uint32_t i = 0; i < 3; ++i) {
                double t = 0;
                t += x0 * k[i * 3];
                t += x1 * k[i * 3 + 1];
                t += x2 * k[i * 3 + 2];
                if (off) t += offset[i];
                out.real[i][p] = static_cast<float>(t);
            }
        }
    }
    bool codeOut() const override { return false; }
    std::vector<double> m, offset;
    uint32_t inCh, outCh;
};

}  // namespace
}  // namespace evaluator

using namespace evaluator;
using engine_layout::pipelineOf;

namespace {

// Whether the transform is one whose default pipeline evaluation the stages
// can follow; the pipeline when it is, else null with the reason.
cmsPipeline* followablePipeline(cmsHTRANSFORM transform, uint32_t inChannels, uint32_t outChannels, uint32_t bytes,
                                std::string& reason) {
    if (!engineVersionChecked()) {
        reason = "引擎版本未经核对";
        return nullptr;
    }
    // The engine marks a format it has taken over with its own fast code
    // (8-bit matrix-shaper pairs).
    if (((cmsGetTransformInputFormat(transform) | cmsGetTransformOutputFormat(transform)) & OPTIMIZED_SH(1)) != 0) {
        reason = "管线已被引擎优化";
        return nullptr;
    }
    if (cmsGetTransformInputFormat(transform) != (CHANNELS_SH(inChannels) | BYTES_SH(bytes)) ||
        cmsGetTransformOutputFormat(transform) != (CHANNELS_SH(outChannels) | BYTES_SH(bytes))) {
        reason = "像素格式不同";
        return nullptr;
    }
    cmsPipeline* lut = pipelineOf(transform);
    if (!lut) {
        reason = "没有管线";
        return nullptr;
    }
    // Only the default evaluation is followed; an optimised pipeline (joined
    // curves, 8-bit matrix-shaper) has its own arithmetic, and is fast anyway.
    PipelinePtr reference(cmsPipelineAlloc(nullptr, 1, 1));
    if (!reference) {
        reason = "内存不足";
        return nullptr;
    }
    const auto* head = reinterpret_cast<const engine_layout::PipelineHead*>(lut);
    const auto* referenceHead = reinterpret_cast<const engine_layout::PipelineHead*>(reference.get());
    if (head->eval16 != referenceHead->eval16 || head->data != static_cast<void*>(lut) ||
        cmsPipelineInputChannels(lut) != inChannels || cmsPipelineOutputChannels(lut) != outChannels) {
        reason = "管线已被引擎优化";
        return nullptr;
    }
    // The engine's 16-bit steps take a code's float back to the same code.
    for (uint32_t c = 0; c < 65536; ++c) {
        if (saturateWord(static_cast<double>(codeToFloat(static_cast<uint16_t>(c))) * 65535.0) != c) {
            reason = "取整与引擎不同";
            return nullptr;
        }
    }
    return lut;
}

std::unique_ptr<Stage> curveStage(const cmsStage* s, bool code, bool byteInput, unsigned workers) {
    const uint32_t inCh = cmsStageInputChannels(s), outCh = cmsStageOutputChannels(s);
    const auto* data = static_cast<const _cmsStageToneCurvesData*>(cmsStageData(s));
    if (!data || !data->TheCurves || data->nCurves != inCh || inCh != outCh) return nullptr;
    bool tables = true;
    for (cmsUInt32Number i = 0; i < data->nCurves; ++i) {
        tables = tables && engine_layout::curveOf(data->TheCurves[i]).segments == 0;
    }
    if (tables) {
        auto table = std::make_unique<TableCurves>(code, data, byteInput, workers);
        if (!table->valid) return nullptr;
        return table;
    }
    if (code) return std::make_unique<SampledCurves>(data, byteInput);
    return std::make_unique<DirectCurves>(data);
}

// The compiled form of one pipeline stage, or null for one it does not know.
// code: the stage is fed 16-bit codes; byteInput: it is first and behind
// 8-bit input, so only 256 values reach it; workers: threads its proof may use.
std::unique_ptr<Stage> stageFor(cmsStage* s, bool code, bool byteInput, unsigned workers) {
    const uint32_t inCh = cmsStageInputChannels(s), outCh = cmsStageOutputChannels(s);
    switch (cmsStageType(s)) {
        case cmsSigCurveSetElemType:
            return curveStage(s, code, byteInput, workers);
        case cmsSigCLutElemType: {
            const auto* data = static_cast<const _cmsStageCLutData*>(cmsStageData(s));
            if (!data || !data->Params) return nullptr;
            if (!data->HasFloatValues) return std::make_unique<Clut16>(code, data, inCh, outCh);
            return engineStage(code, s, inCh, outCh);
        }
        case cmsSigMatrixElemType: {
            const auto* data = static_cast<const _cmsStageMatrixData*>(cmsStageData(s));
            if (data && data->Double) return std::make_unique<Matrix>(code, data, inCh, outCh);
            return nullptr;
        }
        case cmsSigXYZ2LabElemType:
            if (inCh == 3 && outCh == 3) return xyzToLabStage(code);
            return nullptr;
        case cmsSigLab2XYZElemType:
            if (inCh == 3 && outCh == 3) return labToXyzStage(code);
            return nullptr;
        case cmsSigClipNegativesElemType:
            if (inCh == outCh) return clipNegativesStage(code, inCh);
            return nullptr;
        case cmsSigIdentityElemType:
            if (inCh == outCh) return identityStage(code, inCh);
            return nullptr;
        default:
            return nullptr;
    }
}

// Float curves whose result is rounded right away (by the output, a table
// curve or a 16-bit colour table) become step searches. Returns whether the
// last stage now leaves codes.
bool searchRoundedCurves(std::vector<std::unique_ptr<Stage>>& stages, uint32_t bytes, bool finalIsCode,
                         unsigned workers) {
    for (size_t i = 0; i < stages.size(); ++i) {
        const auto* direct = dynamic_cast<const DirectCurves*>(stages[i].get());
        if (!direct) continue;
        const bool last = i + 1 == stages.size();
        const bool rounded =
            last || (stages[i + 1]->codeIn == false && (dynamic_cast<const TableCurves*>(stages[i + 1].get()) ||
                                                        dynamic_cast<const Clut16*>(stages[i + 1].get())));
        if (!rounded) continue;
        auto steps = std::make_unique<ThresholdCurves>(*direct, last && bytes == 1 ? 256 : 65536, workers);
        if (steps->searched() == 0) continue;
        if (!last) stages[i + 1]->codeIn = true;
        stages[i] = std::move(steps);
        if (last) finalIsCode = true;
    }
    return finalIsCode;
}

}  // namespace

bool ChainEvaluator::compile(cmsHTRANSFORM transform, std::string& reason) {
    cmsPipeline* lut = followablePipeline(transform, inChannels_, outChannels_, bytes_, reason);
    if (!lut) return false;
    bool code = true;  // the pipeline starts from 16-bit codes
    for (cmsStage* s = cmsPipelineGetPtrToFirstStage(lut); s; s = cmsStageNext(s)) {
        if (cmsStageInputChannels(s) > kMaxChannels || cmsStageOutputChannels(s) > kMaxChannels) {
            reason = "通道过多";
            return false;
        }
        std::unique_ptr<Stage> stage = stageFor(s, code, stages_.empty() && bytes_ == 1, workers_);
        if (!stage) {
            reason = "含未知的管线阶段";
            return false;
        }
        code = stage->codeOut();
        stages_.push_back(std::move(stage));
    }
    finalIsCode_ = searchRoundedCurves(stages_, bytes_, code, workers_);
    return true;
}

}  // namespace tiffproof
