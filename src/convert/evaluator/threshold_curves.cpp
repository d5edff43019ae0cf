// The step search for float-fed curves and its proof (see the header).
#include "threshold_curves.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "../../common/worker_threads.h"
#include "engine_layout.h"

namespace tiffproof::evaluator {

namespace {
inline uint32_t bitsOf(float x) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
}
// Pieces the set-up's loops are handed out in: large enough that handing
// them out costs nothing next to the pow calls inside, small enough that
// two threads finish together.
constexpr size_t kCodesPerPiece = 4096;
constexpr size_t kStepsPerPiece = 1024;
constexpr uint32_t kFloatsPerPiece = 1u << 14;
inline float floatOf(uint32_t u) {
    float x;
    std::memcpy(&x, &u, 4);
    return x;
}
}  // namespace

ThresholdCurves::ThresholdCurves(const DirectCurves& direct, uint32_t levels_, unsigned workers)
    : Stage(false), levels(levels_) {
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
        Search found = buildSteps(curve, workers);
        if (!found.steps.empty() && !provenRising(curve, found, workers)) found.steps.clear();
        steps.push_back(std::move(found.steps));
        buckets.push_back(steps.back().empty() ? std::vector<uint16_t>() : bucketsOf(steps.back()));
    }
}

size_t ThresholdCurves::searched() const {
    size_t n = 0;
    for (const auto& s : steps) n += s.empty() ? 0 : 1;
    return n;
}

uint16_t ThresholdCurves::level(cmsToneCurve* curve, float x) const {
    const uint16_t code = saturateWord(static_cast<double>(cmsEvalToneCurveFloat(curve, x)) * 65535.0);
    return levels == 256 ? to8From16(code) : code;
}

// The level the search gives for x in (0, 1].
uint32_t ThresholdCurves::searchLevel(const std::vector<uint32_t>& s, float x) {
    return static_cast<uint32_t>(std::upper_bound(s.begin(), s.end(), bitsOf(x)) - s.begin());
}

namespace {

bool positive(double v) { return std::isfinite(v) && v > 0; }
bool finite(double v) { return std::isfinite(v); }

// Types 4 and 5 and their inverses: a linear segment below d, a power above.
bool segmentBreaks(cmsInt32Number type, const cmsFloat64Number* p, std::vector<double>& at) {
    const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
    const bool offsets = type == 5 || type == -5;
    if (offsets && (!finite(e) || !finite(f))) return false;
    if (type > 0) {
        if (!positive(g) || !positive(a) || !finite(b) || !(c >= 0) || !finite(c) || !finite(d)) return false;
        at = {d, -b / a};
        return true;
    }
    if (!positive(g) || !positive(a) || !positive(c) || !finite(b) || !finite(d)) return false;
    const double top = a * d + b > 0 ? std::pow(a * d + b, g) : 0.0;
    at = {top, c * d, top + (offsets ? e : 0.0), c * d + (offsets ? f : 0.0)};
    if (offsets) at.push_back(e);
    // Where the power branch would cross zero, if it lies in that branch.
    if (b > 0 && std::pow(b, g) > top) at.push_back(std::pow(b, g) + (offsets ? e : 0.0));
    return true;
}

}  // namespace

// The places where the engine's formula for this curve changes branch
// (for the parameters' meaning see the ICC parametric curve types; the
// engine's type is the ICC type + 1, negative for the inverse). Any
// candidate a version of the formula could use is listed: a window
// too many costs little.
bool ThresholdCurves::branchPoints(cmsInt32Number type, const cmsFloat64Number* p, std::vector<double>& at) {
    const double g = p[0], a = p[1], b = p[2], c = p[3];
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
        case -4:
        case -5:
            return segmentBreaks(type, p, at);
        default:
            return false;
    }
}

namespace {

// The float windows (bit patterns, first and last) two codes either side
// of each break in 0..1, split into pieces; false when a window is too wide
// to check.
bool windowsAround(const std::vector<double>& breaks, std::vector<std::pair<uint32_t, uint32_t>>& windows) {
    constexpr uint64_t kMostFloats = 1u << 22;
    for (double at : breaks) {
        if (!(at > -1.0 / 65535 && at < 1.0 + 1.0 / 65535)) continue;
        const double code = std::floor(at * 65535.0);
        const float lo = static_cast<float>(std::max(0.0, (code - 1) / 65535.0));
        const float hi = static_cast<float>(std::min(1.0, (code + 2) / 65535.0));
        const uint32_t from = lo > 0 ? bitsOf(lo) : 1, to = bitsOf(hi);
        if (to >= from && to - from > kMostFloats) return false;
        for (uint32_t first = from; first <= to; first += std::min(kFloatsPerPiece, to - first + 1)) {
            windows.emplace_back(first, first + std::min(kFloatsPerPiece - 1, to - first));
            if (to - first < kFloatsPerPiece) break;
        }
    }
    return true;
}

}  // namespace

