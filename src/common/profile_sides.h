#pragma once

#include <lcms2.h>

#include <cstdint>

namespace tiffproof {

inline bool isDeviceLink(cmsHPROFILE profile) { return cmsGetDeviceClass(profile) == cmsSigLinkClass; }

// What a step into this profile produces: the PCS side of a device link (its
// output), the colour space of any other profile.
inline cmsColorSpaceSignature outputColorSpace(cmsHPROFILE profile) {
    return isDeviceLink(profile) ? cmsGetPCS(profile) : cmsGetColorSpace(profile);
}

// Channel count of a profile's colour space (3 for one lcms does not know).
inline uint16_t profileChannels(cmsHPROFILE profile) {
    return static_cast<uint16_t>(cmsChannelsOf(cmsGetColorSpace(profile)));
}

// Channel count of what a step into this profile produces.
inline uint16_t profileOutputChannels(cmsHPROFILE profile) {
    return static_cast<uint16_t>(cmsChannelsOf(outputColorSpace(profile)));
}

// Pixel-format word with only the channel count and bytes per sample set.
inline uint32_t pixelFormat(uint32_t channels, uint32_t bytesPerSample) {
    return CHANNELS_SH(channels) | BYTES_SH(bytesPerSample);
}

}  // namespace tiffproof
