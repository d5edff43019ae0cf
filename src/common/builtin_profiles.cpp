/*
 * Builds the program's built-in gray profile from a parametric tone curve.
 */
#include "builtin_profiles.h"

namespace tiffproof {

ProfilePtr builtInGrayProfile() {
    // Uses lcms2 type 4: (aX+b)^g above d, and cX below it, with the sRGB constants.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    ToneCurvePtr curve(cmsBuildParametricToneCurve(nullptr, 4, params));
    if (!curve) return nullptr;
    return ProfilePtr(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
}

}  // namespace tiffproof