bool ThresholdCurves::provenRising(cmsToneCurve* curve, const Search& found, unsigned workers) const {
    const auto* head = &engine_layout::curveOf(curve);
    if (head->segments != 1 || !head->segment) return false;
    const cmsCurveSegment& seg = head->segment[0];
    std::vector<double> breaks;
    if (!branchPoints(seg.Type, seg.Params, breaks)) return false;
    // A segment narrower than the whole line ends somewhere: a break too.
    breaks.push_back(seg.x0);
    breaks.push_back(seg.x1);
    std::vector<std::pair<uint32_t, uint32_t>> windows;
    if (!windowsAround(breaks, windows)) return false;
    std::atomic<bool> failed{false};
    forChunks(workers, windows.size(), 1, [&](size_t begin, size_t end) {
        for (size_t w = begin; w < end && !failed.load(std::memory_order_relaxed); ++w) {
            if (!agreesOver(curve, found.steps, windows[w].first, windows[w].second)) {
                failed = true;
                return;
            }
        }
    });
    if (failed) return false;
    forChunks(workers, found.steps.size(), kStepsPerPiece, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i) {
            if (!agreesAroundStep(curve, found, i)) {
                failed = true;
                return;
            }
        }
    });
    return !failed;
}

// Around step i: two floats on each side. The search has already evaluated
// the float below the step and the step itself.
bool ThresholdCurves::agreesAroundStep(cmsToneCurve* curve, const Search& found, size_t i) const {
    const std::vector<uint32_t>& s = found.steps;
    const uint32_t one = bitsOf(1.0f), zero = bitsOf(0.0f);
    const uint32_t step = s[i];
    if (step > one) return true;
    const bool known = step != zero;
    for (uint32_t bits = step > 3 ? step - 2 : 1; bits <= std::min(step + 1, one); ++bits) {
        const bool ok = known && bits == step - 1 ? searchLevel(s, floatOf(bits)) == found.below[i]
                        : known && bits == step   ? searchLevel(s, floatOf(bits)) == found.reached[i]
                                                  : agreesOver(curve, s, bits, bits);
        if (!ok) return false;
    }
    return true;
}

// Whether the search over s gives the engine's level at every float in
// 0..1 from the bit pattern from to the bit pattern to.
bool ThresholdCurves::agreesOver(cmsToneCurve* curve, const std::vector<uint32_t>& s, uint32_t from,
                                 uint32_t to) const {
    const uint32_t* first = s.data();
    const uint32_t* last = first + s.size();
    // The search's level is the number of steps at or below the float: one
    // search at the start, then kept up as the floats rise.
    const uint32_t* above = std::upper_bound(first, last, from);
    for (uint32_t bits = from; bits <= to; ++bits) {
        while (above != last && *above <= bits) ++above;
        const float x = floatOf(bits);
        if (!(x > 0.0f && x <= 1.0f)) continue;
        if (static_cast<uint32_t>(above - first) != level(curve, x)) return false;
    }
    return true;
}

// The same parametric curve (or the same object), so the same steps.
bool ThresholdCurves::sameCurve(cmsToneCurve* a, cmsToneCurve* b) {
    if (a == b) return true;
    const cmsInt32Number type = cmsGetToneCurveParametricType(a);
    if (type == 0 || type != cmsGetToneCurveParametricType(b)) return false;
    const cmsFloat64Number* pa = cmsGetToneCurveParams(a);
    const cmsFloat64Number* pb = cmsGetToneCurveParams(b);
    const auto* ha = &engine_layout::curveOf(a);
    const auto* hb = &engine_layout::curveOf(b);
    // Bit patterns, not values: equal patterns are the same curve for
    // certain; 0 against -0 only misses a share.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    return pa && pb && std::memcmp(pa, pb, 10 * sizeof(cmsFloat64Number)) == 0 && ha->segments == 1 &&
           hb->segments == 1 && ha->segment[0].x0 == hb->segment[0].x0 && ha->segment[0].x1 == hb->segment[0].x1;
}

