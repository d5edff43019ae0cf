/*
 * Flags source pixels that the press cannot reproduce. Each pixel goes to Lab, from Lab into the
 * press space as floats, and back to Lab. It is flagged when the CIEDE2000 difference between the
 * two Lab values exceeds kThreshold. The constructor builds the three relative-colorimetric
 * transforms, and checkAll runs them in that order over a whole batch. When ColorMemo::fits allows
 * it, check hands batches to a ColorMemo, with checkAll as the function that computes flags for
 * the pixels the memo passes on.
 */
#include "gamut_check.h"

#include "../common/error.h"
#include "color_converter.h"
#include "color_memo.h"

namespace tiffproof {

GamutCheck::GamutCheck(cmsHPROFILE source, uint16_t sourceChannels, cmsHPROFILE press, uint16_t bytesPerSample)
    : pixelBytes(static_cast<size_t>(sourceChannels) * bytesPerSample), pressChannels(profileChannels(press)) {
    ProfilePtr labProfile(cmsCreateLab4Profile(nullptr));
    // Floating point in the press's own space, so the round trip adds no
    // quantisation of its own.
    const cmsColorSpaceSignature space = cmsGetColorSpace(press);
    // FLOAT_SH(1) with BYTES_SH(4) makes each press channel a 32-bit float; the colour space and
    // channel count both come from the press profile itself.
    const cmsUInt32Number deviceFormat = FLOAT_SH(1) | COLORSPACE_SH(_cmsLCMScolorSpace(space)) |
                                         CHANNELS_SH(pressChannels) | BYTES_SH(4);
    toLab.reset(cmsCreateTransform(source, pixelFormat(sourceChannels, bytesPerSample), labProfile.get(),
                                   TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    labToPress.reset(cmsCreateTransform(labProfile.get(), TYPE_Lab_DBL, press, deviceFormat,
                                        INTENT_RELATIVE_COLORIMETRIC, 0));
    pressToLab.reset(cmsCreateTransform(press, deviceFormat, labProfile.get(), TYPE_Lab_DBL,
                                        INTENT_RELATIVE_COLORIMETRIC, 0));
    // Construction fails as a whole if the engine cannot build any one of the three transforms.
    if (!toLab || !labToPress || !pressToLab) throw TiffproofError("创建色域检查转换失败");
    // Without a memo, check computes every pixel directly through checkAll.
    if (ColorMemo::fits(pixelBytes, 1)) memo = std::make_unique<ColorMemo>(pixelBytes, 1);
}

GamutCheck::~GamutCheck() = default;

void GamutCheck::checkAll(const uint8_t* source, size_t count, uint8_t* flags) {
    const auto n = static_cast<cmsUInt32Number>(count);
    // These member buffers are resized to the batch and reused by later calls.
    lab.resize(count);
    back.resize(count);
    device.resize(count * pressChannels);
    cmsDoTransform(toLab.get(), source, lab.data(), n);
    cmsDoTransform(labToPress.get(), lab.data(), device.data(), n);
    cmsDoTransform(pressToLab.get(), device.data(), back.data(), n);
    // Each flag is 1 or 0; the three weights of 1 are the plain CIEDE2000 factors.
    for (size_t j = 0; j < count; ++j) flags[j] = cmsCIE2000DeltaE(&lab[j], &back[j], 1, 1, 1) > kThreshold;
}

void GamutCheck::check(const uint8_t* source, size_t count, uint8_t* flags) {
    if (!memo) {
        checkAll(source, count, flags);
        return;
    }
    std::vector<uint8_t> result;
    // result lives outside the lambda, so the pointer the lambda returns still points at live data
    // after the lambda returns, for as long as check runs.
    memo->apply(source, count, flags, [&](const uint8_t* in, size_t n) {
        result.resize(n);
        checkAll(in, n, result.data());
        return result.data();
    });
}

}  // namespace tiffproof
