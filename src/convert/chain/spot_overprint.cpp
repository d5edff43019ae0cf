#include "spot_overprint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../../common/error.h"
#include "../../common/profile_sides.h"

namespace tiffproof {

namespace {
// Doubles, 1.0 full scale whatever the colour space (no ink-space scaling).
cmsUInt32Number floatFormat(uint16_t channels) { return FLOAT_SH(1) | CHANNELS_SH(channels) | BYTES_SH(0); }

// Whether the engine's 16-bit XYZ encoding keeps this colour as it is: it
// blackens any colour whose Y is not above 0 and clamps each component to
// 0..1.99997.
bool encodable(const double* v) {
    const double most = 1.0 + 32767.0 / 32768.0;
    return v[1] > 0 && v[0] >= 0 && v[2] >= 0 && v[0] <= most && v[1] <= most && v[2] <= most;
}

// The model folded for an ink of XYZ ink and opacity s, with f = 1 - ink / white:
//   (1 - s) * v * (1 - t * f) + s * (v * (1 - t) + t * ink)
//     = v * (1 - t * ((1 - s) * f + s)) + t * s * ink
// At s = 0 and s = 1 it gives the very doubles of the unfolded terms; in
// between it may round differently in a double's last bit.
SpotOverprint::Layer foldLayer(const cmsCIEXYZ& ink, const cmsCIEXYZ& white, double s) {
    const double inks[3] = {ink.X, ink.Y, ink.Z};
    const double whites[3] = {white.X, white.Y, white.Z};
    SpotOverprint::Layer l{};
    for (int c = 0; c < 3; ++c) {
        l.darken[c] = (1.0 - s) * (1.0 - inks[c] / whites[c]) + s;
        l.add[c] = s * inks[c];
    }
    return l;
}
}  // namespace

SpotOverprint::SpotOverprint(cmsHPROFILE from, uint16_t fromChannels, cmsHPROFILE to, uint16_t toChannels,
                             uint32_t intent, cmsUInt32Number flags, uint16_t bytesPerSample,
                             const std::vector<cmsCIELab>& inkLabs, const std::vector<double>& opacities)
    : bytes(bytesPerSample), to_(to), toChannels_(toChannels) {
    ProfilePtr xyzProfile(cmsCreateXYZProfile());
    if (!xyzProfile) throw TiffproofError("创建 XYZ 配置失败");
    toXyz.reset(
        cmsCreateTransform(from, pixelFormat(fromChannels, bytes), xyzProfile.get(), TYPE_XYZ_DBL, intent, flags));
    fromXyz.reset(
        cmsCreateTransform(xyzProfile.get(), TYPE_XYZ_DBL, to, pixelFormat(toChannels, bytes), intent, flags));
    fromXyzFloat.reset(cmsCreateTransform(xyzProfile.get(), TYPE_XYZ_DBL, to, floatFormat(toChannels), intent, flags));
    if (!toXyz || !fromXyz || !fromXyzFloat) throw TiffproofError("创建专色叠印转换失败");
    const cmsCIEXYZ* white = cmsD50_XYZ();
    for (const cmsCIELab& lab : inkLabs) {
        cmsCIEXYZ ink;
        cmsLab2XYZ(white, &ink, &lab);
        const size_t k = layers.size();
        layers.push_back(foldLayer(ink, *white, k < opacities.size() ? opacities[k] : 0.0));
    }
}

void SpotOverprint::apply(const uint8_t* in, const uint8_t* coverage, size_t count, uint8_t* out,
                          std::vector<double>& xyz) const {
    if (count == 0) return;
    xyz.resize(count * 3);
    cmsDoTransform(toXyz.get(), in, xyz.data(), static_cast<cmsUInt32Number>(count));
    const size_t inks = layers.size();
    const double full = bytes == 1 ? 255.0 : 65535.0;
    for (size_t j = 0; j < count; ++j) {
        double* v = &xyz[j * 3];
        for (size_t k = 0; k < inks; ++k) {
            const size_t at = j * inks + k;
            double t;
            if (bytes == 1) {
                t = coverage[at] / full;
            } else {
                uint16_t w;
                std::memcpy(&w, coverage + at * 2, 2);
                t = w / full;
            }
            const Layer& l = layers[k];
            for (int c = 0; c < 3; ++c) v[c] = v[c] * (1.0 - t * l.darken[c]) + t * l.add[c];
        }
    }
    toDestination(xyz.data(), count, out);
}

void SpotOverprint::toDestination(const double* xyz, size_t count, uint8_t* out) const {
    if (count == 0) return;
    cmsDoTransform(fromXyz.get(), xyz, out, static_cast<cmsUInt32Number>(count));
    const double full = bytes == 1 ? 255.0 : 65535.0;
    double exact[cmsMAXCHANNELS];
    for (size_t j = 0; j < count; ++j) {
        if (encodable(&xyz[j * 3])) continue;
        cmsDoTransform(fromXyzFloat.get(), &xyz[j * 3], exact, 1);
        for (uint16_t c = 0; c < toChannels_; ++c) {
            // The engine's rounding of a floating-point result: half up, clamped.
            const double v = std::floor(std::clamp(exact[c] * full + 0.5, 0.0, full));
            const size_t at = j * toChannels_ + c;
            if (bytes == 1) {
                out[at] = static_cast<uint8_t>(v);
            } else {
                const auto w = static_cast<uint16_t>(v);
                std::memcpy(out + at * 2, &w, 2);
            }
        }
    }
}

void SpotOverprint::toConnection(const uint8_t* in, size_t count, double* xyz) const {
    if (count > 0) cmsDoTransform(toXyz.get(), in, xyz, static_cast<cmsUInt32Number>(count));
}

void SpotOverprint::fromConnection(const double* xyz, size_t count, uint8_t* out) const {
    toDestination(xyz, count, out);
}

std::vector<double> SpotOverprint::fromConnectionUnclipped(const double* xyz, size_t count) const {
    std::vector<double> out(count * toChannels_);
    if (count > 0) cmsDoTransform(fromXyzFloat.get(), xyz, out.data(), static_cast<cmsUInt32Number>(count));
    return out;
}

}  // namespace tiffproof
