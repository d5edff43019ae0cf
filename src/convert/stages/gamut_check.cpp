#include "gamut_check.h"

#include "../../common/error.h"
#include "../../common/profile_sides.h"
#include "color_memo.h"

namespace tiffproof {

GamutCheck::GamutCheck(cmsHPROFILE source, uint16_t sourceChannels, cmsHPROFILE press, uint16_t bytesPerSample,
                       uint32_t intent, bool blackPointCompensation)
    : pixelBytes(static_cast<size_t>(sourceChannels) * bytesPerSample), pressChannels(profileChannels(press)) {
    ProfilePtr labProfile(cmsCreateLab4Profile(nullptr));
    // Floating point in the press's own space, so the round trip adds no
    // quantisation of its own.
    const cmsColorSpaceSignature space = cmsGetColorSpace(press);
    const cmsUInt32Number deviceFormat =
        FLOAT_SH(1) | COLORSPACE_SH(_cmsLCMScolorSpace(space)) | CHANNELS_SH(pressChannels) | BYTES_SH(4);
    // The source colour as the chain's step into the press reads it: that
    // step's intent, and with black point compensation the source's black
    // moved onto the press's as the engine moves it (a linear map in XYZ
    // that keeps the media white), so a black the step maps onto the
    // press's own black is not out of gamut.
    const uint32_t readIntent = intent == INTENT_ABSOLUTE_COLORIMETRIC ? INTENT_RELATIVE_COLORIMETRIC : intent;
    toLab.reset(cmsCreateTransform(source, pixelFormat(sourceChannels, bytesPerSample), labProfile.get(), TYPE_Lab_DBL,
                                   readIntent, 0));
    labToPress.reset(
        cmsCreateTransform(labProfile.get(), TYPE_Lab_DBL, press, deviceFormat, INTENT_RELATIVE_COLORIMETRIC, 0));
    pressToLab.reset(
        cmsCreateTransform(press, deviceFormat, labProfile.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    if (!toLab || !labToPress || !pressToLab) throw TiffproofError("创建色域检查转换失败");
    if (blackPointCompensation && intent != INTENT_ABSOLUTE_COLORIMETRIC) {
        cmsCIEXYZ in, out;
        if (cmsDetectBlackPoint(&in, source, readIntent, 0) &&
            cmsDetectDestinationBlackPoint(&out, press, readIntent, 0)) {
            const cmsCIEXYZ& white = *cmsD50_XYZ();
            const double from[3] = {in.X, in.Y, in.Z}, to[3] = {out.X, out.Y, out.Z};
            const double w[3] = {white.X, white.Y, white.Z};
            for (int i = 0; i < 3; ++i) {
                const double t = from[i] - w[i];
                if (t == 0) continue;
                blackScale[i] = (to[i] - w[i]) / t;
                blackOffset[i] = -w[i] * (to[i] - from[i]) / t;
            }
            compensate = true;
        }
    }
    if (ColorMemo::fits(pixelBytes, 1)) memo = std::make_unique<ColorMemo>(pixelBytes, 1);
}

GamutCheck::~GamutCheck() = default;

void GamutCheck::checkAll(const uint8_t* source, size_t count, uint8_t* flags) {
    const auto n = static_cast<cmsUInt32Number>(count);
    lab.resize(count);
    back.resize(count);
    device.resize(count * pressChannels);
    cmsDoTransform(toLab.get(), source, lab.data(), n);
    if (compensate) {
        for (cmsCIELab& l : lab) {
            cmsCIEXYZ xyz;
            cmsLab2XYZ(nullptr, &xyz, &l);
            xyz.X = xyz.X * blackScale[0] + blackOffset[0];
            xyz.Y = xyz.Y * blackScale[1] + blackOffset[1];
            xyz.Z = xyz.Z * blackScale[2] + blackOffset[2];
            cmsXYZ2Lab(nullptr, &l, &xyz);
        }
    }
    cmsDoTransform(labToPress.get(), lab.data(), device.data(), n);
    cmsDoTransform(pressToLab.get(), device.data(), back.data(), n);
    for (size_t j = 0; j < count; ++j) flags[j] = cmsCIE2000DeltaE(&lab[j], &back[j], 1, 1, 1) > kThreshold;
}

void GamutCheck::check(const uint8_t* source, size_t count, uint8_t* flags) {
    if (!memo) {
        checkAll(source, count, flags);
        return;
    }
    std::vector<uint8_t> result;
    memo->apply(source, count, flags, [&](const uint8_t* in, size_t n) {
        result.resize(n);
        checkAll(in, n, result.data());
        return result.data();
    });
}

}  // namespace tiffproof
