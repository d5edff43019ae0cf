#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../common/handles.h"
#include "../evaluator/chain_evaluator.h"
#include "spot_overprint.h"

namespace tiffproof {

// The colour chain: the profiles as loaded (profile_setup.cpp), the
// transforms between them and the evaluator chosen for each step
// (chain_setup.cpp). The set-up builds it as a draft of its own and hands it
// over; the converter holds it const, so the run and its workers only read
// it and share it (why sharing Little CMS 2.14's transforms is safe:
// docs/DEVELOPING.md, "Threading rules").
struct Chain {
    ProfilePtr srcProfile;
    ProfilePtr midProfile;
    ProfilePtr secondSrcProfile;
    std::vector<ProfilePtr> dstProfiles;
    ProfilePtr dynamicProfile;
    std::string defaultSourceFile;  // the --default-* profile the source came from, else empty
    uint16_t sourceChannels = 0;
    uint16_t midChannels = 0;
    uint16_t finalChannels = 0;  // n: channels of the last destination's output side
    int32_t blackChannelIndex = -1;
    bool invertGray = false;  // MinIsWhite under the built-in gray profile
    bool signedLab = false;   // CIELab: a* and b* stored signed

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
};

}  // namespace tiffproof
