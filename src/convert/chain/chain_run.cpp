// Pixels through the chain: a row through every step, and the chain sampled
// for a table made from it.
#include <lcms2.h>

#include <cstring>

#include "chain.h"

namespace tiffproof {

ChainScratch chainScratch(const Chain& chain, size_t count) {
    ChainScratch s;
    const size_t bytes = chain.bytes;
    if (chain.overprint) {
        s.colourOnly.assign(count * chain.sourceChannels * bytes, 0);
        s.coverage.assign(count * chain.overprint->inkCount() * bytes, 0);
        s.overprinted.assign(count * chain.finalChannels * bytes, 0);
    }
    s.mid.assign(chain.firstTransform ? count * chain.midChannels * bytes : 0, 0);
    for (uint16_t ch : chain.transformOutChannels) s.stages.emplace_back(count * ch * bytes, 0);
    return s;
}

// Returns a pointer to the last stage's output, which lives in scratch, or is in itself when the
// chain has no steps and no overprint. Scratch must come from chainScratch for this chain with at
// least count pixels, since every buffer is written for count pixels.
const uint8_t* runChain(const Chain& chain, const uint8_t* in, size_t count, ChainScratch& scratch) {
    const auto n = static_cast<cmsUInt32Number>(count);
    const uint8_t* stage = in;
    const size_t bytes = chain.bytes;
    if (chain.overprint) {
        const size_t colourBytes = static_cast<size_t>(chain.sourceChannels) * bytes;
        const size_t inkBytes = chain.overprint->inkCount() * bytes;
        // With overprint each input pixel holds its colour samples followed by its ink coverages;
        // they are split into two packed buffers. For example, with 4 colour channels, 2 inks and
        // 1 byte, pixel 3 starts at byte 18, colour 18–21 and inks 22–23.
        for (size_t j = 0; j < count; ++j) {
            const uint8_t* from = in + j * (colourBytes + inkBytes);
            std::memcpy(&scratch.colourOnly[j * colourBytes], from, colourBytes);
            std::memcpy(&scratch.coverage[j * inkBytes], from + colourBytes, inkBytes);
        }
        stage = scratch.colourOnly.data();
    }
    // Each step runs through its fast evaluator where one was chosen, else through the engine
    // transform.
    if (chain.firstTransform) {
        if (chain.firstEvaluator) {
            chain.firstEvaluator->run(stage, scratch.mid.data(), count);
        } else {
            cmsDoTransform(chain.firstTransform.get(), stage, scratch.mid.data(), n);
        }
        stage = scratch.mid.data();
    }
    for (size_t i = 0; i < chain.transforms.size(); ++i) {
        if (chain.evaluators[i]) {
            chain.evaluators[i]->run(stage, scratch.stages[i].data(), count);
        } else {
            cmsDoTransform(chain.transforms[i].get(), stage, scratch.stages[i].data(), n);
        }
        stage = scratch.stages[i].data();
    }
    // The last stage's output and the separated coverages together give the final channels.
    if (chain.overprint) {
        chain.overprint->apply(stage, scratch.coverage.data(), count, scratch.overprinted.data(),
                               scratch.overprintScratch);
        stage = scratch.overprinted.data();
    }
    return stage;
}

// Unlike runChain, every step goes through the engine transforms, never the evaluators. Input
// carries only the source channels, with no ink coverages.
void sampleChain(const Chain& chain, const uint8_t* in, size_t count, std::vector<uint8_t>& out,
                 std::vector<double>& xyz) {
    const size_t bytes = chain.bytes;
    const auto n = static_cast<cmsUInt32Number>(count);
    std::vector<uint8_t> a(in, in + count * chain.sourceChannels * bytes), b;
    // A count of zero skips the engine call, leaving a and b empty. The swap leaves the newest
    // output in a.
    auto step = [&](cmsHTRANSFORM t, uint16_t outChannels) {
        b.assign(count * outChannels * bytes, 0);
        if (count > 0) cmsDoTransform(t, a.data(), b.data(), n);
        a.swap(b);
    };
    if (chain.firstTransform) step(chain.firstTransform.get(), chain.midChannels);
    for (size_t i = 0; i < chain.transforms.size(); ++i) step(chain.transforms[i].get(), chain.transformOutChannels[i]);
    // With overprint the result is three XYZ values per sample and out is emptied; without it, xyz
    // is left untouched.
    if (chain.overprint) {
        xyz.assign(count * 3, 0.0);
        chain.overprint->toConnection(a.data(), count, xyz.data());
        out.clear();
    } else {
        out = std::move(a);
    }
}

}  // namespace tiffproof
