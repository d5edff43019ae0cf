#pragma once

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tiffproof {

// Evaluates one Little CMS transform of the chain (untyped formats: only the
// channel count and 8 or 16 bits set) with the engine's own arithmetic, stage
// by stage, but with the slow parts done once: curves read at 16-bit
// positions become tables, the 16-bit colour tables are interpolated without
// the float round trip, and cube roots are guarded instead of recomputed with
// pow. It is used only where it is proven equal: create() compares it with
// cmsDoTransform on a fixed set of pixels and returns nothing on any
// difference, any stage it does not know, or another engine version.
// run() is const and keeps its scratch on the stack, so threads may share one.
class ChainEvaluator {
public:
    struct Stage;  // one compiled step of the pipeline

    // reason says why there is no evaluator when nullptr is returned.
    // selfCheck false skips the comparison of whole pixels, so tests can
    // show that the stage-by-stage proof holds on its own. The proof and
    // the comparison are spread over up to workers threads (the transform
    // is only read); the result does not depend on how many.
    static std::unique_ptr<ChainEvaluator> create(cmsHTRANSFORM transform, uint32_t inChannels, uint32_t outChannels,
                                                  uint32_t bytesPerSample, std::string& reason, bool selfCheck = true,
                                                  unsigned workers = 1);
    ~ChainEvaluator();
    ChainEvaluator(const ChainEvaluator&) = delete;
    ChainEvaluator& operator=(const ChainEvaluator&) = delete;

    // Converts count packed pixels, exactly as cmsDoTransform would.
    void run(const uint8_t* in, uint8_t* out, size_t count) const;

    // Test hook: a pipeline stage this evaluator does not know, placed in
    // the transform's pipeline, must make create() refuse it.
    static bool appendUnknownStageForTest(cmsHTRANSFORM transform);

private:
    ChainEvaluator() = default;
    bool compile(cmsHTRANSFORM transform, std::string& reason);
    bool matchesEngine(cmsHTRANSFORM transform, std::string& reason) const;

    uint32_t inChannels_ = 0, outChannels_ = 0, bytes_ = 0;
    unsigned workers_ = 1;     // threads for create() only
    bool finalIsCode_ = true;  // the last stage leaves 16-bit codes, not floats
    std::vector<std::unique_ptr<Stage>> stages_;
};

}  // namespace tiffproof
