#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../../imaging/interpolation.h"
#include "preview_sink.h"
#include "row_work.h"
#include "run_context.h"

namespace tiffproof {

// The default driver: each preview pixel from the four source pixels around
// it, converted first. Only the source rows and columns the resampler reads
// are read and converted, two rows at a time.
class BilinearDriver {
public:
    explicit BilinearDriver(const RunContext& ctx);

    // Every preview row into sink; counts gets what was read and converted.
    void run(PreviewSink& sink, RunCounts& counts, std::unique_ptr<GamutCheck> firstGamut);

    // The same preview computed the long way: every row and column converted
    // into a full-resolution image, then bilinearInterpolate. Kept as the
    // reference the streaming path is tested against.
    std::vector<uint8_t> referencePreview(RunCounts& counts) const;

private:
    // Reads input row y and converts the given columns (in order) into out:
    // n destination samples plus the extra channels per pixel, K100 applied.
    // A row that fails to read leaves out all zeros. flags, when given,
    // receives each column's warning flags.
    void convertRow(uint32_t y, const std::vector<uint32_t>* columns, RowWork& work, uint8_t* out,
                    uint8_t* flags = nullptr) const;
    // The preview rows y0..y1-1, converted with work's buffers.
    void band(PreviewSink& sink, uint32_t y0, uint32_t y1, RowWork& work) const;

    const RunContext& ctx_;
    SamplingPlan plan_;
};

}  // namespace tiffproof
