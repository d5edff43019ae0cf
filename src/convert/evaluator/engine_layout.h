#pragma once

// The only place the fast evaluator reads Little CMS's private structures.
//
// The engine's public interfaces do not hand out the pipeline a transform
// evaluates: a transform plug-in's factory (lcms2_plugin.h) is called by
// AllocEmptyTransform before _cmsOptimizePipeline, so it sees the pipeline as
// linked, not as optimised; an optimisation plug-in is called after the
// identities are removed but before the built-in optimisations, any of which
// may still replace the pipeline; a declined factory or optimiser leaves the
// pipeline to them. So the transform's own pipeline is read through the
// leading members of 2.14's structures, and only under kCheckedEngineVersion:
// another version steps aside (its layouts, its optimisations and the
// arithmetic the stages copy are unread). What is read is then proven by the
// stage-by-stage arguments and by the comparison with cmsDoTransform.
#include <lcms2.h>

namespace tiffproof {

// The engine version whose private layouts and arithmetic the evaluator
// follows (both the headers it is built with and the library it runs with).
constexpr int kCheckedEngineVersion = 2140;

inline bool engineVersionChecked() {
    return LCMS_VERSION == kCheckedEngineVersion && cmsGetEncodedCMMversion() == kCheckedEngineVersion;
}

namespace engine_layout {

using EngineFn = void (*)();
struct Cache {
    cmsUInt16Number in[cmsMAXCHANNELS];
    cmsUInt16Number out[cmsMAXCHANNELS];
};
// _cmsTRANSFORM up to its pipeline.
struct TransformHead {
    cmsUInt32Number inputFormat, outputFormat;
    EngineFn xform;
    EngineFn fromInput, toOutput;
    EngineFn fromInputFloat, toOutputFloat;
    Cache cache;
    cmsPipeline* lut;
};
// cmsPipeline up to its evaluators: a pipeline the optimiser has taken over
// has its own eval16 and private data.
struct PipelineHead {
    cmsStage* elements;
    cmsUInt32Number inputChannels, outputChannels;
    void* data;
    EngineFn eval16;
    EngineFn evalFloat;
};
// cmsToneCurve up to its segments.
struct CurveHead {
    void* interpParams;
    cmsUInt32Number segments;  // 0: a 16-bit table, read at 16-bit positions
    cmsCurveSegment* segment;  // the segments' domains, types and parameters
};

// Call only after engineVersionChecked().
inline cmsPipeline* pipelineOf(cmsHTRANSFORM transform) { return static_cast<TransformHead*>(transform)->lut; }
inline const CurveHead& curveOf(const cmsToneCurve* curve) { return *reinterpret_cast<const CurveHead*>(curve); }

}  // namespace engine_layout
}  // namespace tiffproof
