#pragma once

#include <lcms2.h>

namespace tiffproof {

inline bool isDeviceLink(cmsHPROFILE profile) { return cmsGetDeviceClass(profile) == cmsSigLinkClass; }

// What a step into this profile produces: the PCS side of a device link (its
// output), the colour space of any other profile.
inline cmsColorSpaceSignature outputColorSpace(cmsHPROFILE profile) {
    return isDeviceLink(profile) ? cmsGetPCS(profile) : cmsGetColorSpace(profile);
}

}  // namespace tiffproof
