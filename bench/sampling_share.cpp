// Share of the input's pixels that the preview's resampler reads, and so
// that go through the colour transforms.
//   sampling_share WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>

#include "imaging/interpolation.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const uint32_t w = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const uint32_t h = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const float q = (w > h ? static_cast<float>(h) : static_cast<float>(w)) * 1000.0f /
                    static_cast<float>(w > h ? w : h);
    const uint32_t shorter = q < 1.0f ? 1 : static_cast<uint32_t>(q + 0.5f);
    const tiffproof::SamplingPlan plan(w, h, w > h ? 1000 : shorter, w > h ? shorter : 1000);
    std::printf("%.1f%% (%zu x %zu of %u x %u)\n",
                100.0 * plan.neededColumns.size() * plan.neededRows.size() / (static_cast<double>(w) * h),
                plan.neededColumns.size(), plan.neededRows.size(), w, h);
    return 0;
}
