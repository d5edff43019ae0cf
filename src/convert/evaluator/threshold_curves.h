#pragma once

// Curves fed floating-point values whose result is rounded (to a 16-bit
// code for the next stage, or through the output to a byte): the rounded
// result is a step function of the input, so where it is proven never to go
// down over 0..1 it is found by a binary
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
#include <cstdint>
#include <vector>

#include "evaluator_stages.h"

namespace tiffproof::evaluator {

struct ThresholdCurves : Stage {
    // levels: 65536 for 16-bit codes, 256 when the output keeps only a byte.
    // The set-up (search and proof) is spread over up to workers threads;
    // what it decides does not depend on how many.
    ThresholdCurves(const DirectCurves& direct, uint32_t levels_, unsigned workers = 1);
    // How many curves are searched rather than evaluated by the engine.
    size_t searched() const;
    // The steps found for curve i (empty when the engine evaluates it).
    const std::vector<uint32_t>& stepsOf(size_t i) const { return steps[i]; }
    void eval(const Block& in, Block& out, size_t n) const override;
    bool codeOut() const override { return true; }

private:
    // The steps of one curve and, for each step the search bracketed, the
    // levels it found at the float just below the step and at the step.
    struct Search {
        std::vector<uint32_t> steps;
        std::vector<uint16_t> below, reached;
    };
    uint16_t level(cmsToneCurve* curve, float x) const;
    static uint32_t searchLevel(const std::vector<uint32_t>& s, float x);
    static bool branchPoints(cmsInt32Number type, const cmsFloat64Number* p, std::vector<double>& at);
    bool provenRising(cmsToneCurve* curve, const Search& found, unsigned workers) const;
    bool agreesAroundStep(cmsToneCurve* curve, const Search& found, size_t i) const;
    bool agreesOver(cmsToneCurve* curve, const std::vector<uint32_t>& s, uint32_t from, uint32_t to) const;
    static bool sameCurve(cmsToneCurve* a, cmsToneCurve* b);
    Search buildSteps(cmsToneCurve* curve, unsigned workers) const;
    uint32_t stepBetween(cmsToneCurve* curve, uint32_t v, uint32_t c, const std::vector<float>& valueAt,
                         const std::vector<uint16_t>& atCode, uint16_t& belowLevel, uint16_t& reachedLevel) const;
    static std::vector<uint16_t> bucketsOf(const std::vector<uint32_t>& steps);

    // Per 2^13 float bit patterns, how many steps lie
    // below, so a search only looks at the few steps in one such range.
    static constexpr unsigned kBucketShift = 13;
    uint32_t levels;
    std::vector<cmsToneCurve*> curves;
    std::vector<std::vector<uint32_t>> steps;
    std::vector<std::vector<uint16_t>> buckets;
};

}  // namespace tiffproof::evaluator
