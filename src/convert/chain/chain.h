#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../../common/handles.h"
#include "../evaluator/chain_evaluator.h"
#include "../source/input.h"
#include "../source/run_summary.h"
#include "../source/settings.h"
#include "../source/spot_inks.h"
#include "profile_set.h"
#include "spot_overprint.h"

namespace tiffproof {

// The colour chain: the transforms between the profiles of a ProfileSet, the
// evaluator chosen for each step and the destination's black channel. Built
// once by buildChain; the run and its workers only read it and share it (why
// sharing Little CMS 2.14's transforms is safe: docs/DEVELOPING.md, "Threading
// rules"). The profiles it was built from must outlive it.
struct Chain {
    uint16_t sourceChannels = 0;
    uint16_t midChannels = 0;
    uint16_t finalChannels = 0;  // n: channels of the last destination's output side
    uint16_t bytes = 1;          // per sample, in and out
    int32_t blackChannelIndex = -1;

    TransformPtr firstTransform;
    std::vector<TransformPtr> transforms;
    // Per transform (the first step, then transforms): the verified fast
    // evaluator, or nullptr where the engine evaluates.
    std::unique_ptr<ChainEvaluator> firstEvaluator;
    std::vector<std::unique_ptr<ChainEvaluator>> evaluators;
    std::vector<uint16_t> transformOutChannels;  // per entry of transforms
    // With spots shown, the last step: the chain's packed input then holds
    // the painted inks' coverage after the colour samples.
    std::unique_ptr<SpotOverprint> overprint;

    size_t transformCount() const { return transforms.size() + (firstTransform ? 1 : 0) + (overprint ? 1 : 0); }
    // Samples of one packed input pixel: colour, then painted inks' coverage.
    size_t packedSamples() const { return sourceChannels + (overprint ? overprint->inkCount() : 0); }
};

// The transforms from the source through each step to the last destination,
// with the spots in spots that are painted overprinted in the last step, and
// the fast evaluator wherever it is proven equal to the engine. Says each
// step; records the steps and their evaluators in facts.
Chain buildChain(const Input& input, const ProfileSet& profiles, int32_t blackChannel,
                 const std::vector<SpotInk>& spots, const Settings& settings, RunSummary& facts);

// Working rows of one thread running the chain, sized for count pixels.
struct ChainScratch {
    std::vector<uint8_t> mid;                  // output of the first step
    std::vector<std::vector<uint8_t>> stages;  // output of each chain transform
    std::vector<uint8_t> colourOnly;           // with spots shown: the packed input split into colour
    std::vector<uint8_t> coverage;             // and the painted inks' coverage
    std::vector<uint8_t> overprinted;          // the last step's output
    std::vector<double> overprintScratch;
};
ChainScratch chainScratch(const Chain& chain, size_t count);

// Takes count packed pixels through every step; returns the last step's
// output (one of scratch's rows).
const uint8_t* runChain(const Chain& chain, const uint8_t* in, size_t count, ChainScratch& scratch);

// The chain at count pixels of colour samples, for a table sampled from it
// (the proof page's), by the engine: into out (destination samples), or,
// with spots overprinted, into xyz (the last step's connection space, 3 a
// pixel), spots left out.
void sampleChain(const Chain& chain, const uint8_t* in, size_t count, std::vector<uint8_t>& out,
                 std::vector<double>& xyz);

}  // namespace tiffproof