// steps[v] = the bit pattern of the smallest float in 0..1 whose level is
// above v (positive floats order like their bit patterns), assuming the
// level never goes down; empty when it goes down between two codes.
ThresholdCurves::Search ThresholdCurves::buildSteps(cmsToneCurve* curve, unsigned workers) const {
    const uint32_t zero = bitsOf(0.0f), one = bitsOf(1.0f);
    // Brackets from the levels at the 16-bit codes' floats. A piece that
    // finds the level going down stops the others' next pieces.
    std::vector<uint16_t> atCode(65536);
    std::vector<float> valueAt(65536);
    std::atomic<bool> falls{false};
    forChunks(workers, 65536, kCodesPerPiece, [&](size_t begin, size_t end) {
        if (falls.load(std::memory_order_relaxed)) return;
        for (size_t c = begin; c < end; ++c) {
            valueAt[c] = cmsEvalToneCurveFloat(curve, codeToFloat(static_cast<uint16_t>(c)));
            const uint16_t code = saturateWord(static_cast<double>(valueAt[c]) * 65535.0);
            atCode[c] = levels == 256 ? to8From16(code) : code;
            if (c > begin && atCode[c] < atCode[c - 1]) {
                falls = true;
                return;
            }
        }
    });
    if (falls) return {};
    for (size_t c = kCodesPerPiece; c < 65536; c += kCodesPerPiece) {
        if (atCode[c] < atCode[c - 1]) return {};
    }
    // The first code reaching each level, then each step searched apart.
    Search found;
    found.steps.assign(levels - 1, one + 1);  // past 1: never reached
    found.below.assign(levels - 1, 0);
    found.reached.assign(levels - 1, 0);
    std::vector<uint32_t> firstCode(levels - 1, 65536);
    uint32_t c = 0;
    for (uint32_t v = 1; v < levels; ++v) {
        while (c < 65536 && atCode[c] < v) ++c;
        if (c == 65536) break;
        firstCode[v - 1] = c;
    }
    forChunks(workers, levels - 1, kStepsPerPiece, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const uint32_t at = firstCode[i];
            if (at == 65536) break;  // and every later level: never reached
            found.steps[i] = at == 0 ? zero
                                     : stepBetween(curve, static_cast<uint32_t>(i + 1), at, valueAt, atCode,
                                                   found.below[i], found.reached[i]);
        }
    });
    return found;
}

// The smallest float (as bits) between the floats of codes c - 1 and c whose
// level reaches v; valueAt and atCode hold the curve and its level at every
// code's float. belowLevel and reachedLevel get the levels at the float just
// below the result and at the result.
uint32_t ThresholdCurves::stepBetween(cmsToneCurve* curve, uint32_t v, uint32_t c, const std::vector<float>& valueAt,
                                      const std::vector<uint16_t>& atCode, uint16_t& belowLevel,
                                      uint16_t& reachedLevel) const {
    uint16_t last = 0;
    auto reaches = [&](uint32_t bits) {
        last = level(curve, floatOf(bits));
        return last >= v;
    };
    // The step lies between the two codes' floats: guess it by linear
    // interpolation, bracket the guess, then halve the bracket.
    uint32_t below = bitsOf(codeToFloat(static_cast<uint16_t>(c - 1)));
    uint32_t reached = bitsOf(codeToFloat(static_cast<uint16_t>(c)));
    belowLevel = atCode[c - 1];
    reachedLevel = atCode[c];
    auto move = [&](bool up, uint32_t bits) {
        if (up) {
            reached = bits;
            reachedLevel = last;
        } else {
            below = bits;
            belowLevel = last;
        }
    };
    const double y0 = valueAt[c - 1], y1 = valueAt[c];
    if (levels == 65536 && reached - below > 4 && y1 > y0) {
        const double x0 = codeToFloat(static_cast<uint16_t>(c - 1)), x1 = codeToFloat(static_cast<uint16_t>(c));
        const double target = (v - 0.5) / 65535.0;
        const double x = x0 + (x1 - x0) * std::min(1.0, std::max(0.0, (target - y0) / (y1 - y0)));
        uint32_t guess = bitsOf(static_cast<float>(x));
        guess = std::min(std::max(guess, below + 1), reached - 1);
        if (reaches(guess)) {
            move(true, guess);
            for (uint32_t step = 1; reached - below > step; step *= 2) {
                const bool up = reaches(reached - step);
                move(up, reached - step);
                if (!up) break;
            }
        } else {
            move(false, guess);
            for (uint32_t step = 1; reached - below > step; step *= 2) {
                const bool up = reaches(below + step);
                move(up, below + step);
                if (up) break;
            }
        }
    }
    while (reached - below > 1) {
        const uint32_t m = below + (reached - below) / 2;
        move(reaches(m), m);
    }
    return reached;
}

std::vector<uint16_t> ThresholdCurves::bucketsOf(const std::vector<uint32_t>& steps) {
    const uint32_t count = (bitsOf(1.0f) >> kBucketShift) + 2;
    std::vector<uint16_t> base(count);
    size_t at = 0;
    for (uint32_t k = 0; k < count; ++k) {
        while (at < steps.size() && steps[at] < (k << kBucketShift)) ++at;
        base[k] = static_cast<uint16_t>(at);
    }
    return base;
}

void ThresholdCurves::eval(const Block& in, Block& out, size_t n) const {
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

}  // namespace tiffproof::evaluator
