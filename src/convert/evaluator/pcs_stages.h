#pragma once

// Stages that follow the engine's own code for the connection spaces: XYZ to
// Lab and back, negatives clipped, the identity, and a stage the engine
// evaluates itself (pcs_stages.cpp). code: the stage is fed 16-bit codes.

#include <lcms2.h>

#include <cstdint>
#include <memory>

#include "evaluator_stages.h"

namespace tiffproof {
namespace evaluator {

std::unique_ptr<Stage> xyzToLabStage(bool code);
std::unique_ptr<Stage> labToXyzStage(bool code);
std::unique_ptr<Stage> clipNegativesStage(bool code, uint32_t channels);
std::unique_ptr<Stage> identityStage(bool code, uint32_t channels);
// Null when the stage cannot be copied into a pipeline of its own.
std::unique_ptr<Stage> engineStage(bool code, const cmsStage* stage, uint32_t inChannels, uint32_t outChannels);

}  // namespace evaluator
}  // namespace tiffproof
