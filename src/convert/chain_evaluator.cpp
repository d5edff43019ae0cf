#include "chain_evaluator.h"

#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "../common/handles.h"

namespace tiffproof {

namespace {

// The engine version whose private layouts and arithmetic this file follows.
constexpr int kCheckedEngineVersion = 2140;

// Leading members of the engine's private structures in Little CMS 2.14:
// the only way to reach a transform's pipeline and see whether the pipeline
// is evaluated the default way (float stages between 16-bit ends). Read only
// after the version check; everything read is then proven by comparison.
using EngineFn = void (*)();
struct EngineCache {
    cmsUInt16Number in[cmsMAXCHANNELS];
    cmsUInt16Number out[cmsMAXCHANNELS];
};
struct EngineTransformHead {
    cmsUInt32Number inputFormat, outputFormat;
    EngineFn xform;
    EngineFn fromInput, toOutput;
    EngineFn fromInputFloat, toOutputFloat;
    EngineCache cache;
    cmsPipeline* lut;
};
struct EnginePipelineHead {
    cmsStage* elements;
    cmsUInt32Number inputChannels, outputChannels;
    void* data;
    EngineFn eval16;
    EngineFn evalFloat;
};
struct EngineCurveHead {
    void* interpParams;
    cmsUInt32Number segments;  // 0: a 16-bit table, read at 16-bit positions
    cmsCurveSegment* segment;  // the segments' domains, types and parameters
};

cmsPipeline* pipelineOf(cmsHTRANSFORM transform) {
    return static_cast<EngineTransformHead*>(transform)->lut;
}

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

}  // namespace

// A block of pixels between stages, one array per channel: either 16-bit
// codes (standing for the float code / 65535, as the engine's 16-bit steps
// leave it) or floats.
constexpr size_t kBlock = 64;
struct Block {
    float real[kMaxChannels][kBlock];
    uint16_t code[kMaxChannels][kBlock];
};

struct ChainEvaluator::Stage {
    explicit Stage(bool codeIn_) : codeIn(codeIn_) {}
    virtual ~Stage() = default;
    virtual void eval(const Block& in, Block& out, size_t n) const = 0;
    virtual bool codeOut() const = 0;
    float input(const Block& b, uint32_t c, size_t p) const {
        return codeIn ? codeToFloat(b.code[c][p]) : b.real[c][p];
    }
    uint16_t inputCode(const Block& b, uint32_t c, size_t p) const {
        return codeIn ? b.code[c][p] : saturateWord(static_cast<double>(b.real[c][p]) * 65535.0);
    }
    bool codeIn;
};

namespace {

using Stage = ChainEvaluator::Stage;

// The engine's 16-bit linear interpolation in a table of domain + 1 entries,
// in the same integer types.
inline uint16_t lerpTable(const uint16_t* table, uint32_t domain, uint16_t v) {
    if (v == 0xffff || domain == 0) return table[domain];
    int val = static_cast<int>(domain * v);
    val = val + ((val + 0x7fff) / 0xffff);
    const int cell = val >> 16;
    const int rest = val & 0xffff;
    const int lo = table[cell], hi = table[cell + 1];
    uint32_t dif = static_cast<uint32_t>(hi - lo) * static_cast<uint32_t>(rest) + 0x8000u;
    dif = (dif >> 16) + static_cast<uint32_t>(lo);
    return static_cast<uint16_t>(dif);
}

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
    TableCurves(bool codeIn_, const _cmsStageToneCurvesData* data, bool byteInput) : Stage(codeIn_) {
        for (cmsUInt32Number i = 0; i < data->nCurves; ++i) {
            cmsToneCurve* curve = data->TheCurves[i];
            Curve c;
            c.table = cmsGetToneCurveEstimatedTable(curve);
            const cmsUInt32Number entries = cmsGetToneCurveEstimatedTableEntries(curve);
            if (!c.table || entries == 0 || entries > 32768) valid = false;
            if (!valid) break;
            c.domain = entries - 1;
            c.identity = true;
            for (uint32_t v = 0; v < 65536; ++v) {
                const uint16_t ours = lerpTable(c.table, c.domain, static_cast<uint16_t>(v));
                c.identity = c.identity && ours == v;
                // The interpolation above is the engine's own: proven here
                // at every position it can be asked for.
                if (ours != cmsEvalToneCurve16(curve, static_cast<uint16_t>(v))) valid = false;
            }
            if (byteInput) {
                for (uint32_t b = 0; b < 256; ++b) c.bytes.push_back(cmsEvalToneCurve16(curve, static_cast<uint16_t>(b * 257)));
            }
            curves.push_back(std::move(c));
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
                for (size_t p = 0; p < n; ++p) o[p] = lerpTable(c.table, c.domain, inputCode(in, ch, p));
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

// Float-input curves whose result the next step rounds to a 16-bit code (or
// the output to a byte): the rounded result is a step function of the input,
// so where it is proven never to go down over 0..1 it is found by a binary
// search over the inputs at which it steps, computed once from the engine's
// own curve. Inputs outside 0..1, and every curve without that proof, are
// evaluated by the engine itself, pixel by pixel.
//
// The proof, for one curve (provenRising):
// - it is one parametric segment of type 1 to 5 or their inverses over the
//   whole line, with parameters that make each branch of the formula rising
//   (exponent and slopes positive). Inside a branch the engine computes with
//   multiplications, additions and divisions by positive constants, which
//   IEEE rounding keeps monotone, and pow, which is within an ulp of a
//   double; the result goes to float and then to a code, both monotone.
//   pow's error could only swap two results lying within 2^-52 of a level
//   boundary, i.e. next to a step (neighbouring floats are 2^-24 apart):
//   the two floats on each side of every step are evaluated and must agree
//   with the search;
// - between branches the formula may jump down (a type 4 curve whose pieces
//   do not meet once its parameters are stored in s15Fixed16): every float
//   of the three code intervals around every place a branch or a segment
//   changes is evaluated and must agree with the search;
// - the rounded result at the 65 536 codes does not go down.
// Anything else (sampled segments, several segments, types 6 to 8, curves
// falling or too dense near a break to enumerate) is the engine's.
struct ThresholdCurves : Stage {
    // levels: 65536 for 16-bit codes, 256 when the output keeps only a byte.
    ThresholdCurves(const DirectCurves& direct, uint32_t levels_) : Stage(false), levels(levels_) {
        for (cmsToneCurve* curve : direct.curves) {
            // Equal curves share their steps (sRGB's three channels).
            size_t same = curves.size();
            for (size_t j = 0; j < curves.size(); ++j) {
                if (sameCurve(curve, curves[j])) {
                    same = j;
                    break;
                }
            }
            curves.push_back(curve);
            if (same < steps.size()) {
                steps.push_back(steps[same]);
                buckets.push_back(buckets[same]);
                continue;
            }
            std::vector<uint32_t> s = buildSteps(curve);
            if (!s.empty() && !provenRising(curve, s)) s.clear();
            steps.push_back(std::move(s));
            buckets.push_back(levels == 65536 && !steps.back().empty() ? bucketsOf(steps.back())
                                                                       : std::vector<uint16_t>());
        }
    }
    // How many curves are searched rather than evaluated by the engine.
    size_t searched() const {
        size_t n = 0;
        for (const auto& s : steps) n += s.empty() ? 0 : 1;
        return n;
    }
    uint16_t level(cmsToneCurve* curve, float x) const {
        const uint16_t code = saturateWord(static_cast<double>(cmsEvalToneCurveFloat(curve, x)) * 65535.0);
        return levels == 256 ? to8From16(code) : code;
    }
    // The level the search gives for x in (0, 1].
    static uint32_t searchLevel(const std::vector<uint32_t>& s, float x) {
        return static_cast<uint32_t>(std::upper_bound(s.begin(), s.end(), bitsOf(x)) - s.begin());
    }
    // The places where the engine's formula for this curve changes branch
    // (for the parameters' meaning see the ICC parametric curve types; the
    // engine's type is the ICC type + 1, negative for the inverse). Any
    // candidate a version of the formula could use is listed: a window
    // too many costs little.
    static bool branchPoints(cmsInt32Number type, const cmsFloat64Number* p, std::vector<double>& at) {
        const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
        auto positive = [](double v) { return std::isfinite(v) && v > 0; };
        auto finite = [](double v) { return std::isfinite(v); };
        switch (type) {
            case 1:
            case -1:
                return positive(g);
            case 2:
            case 3:
                if (!positive(g) || !positive(a) || !finite(b) || !finite(c)) return false;
                at = {-b / a, 0.0};
                return true;
            case -2:
            case -3:
                if (!positive(g) || !positive(a) || !finite(b) || !finite(c)) return false;
                at = {c, b > 0 ? std::pow(b, g) : 0.0, b > 0 ? std::pow(b, g) + c : c};
                return true;
            case 4:
            case 5:
                if (!positive(g) || !positive(a) || !finite(b) || !(c >= 0) || !finite(c) || !finite(d)) return false;
                if (type == 5 && (!finite(e) || !finite(f))) return false;
                at = {d, -b / a};
                return true;
            case -4:
            case -5: {
                if (!positive(g) || !positive(a) || !positive(c) || !finite(b) || !finite(d)) return false;
                if (type == -5 && (!finite(e) || !finite(f))) return false;
                const double top = a * d + b > 0 ? std::pow(a * d + b, g) : 0.0;
                at = {top, c * d, top + (type == -5 ? e : 0.0), c * d + (type == -5 ? f : 0.0)};
                if (type == -5) at.push_back(e);
                // Where the power branch would cross zero, if it lies in that branch.
                if (b > 0 && std::pow(b, g) > top) at.push_back(std::pow(b, g) + (type == -5 ? e : 0.0));
                return true;
            }
            default:
                return false;
        }
    }
    bool provenRising(cmsToneCurve* curve, const std::vector<uint32_t>& s) const {
        const auto* head = reinterpret_cast<const EngineCurveHead*>(curve);
        if (head->segments != 1 || !head->segment) return false;
        const cmsCurveSegment& seg = head->segment[0];
        std::vector<double> breaks;
        if (!branchPoints(seg.Type, seg.Params, breaks)) return false;
        // A segment narrower than the whole line ends somewhere: a break too.
        breaks.push_back(seg.x0);
        breaks.push_back(seg.x1);
        auto agrees = [&](uint32_t bits) {
            const float x = floatOf(bits);
            return !(x > 0.0f && x <= 1.0f) || searchLevel(s, x) == level(curve, x);
        };
        constexpr uint64_t kMostFloats = 1u << 22;
        for (double at : breaks) {
            if (!(at > -1.0 / 65535 && at < 1.0 + 1.0 / 65535)) continue;
            const double code = std::floor(at * 65535.0);
            const float lo = static_cast<float>(std::max(0.0, (code - 1) / 65535.0));
            const float hi = static_cast<float>(std::min(1.0, (code + 2) / 65535.0));
            const uint32_t from = lo > 0 ? bitsOf(lo) : 1, to = bitsOf(hi);
            if (to >= from && to - from > kMostFloats) return false;
            for (uint32_t bits = from; bits <= to; ++bits) {
                if (!agrees(bits)) return false;
            }
        }
        // Around every step: two floats on each side.
        const uint32_t one = bitsOf(1.0f);
        for (uint32_t step : s) {
            if (step > one) continue;
            for (uint32_t bits = step > 3 ? step - 2 : 1; bits <= std::min(step + 1, one); ++bits) {
                if (!agrees(bits)) return false;
            }
        }
        return true;
    }
    // The same parametric curve (or the same object), so the same steps.
    static bool sameCurve(cmsToneCurve* a, cmsToneCurve* b) {
        if (a == b) return true;
        const cmsInt32Number type = cmsGetToneCurveParametricType(a);
        if (type == 0 || type != cmsGetToneCurveParametricType(b)) return false;
        const cmsFloat64Number* pa = cmsGetToneCurveParams(a);
        const cmsFloat64Number* pb = cmsGetToneCurveParams(b);
        const auto* ha = reinterpret_cast<const EngineCurveHead*>(a);
        const auto* hb = reinterpret_cast<const EngineCurveHead*>(b);
        return pa && pb && std::memcmp(pa, pb, 10 * sizeof(cmsFloat64Number)) == 0 && ha->segments == 1 &&
               hb->segments == 1 && ha->segment[0].x0 == hb->segment[0].x0 &&
               ha->segment[0].x1 == hb->segment[0].x1;
    }
    static uint32_t bitsOf(float x) {
        uint32_t u;
        std::memcpy(&u, &x, 4);
        return u;
    }
    static float floatOf(uint32_t u) {
        float x;
        std::memcpy(&x, &u, 4);
        return x;
    }
    // steps[v] = the bit pattern of the smallest float in 0..1 whose level is
    // above v (positive floats order like their bit patterns), assuming the
    // level never goes down; empty when it goes down between two codes.
    std::vector<uint32_t> buildSteps(cmsToneCurve* curve) const {
        const uint32_t zero = bitsOf(0.0f), one = bitsOf(1.0f);
        // Brackets from the levels at the 16-bit codes' floats.
        std::vector<uint16_t> atCode(65536);
        std::vector<float> valueAt(65536);
        for (uint32_t c = 0; c < 65536; ++c) {
            valueAt[c] = cmsEvalToneCurveFloat(curve, codeToFloat(static_cast<uint16_t>(c)));
            const uint16_t code = saturateWord(static_cast<double>(valueAt[c]) * 65535.0);
            atCode[c] = levels == 256 ? to8From16(code) : code;
            if (c > 0 && atCode[c] < atCode[c - 1]) return {};
        }
        std::vector<uint32_t> result(levels - 1, one + 1);  // past 1: never reached
        auto reaches = [&](uint32_t bits, uint32_t v) { return level(curve, floatOf(bits)) >= v; };
        uint32_t c = 0;
        for (uint32_t v = 1; v < levels; ++v) {
            while (c < 65536 && atCode[c] < v) ++c;
            if (c == 65536) break;
            if (c == 0) {
                result[v - 1] = zero;
                continue;
            }
            // The step lies between the two codes' floats: guess it by linear
            // interpolation, bracket the guess, then halve the bracket.
            uint32_t below = bitsOf(codeToFloat(static_cast<uint16_t>(c - 1)));
            uint32_t reached = bitsOf(codeToFloat(static_cast<uint16_t>(c)));
            const double y0 = valueAt[c - 1], y1 = valueAt[c];
            if (levels == 65536 && reached - below > 4 && y1 > y0) {
                const double x0 = codeToFloat(static_cast<uint16_t>(c - 1)), x1 = codeToFloat(static_cast<uint16_t>(c));
                const double target = (v - 0.5) / 65535.0;
                const double x = x0 + (x1 - x0) * std::min(1.0, std::max(0.0, (target - y0) / (y1 - y0)));
                uint32_t guess = bitsOf(static_cast<float>(x));
                guess = std::min(std::max(guess, below + 1), reached - 1);
                if (reaches(guess, v)) {
                    reached = guess;
                    for (uint32_t step = 1; reached - below > step; step *= 2) {
                        if (!reaches(reached - step, v)) {
                            below = reached - step;
                            break;
                        }
                        reached -= step;
                    }
                } else {
                    below = guess;
                    for (uint32_t step = 1; reached - below > step; step *= 2) {
                        if (reaches(below + step, v)) {
                            reached = below + step;
                            break;
                        }
                        below += step;
                    }
                }
            }
            while (reached - below > 1) {
                const uint32_t m = below + (reached - below) / 2;
                if (reaches(m, v)) reached = m; else below = m;
            }
            result[v - 1] = reached;
        }
        return result;
    }
    // For 16-bit levels: per 2^13 float bit patterns, how many steps lie
    // below, so a search only looks at the few steps in one such range.
    static constexpr unsigned kBucketShift = 13;
    static std::vector<uint16_t> bucketsOf(const std::vector<uint32_t>& steps) {
        const uint32_t count = (bitsOf(1.0f) >> kBucketShift) + 2;
        std::vector<uint16_t> base(count);
        size_t at = 0;
        for (uint32_t k = 0; k < count; ++k) {
            while (at < steps.size() && steps[at] < (k << kBucketShift)) ++at;
            base[k] = static_cast<uint16_t>(at);
        }
        return base;
    }
    void eval(const Block& in, Block& out, size_t n) const override {
        for (size_t i = 0; i < curves.size(); ++i) {
            const uint32_t* s = steps[i].data();
            const size_t count = steps[i].size();
            const uint16_t* base = buckets[i].empty() ? nullptr : buckets[i].data();
            for (size_t p = 0; p < n; ++p) {
                const float x = in.real[i][p];
                uint32_t v;
                if (count && x > 0.0f && x <= 1.0f) {
                    const uint32_t b = bitsOf(x);
                    if (base) {
                        const uint32_t k = b >> kBucketShift;
                        v = static_cast<uint32_t>(std::upper_bound(s + base[k], s + base[k + 1], b) - s);
                    } else {
                        v = static_cast<uint32_t>(std::upper_bound(s, s + count, b) - s);
                    }
                } else {
                    v = level(curves[i], x);
                }
                out.code[i][p] = static_cast<uint16_t>(levels == 256 ? v * 257 : v);
            }
        }
    }
    bool codeOut() const override { return true; }
    uint32_t levels;
    std::vector<cmsToneCurve*> curves;
    std::vector<std::vector<uint32_t>> steps;
    std::vector<std::vector<uint16_t>> buckets;
};

// A 16-bit colour table: the engine's own interpolation on 16-bit codes,
// without its float round trip.
struct Clut16 : Stage {
    Clut16(bool codeIn_, const _cmsStageCLutData* data, uint32_t inCh_, uint32_t outCh_)
        : Stage(codeIn_), params(data->Params), inCh(inCh_), outCh(outCh_) {}
    void eval(const Block& in, Block& out, size_t n) const override {
        uint16_t codes[kMaxChannels], result[kMaxChannels];
        for (size_t p = 0; p < n; ++p) {
            for (uint32_t i = 0; i < inCh; ++i) codes[i] = inputCode(in, i, p);
            params->Interpolation.Lerp16(codes, result, params);
            for (uint32_t i = 0; i < outCh; ++i) out.code[i][p] = result[i];
        }
    }
    bool codeOut() const override { return true; }
    const cmsInterpParams* params;
    uint32_t inCh, outCh;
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
    static bool settled(double d) {
        return static_cast<float>(d - 1e-12) == static_cast<float>(d + 1e-12);
    }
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

ChainEvaluator::~ChainEvaluator() = default;

bool ChainEvaluator::compile(cmsHTRANSFORM transform, std::string& reason) {
    if (LCMS_VERSION != kCheckedEngineVersion || cmsGetEncodedCMMversion() != kCheckedEngineVersion) {
        reason = "引擎版本未经核对";
        return false;
    }
    // The engine marks a format it has taken over with its own fast code
    // (8-bit matrix-shaper pairs).
    if (((cmsGetTransformInputFormat(transform) | cmsGetTransformOutputFormat(transform)) & OPTIMIZED_SH(1)) != 0) {
        reason = "管线已被引擎优化";
        return false;
    }
    if (cmsGetTransformInputFormat(transform) != (CHANNELS_SH(inChannels_) | BYTES_SH(bytes_)) ||
        cmsGetTransformOutputFormat(transform) != (CHANNELS_SH(outChannels_) | BYTES_SH(bytes_))) {
        reason = "像素格式不同";
        return false;
    }
    cmsPipeline* lut = pipelineOf(transform);
    if (!lut) {
        reason = "没有管线";
        return false;
    }
    // Only the default evaluation is followed; an optimised pipeline (joined
    // curves, 8-bit matrix-shaper) has its own arithmetic, and is fast anyway.
    PipelinePtr reference(cmsPipelineAlloc(nullptr, 1, 1));
    if (!reference) {
        reason = "内存不足";
        return false;
    }
    const auto* head = reinterpret_cast<const EnginePipelineHead*>(lut);
    const auto* referenceHead = reinterpret_cast<const EnginePipelineHead*>(reference.get());
    if (head->eval16 != referenceHead->eval16 || head->data != static_cast<void*>(lut) ||
        cmsPipelineInputChannels(lut) != inChannels_ || cmsPipelineOutputChannels(lut) != outChannels_) {
        reason = "管线已被引擎优化";
        return false;
    }
    // The engine's 16-bit steps take a code's float back to the same code.
    for (uint32_t c = 0; c < 65536; ++c) {
        if (saturateWord(static_cast<double>(codeToFloat(static_cast<uint16_t>(c))) * 65535.0) != c) {
            reason = "取整与引擎不同";
            return false;
        }
    }

    bool code = true;  // the pipeline starts from 16-bit codes
    for (cmsStage* s = cmsPipelineGetPtrToFirstStage(lut); s; s = cmsStageNext(s)) {
        const uint32_t inCh = cmsStageInputChannels(s), outCh = cmsStageOutputChannels(s);
        if (inCh > kMaxChannels || outCh > kMaxChannels) {
            reason = "通道过多";
            return false;
        }
        std::unique_ptr<Stage> stage;
        switch (cmsStageType(s)) {
            case cmsSigCurveSetElemType: {
                const auto* data = static_cast<const _cmsStageToneCurvesData*>(cmsStageData(s));
                if (!data || !data->TheCurves || data->nCurves != inCh || inCh != outCh) break;
                bool tables = true;
                for (cmsUInt32Number i = 0; i < data->nCurves; ++i) {
                    tables = tables && reinterpret_cast<const EngineCurveHead*>(data->TheCurves[i])->segments == 0;
                }
                const bool byteInput = stages_.empty() && bytes_ == 1;
                if (tables) {
                    stage = std::make_unique<TableCurves>(code, data, byteInput);
                } else if (code) {
                    stage = std::make_unique<SampledCurves>(data, byteInput);
                } else {
                    stage = std::make_unique<DirectCurves>(data);
                }
                break;
            }
            case cmsSigCLutElemType: {
                const auto* data = static_cast<const _cmsStageCLutData*>(cmsStageData(s));
                if (!data || !data->Params) break;
                if (data->HasFloatValues) {
                    stage = std::make_unique<EngineStage>(code, s, inCh, outCh);
                } else {
                    stage = std::make_unique<Clut16>(code, data, inCh, outCh);
                }
                break;
            }
            case cmsSigMatrixElemType: {
                const auto* data = static_cast<const _cmsStageMatrixData*>(cmsStageData(s));
                if (data && data->Double) stage = std::make_unique<Matrix>(code, data, inCh, outCh);
                break;
            }
            case cmsSigXYZ2LabElemType:
                if (inCh == 3 && outCh == 3) stage = std::make_unique<XyzToLab>(code);
                break;
            case cmsSigLab2XYZElemType:
                if (inCh == 3 && outCh == 3) stage = std::make_unique<LabToXyz>(code);
                break;
            case cmsSigClipNegativesElemType:
                if (inCh == outCh) stage = std::make_unique<ClipNegatives>(code, inCh);
                break;
            case cmsSigIdentityElemType:
                if (inCh == outCh) stage = std::make_unique<Identity>(code, inCh);
                break;
            default:
                break;
        }
        if (auto* engine = dynamic_cast<EngineStage*>(stage.get()); engine && !engine->pipeline) stage.reset();
        if (auto* table = dynamic_cast<TableCurves*>(stage.get()); table && !table->valid) stage.reset();
        if (!stage) {
            reason = "含未知的管线阶段";
            return false;
        }
        code = stage->codeOut();
        stages_.push_back(std::move(stage));
    }
    finalIsCode_ = code;

    // Float curves whose result is rounded right away (by the output, a
    // table curve or a 16-bit colour table) become step searches.
    for (size_t i = 0; i < stages_.size(); ++i) {
        const auto* direct = dynamic_cast<const DirectCurves*>(stages_[i].get());
        if (!direct) continue;
        const bool last = i + 1 == stages_.size();
        const bool rounded = last || (stages_[i + 1]->codeIn == false &&
                                      (dynamic_cast<const TableCurves*>(stages_[i + 1].get()) ||
                                       dynamic_cast<const Clut16*>(stages_[i + 1].get())));
        if (!rounded) continue;
        auto steps = std::make_unique<ThresholdCurves>(*direct, last && bytes_ == 1 ? 256 : 65536);
        if (steps->searched() == 0) continue;
        if (!last) stages_[i + 1]->codeIn = true;
        stages_[i] = std::move(steps);
        if (last) finalIsCode_ = true;
    }
    return true;
}

void ChainEvaluator::run(const uint8_t* in, uint8_t* out, size_t count) const {
    Block a, b;
    for (size_t done = 0; done < count; done += kBlock) {
        const size_t n = std::min(kBlock, count - done);
        if (bytes_ == 1) {
            for (size_t p = 0; p < n; ++p) {
                for (uint32_t i = 0; i < inChannels_; ++i) a.code[i][p] = static_cast<uint16_t>(in[i] * 257u);
                in += inChannels_;
            }
        } else {
            for (size_t p = 0; p < n; ++p) {
                for (uint32_t i = 0; i < inChannels_; ++i) std::memcpy(&a.code[i][p], in + 2 * i, 2);
                in += inChannels_ * 2;
            }
        }
        Block* cur = &a;
        Block* next = &b;
        for (const auto& s : stages_) {
            s->eval(*cur, *next, n);
            std::swap(cur, next);
        }
        for (size_t p = 0; p < n; ++p) {
            for (uint32_t i = 0; i < outChannels_; ++i) {
                const uint16_t v = finalIsCode_ ? cur->code[i][p]
                                                : saturateWord(static_cast<double>(cur->real[i][p]) * 65535.0);
                if (bytes_ == 1) {
                    *out++ = static_cast<uint8_t>(to8From16(v));
                } else {
                    std::memcpy(out, &v, 2);
                    out += 2;
                }
            }
        }
    }
}

namespace {

// The pixels both evaluators must agree on, as 16-bit codes per channel
// (reduced to 8 bits for 8-bit formats): the corners of the input cube,
// every node of the first colour table's grid, gray and single-channel
// ramps, and seeded random pixels.
std::vector<uint8_t> proofPixels(cmsPipeline* lut, uint32_t channels, uint32_t bytes) {
    std::vector<std::vector<uint16_t>> pixels;
    auto add = [&](std::vector<uint16_t> px) { pixels.push_back(std::move(px)); };
    const uint32_t cornerChannels = std::min<uint32_t>(channels, 10);
    for (uint32_t m = 0; m < (1u << cornerChannels); ++m) {
        std::vector<uint16_t> px(channels, 0);
        for (uint32_t i = 0; i < cornerChannels; ++i) px[i] = (m >> i) & 1 ? 0xffff : 0;
        add(px);
    }
    uint32_t gridPoints = 17, tableInputs = 0;
    for (cmsStage* s = cmsPipelineGetPtrToFirstStage(lut); s; s = cmsStageNext(s)) {
        if (cmsStageType(s) != cmsSigCLutElemType) continue;
        const auto* data = static_cast<const _cmsStageCLutData*>(cmsStageData(s));
        if (!data || !data->Params) continue;
        if (tableInputs == 0) gridPoints = std::max<uint32_t>(2, data->Params->nSamples[0]);
        tableInputs = std::max<uint32_t>(tableInputs, cmsStageInputChannels(s));
    }
    // Every node up to about 100 000 of them; beyond that every few.
    uint64_t nodes = 1;
    for (uint32_t i = 0; i < channels; ++i) nodes = std::min<uint64_t>(nodes * gridPoints, 1ull << 40);
    const uint64_t step = std::max<uint64_t>(1, nodes / 100000);
    for (uint64_t n = 0; n < nodes; n += step) {
        std::vector<uint16_t> px(channels);
        uint64_t rest = n;
        for (uint32_t i = 0; i < channels; ++i) {
            const uint32_t node = static_cast<uint32_t>(rest % gridPoints);
            rest /= gridPoints;
            px[i] = static_cast<uint16_t>(std::floor(node * 65535.0 / (gridPoints - 1) + 0.5));
        }
        add(px);
    }
    const uint32_t rampStep = bytes == 1 ? 257 : 64;
    for (uint32_t v = 0; v <= 65535; v += rampStep) {
        add(std::vector<uint16_t>(channels, static_cast<uint16_t>(v)));
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<uint16_t> px(channels, 0);
            px[c] = static_cast<uint16_t>(v);
            add(px);
        }
    }
    std::mt19937 random(20261215);
    for (int n = 0; n < 4096; ++n) {
        std::vector<uint16_t> px(channels);
        for (uint16_t& s : px) s = static_cast<uint16_t>(random() & 0xffff);
        add(px);
    }
    // Interpolating an n-input table visits about 2^n cells' corners, in the
    // engine and in the evaluator alike: the number of pixels checked shrinks
    // with that cost, so a 15-ink table costs as much to check as a CMYK one
    // with 2^11 times as many pixels (the check is a second line; each stage
    // is accepted by its own argument above).
    const size_t budget = std::max<size_t>(512, size_t{1} << (22 - std::min<uint32_t>(tableInputs, 13)));
    if (pixels.size() > budget) {
        std::vector<std::vector<uint16_t>> kept;
        kept.reserve(budget);
        for (size_t i = 0; i < budget; ++i) kept.push_back(std::move(pixels[i * pixels.size() / budget]));
        pixels.swap(kept);
    }
    std::vector<uint8_t> packed(pixels.size() * channels * bytes);
    uint8_t* p = packed.data();
    for (const auto& px : pixels) {
        for (uint16_t s : px) {
            if (bytes == 1) {
                *p++ = static_cast<uint8_t>((s + 128) / 257);
            } else {
                std::memcpy(p, &s, 2);
                p += 2;
            }
        }
    }
    return packed;
}

}  // namespace

bool ChainEvaluator::matchesEngine(cmsHTRANSFORM transform, std::string& reason) const {
    const std::vector<uint8_t> in = proofPixels(pipelineOf(transform), inChannels_, bytes_);
    const size_t count = in.size() / (inChannels_ * bytes_);
    std::vector<uint8_t> engine(count * outChannels_ * bytes_), ours(engine.size());
    cmsDoTransform(transform, in.data(), engine.data(), static_cast<cmsUInt32Number>(count));
    run(in.data(), ours.data(), count);
    if (engine != ours) {
        reason = "与引擎结果不一致";
        return false;
    }
    return true;
}

std::unique_ptr<ChainEvaluator> ChainEvaluator::create(cmsHTRANSFORM transform, uint32_t inChannels,
                                                       uint32_t outChannels, uint32_t bytesPerSample,
                                                       std::string& reason, bool selfCheck) {
    if (!transform || inChannels == 0 || inChannels > kMaxChannels || outChannels == 0 ||
        outChannels > kMaxChannels || (bytesPerSample != 1 && bytesPerSample != 2)) {
        reason = "不支持的格式";
        return nullptr;
    }
    std::unique_ptr<ChainEvaluator> e(new ChainEvaluator);
    e->inChannels_ = inChannels;
    e->outChannels_ = outChannels;
    e->bytes_ = bytesPerSample;
    if (!e->compile(transform, reason) || (selfCheck && !e->matchesEngine(transform, reason))) return nullptr;
    return e;
}

namespace {
void passThrough(const cmsFloat32Number in[], cmsFloat32Number out[], const cmsStage* stage) {
    std::memmove(out, in, cmsStageOutputChannels(stage) * sizeof(cmsFloat32Number));
}
}  // namespace

bool ChainEvaluator::appendUnknownStageForTest(cmsHTRANSFORM transform) {
    if (cmsGetEncodedCMMversion() != kCheckedEngineVersion) return false;
    cmsPipeline* lut = pipelineOf(transform);
    const cmsUInt32Number ch = cmsPipelineOutputChannels(lut);
    cmsStage* stage = _cmsStageAllocPlaceholder(nullptr, static_cast<cmsStageSignature>(0x74657374), ch, ch,
                                                passThrough, nullptr, nullptr, nullptr);
    return stage && cmsPipelineInsertStage(lut, cmsAT_END, stage);
}

}  // namespace tiffproof
