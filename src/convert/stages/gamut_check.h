#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../../common/handles.h"

namespace tiffproof {

class ColorMemo;

// Tells which source colours a press cannot print. The source colour goes to
// PCS Lab (relative colorimetric), into the press's device space and back
// (relative colorimetric, no black point compensation, floating point); a
// colour that comes back further than kThreshold (CIEDE2000) was clipped by
// the press's gamut. Colours inside the gamut return within the profile's own
// inversion error, which stays well below the threshold for a profile made
// from measurements, while saturated screen colours move by 5 and more.
class GamutCheck {
public:
    static constexpr double kThreshold = 4.0;

    // intent and blackPointCompensation: those of the chain's step into press.
    GamutCheck(cmsHPROFILE source, uint16_t sourceChannels, cmsHPROFILE press, uint16_t bytesPerSample, uint32_t intent,
               bool blackPointCompensation);
    ~GamutCheck();

    // flags[j] = 1 when packed source pixel j (sourceChannels samples) lies
    // outside the press's gamut, else 0.
    void check(const uint8_t* source, size_t count, uint8_t* flags);

private:
    void checkAll(const uint8_t* source, size_t count, uint8_t* flags);

    TransformPtr toLab, labToPress, pressToLab;
    size_t pixelBytes;
    std::unique_ptr<ColorMemo> memo;
    std::vector<cmsCIELab> lab, back;
    std::vector<float> device;
    uint16_t pressChannels;
    bool compensate = false;  // black point compensation: X' = scale X + offset, per X, Y, Z
    double blackScale[3] = {1, 1, 1}, blackOffset[3] = {0, 0, 0};
};

}  // namespace tiffproof
