// The chain sampled at given colour samples, for tables made from it (the
// proof page's): the same transforms as a run, without its rows.
#include <lcms2.h>

#include "color_converter.h"
#include "spot_overprint.h"

namespace tiffproof {

void ColorConverter::sampleChain(const uint8_t* in, size_t count, std::vector<uint8_t>& out,
                                 std::vector<double>& xyz) const {
    const size_t bytes = bitsPerSample / 8;
    const auto n = static_cast<cmsUInt32Number>(count);
    std::vector<uint8_t> a(in, in + count * sourceChannels * bytes), b;
    auto step = [&](cmsHTRANSFORM t, uint16_t outChannels) {
        b.assign(count * outChannels * bytes, 0);
        if (count > 0) cmsDoTransform(t, a.data(), b.data(), n);
        a.swap(b);
    };
    if (firstTransform) step(firstTransform.get(), midChannels);
    for (size_t i = 0; i < transforms.size(); ++i) step(transforms[i].get(), transformOutChannels[i]);
    if (overprint) {
        xyz.assign(count * 3, 0.0);
        overprint->toConnection(a.data(), count, xyz.data());
        out.clear();
    } else {
        out = std::move(a);
    }
}

}  // namespace tiffproof
