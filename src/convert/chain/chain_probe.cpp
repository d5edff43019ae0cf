// The chain sampled at given colour samples, for tables made from it (the
// proof page's): the same transforms as a run, without its rows.
#include <lcms2.h>

#include "../run/color_converter.h"
#include "spot_overprint.h"

namespace tiffproof {

void ColorConverter::sampleChain(const uint8_t* in, size_t count, std::vector<uint8_t>& out,
                                 std::vector<double>& xyz) const {
    const size_t bytes = input->bitsPerSample / 8;
    const auto n = static_cast<cmsUInt32Number>(count);
    std::vector<uint8_t> a(in, in + count * chain->sourceChannels * bytes), b;
    auto step = [&](cmsHTRANSFORM t, uint16_t outChannels) {
        b.assign(count * outChannels * bytes, 0);
        if (count > 0) cmsDoTransform(t, a.data(), b.data(), n);
        a.swap(b);
    };
    if (chain->firstTransform) step(chain->firstTransform.get(), chain->midChannels);
    for (size_t i = 0; i < chain->transforms.size(); ++i)
        step(chain->transforms[i].get(), chain->transformOutChannels[i]);
    if (chain->overprint) {
        xyz.assign(count * 3, 0.0);
        chain->overprint->toConnection(a.data(), count, xyz.data());
        out.clear();
    } else {
        out = std::move(a);
    }
}

}  // namespace tiffproof
