#pragma once

#include <lcms2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tiffproof {

// Paints flagged preview pixels in the warning colour and counts them. Flags
// are per pixel bits: Gamut for a source colour the press cannot print, Ink
// for a source pixel whose total ink is above the limit.
class WarningOverlay {
public:
    enum : uint8_t { Gamut = 1, Ink = 2 };

    // A spot ink's sample in the pixels markInk reads; flip when that
    // sample holds full ink as 0.
    struct SpotSample {
        uint16_t sample;
        bool flip;
    };
    // rgb: the warning colour as sRGB 0..255; on a destination that is not
    // RGB it is converted into it. destination: the last step's profile (a
    // device link's output side has no profile: CMYK takes the plain
    // complement, other spaces zero). inkLimit: percent, 0 when off.
    WarningOverlay(const std::array<uint8_t, 3>& rgb, cmsHPROFILE destination, uint16_t finalChannels,
                   uint16_t bitsPerSample, double inkLimit, uint16_t inkChannels, std::vector<SpotSample> spots = {});

    // What has been painted and seen, kept by each worker and summed at the
    // end, so that one overlay serves every thread.
    struct Tally {
        uint64_t previewPixels = 0, gamutPixels = 0, inkPixels = 0;
        double largestInk = 0;  // percent
        void add(const Tally& other);
    };

    // Sets Ink in flags for the pixels (samples each, process ink samples
    // first, spots where given) whose total ink exceeds the limit; notes
    // the largest total.
    void markInk(const uint8_t* pixels, size_t count, uint16_t samples, uint8_t* flags, Tally& tally) const;

    // Paints the colour samples of the flagged pixels of a preview row
    // (stride samples per pixel) and counts every pixel.
    void paint(uint8_t* row, const uint8_t* flags, size_t count, uint16_t stride, Tally& tally) const;

    const std::vector<uint16_t>& colour() const { return warning; }

private:
    std::vector<uint16_t> warning;  // per colour sample, at the preview's depth
    uint16_t channels, bytes;
    double inkLimit;
    uint16_t inkChannels;
    std::vector<SpotSample> spots;
};

}  // namespace tiffproof
