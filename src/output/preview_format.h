#pragma once

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tiffproof {

// What an extra channel (one beyond the colour channels) holds.
enum class ExtraKind : uint8_t {
    Spot,               // an unspecified extra sample: a spot ink, carried beside the colour
    AssociatedAlpha,    // premultiplied alpha
    UnassociatedAlpha,  // plain alpha
};

inline bool isAlpha(ExtraKind kind) { return kind != ExtraKind::Spot; }

// Everything a writer needs to describe the preview it writes.
struct PreviewFormat {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 8;
    cmsColorSpaceSignature colourSpace = cmsSigRgbData;  // of the colour channels
    uint16_t colourChannels = 3;
    std::vector<ExtraKind> extras;         // kinds of the channels after the colour, in order
    std::vector<std::string> colourNames;  // ink names of the colour channels; empty when unknown
    std::vector<std::string> extraNames;   // per extra channel, "" when unknown
    std::vector<uint8_t> icc;              // profile of the colour channels; empty for none
    uint16_t orientation = 0;              // TIFF Orientation, 0 when the input gave none
    bool hasResolution = false;
    float xResolution = 0, yResolution = 0;
    uint16_t resolutionUnit = 2;

    uint32_t samplesPerPixel() const { return colourChannels + static_cast<uint32_t>(extras.size()); }
};

}  // namespace tiffproof
