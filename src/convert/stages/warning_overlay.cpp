/*
 * Builds one warning colour in the final output's encoding and paints it over flagged pixels of a
 * preview row, counting what it paints. markInk adds an ink-limit flag to each pixel whose total
 * coverage is over the limit and keeps the largest coverage in a Tally. paint then overwrites the
 * colour channels of each flagged pixel. Tallies kept for separate rows combine through add.
 */
#include "warning_overlay.h"

#include <algorithm>
#include <cstring>

#include "../../common/handles.h"
#include "../../common/profile_sides.h"

namespace tiffproof {

WarningOverlay::WarningOverlay(const std::array<uint8_t, 3>& rgb, cmsHPROFILE destination, uint16_t finalChannels,
                               uint16_t bitsPerSample, double inkLimit_, uint16_t inkChannels_,
                               std::vector<SpotSample> spots_)
    : warning(finalChannels, 0),
      channels(finalChannels),
      bytes(static_cast<uint16_t>(bitsPerSample / 8)),
      inkLimit(inkLimit_),
      inkChannels(inkChannels_),
      spots(std::move(spots_)) {
    // Multiplying by 257 maps 8-bit onto 16-bit exactly: 255 becomes 65535.
    const uint16_t rgb16[3] = {static_cast<uint16_t>(rgb[0] * 257), static_cast<uint16_t>(rgb[1] * 257),
                               static_cast<uint16_t>(rgb[2] * 257)};
    std::vector<uint16_t> out(channels, 0);
    const bool link = isDeviceLink(destination);
    const cmsColorSpaceSignature space = outputColorSpace(destination);
    // A three-channel RGB output takes the colour as given, with no conversion.
    if (space == cmsSigRgbData && channels == 3) {
        for (int c = 0; c < 3; ++c) out[c] = rgb16[c];
    } else if (!link) {
        // Any profile that is not a device link is reached from sRGB at relative colorimetric; if
        // the transform cannot be made, every channel stays 0.
        ProfilePtr srgb(cmsCreate_sRGBProfile());
        TransformPtr t(cmsCreateTransform(srgb.get(), TYPE_RGB_16, destination, pixelFormat(channels, 2),
                                          INTENT_RELATIVE_COLORIMETRIC, 0));
        if (t) cmsDoTransform(t.get(), rgb16, out.data(), 1);
    } else if (space == cmsSigCmykData && channels == 4) {
        // A CMYK device link cannot be given sRGB, so C, M and Y are taken as inverted R, G and B,
        // and K stays 0. Any other device link keeps all zeros.
        for (int c = 0; c < 3; ++c) out[c] = static_cast<uint16_t>(65535 - rgb16[c]);
    }
    for (size_t c = 0; c < channels; ++c) {
        // 16-bit to 8-bit with rounding: 65535 gives 255 and 32896 gives 128.
        warning[c] = bytes == 1 ? static_cast<uint16_t>((out[c] + 128) / 257) : out[c];
    }
}

void WarningOverlay::Tally::add(const Tally& other) {
    previewPixels += other.previewPixels;
    gamutPixels += other.gamutPixels;
    inkPixels += other.inkPixels;
    // The largest coverage is a maximum over both tallies, not a sum.
    largestInk = std::max(largestInk, other.largestInk);
}

namespace {

template <typename T>
T sampleAt(const uint8_t* p, size_t index) {
    T v;
    std::memcpy(&v, p + index * sizeof(T), sizeof(T));
    return v;
}

// The total ink of each pixel, at one sample type: the depth is chosen once
// per row, not per sample.
template <typename T>
void markInkAs(const uint8_t* pixels, size_t count, uint16_t samples, uint16_t inkChannels,
               const std::vector<WarningOverlay::SpotSample>& spots, double inkLimit, uint8_t* flags,
               WarningOverlay::Tally& tally) {
    constexpr uint32_t top = sizeof(T) == 1 ? 255u : 65535u;
    constexpr double full = top;
    for (size_t j = 0; j < count; ++j) {
        uint64_t sum = 0;
        // Process inks are summed as stored; a spot that stores full ink as 0 is inverted first.
        for (uint16_t c = 0; c < inkChannels; ++c) sum += sampleAt<T>(pixels, j * samples + c);
        for (const WarningOverlay::SpotSample& spot : spots) {
            const uint32_t v = sampleAt<T>(pixels, j * samples + spot.sample);
            sum += spot.flip ? top - v : v;
        }
        // Percent of one full ink: 8-bit (255,255,255,0) gives 300. The OR keeps any gamut flag
        // already set.
        const double percent = sum * 100.0 / full;
        if (percent > tally.largestInk) tally.largestInk = percent;
        if (percent > inkLimit) flags[j] |= WarningOverlay::Ink;
    }
}

template <typename T>
void paintAs(uint8_t* row, const uint8_t* flags, size_t count, uint16_t stride, const std::vector<uint16_t>& warning,
             WarningOverlay::Tally& tally) {
    for (size_t x = 0; x < count; ++x) {
        // Unflagged pixels keep their preview colour. A pixel that is both out of gamut and over
        // the limit counts in both tallies.
        if (!flags[x]) continue;
        if (flags[x] & WarningOverlay::Gamut) ++tally.gamutPixels;
        if (flags[x] & WarningOverlay::Ink) ++tally.inkPixels;
        // Only the first warning.size() samples are written, so any samples past them in a wider
        // stride are left as they are.
        for (size_t c = 0; c < warning.size(); ++c) {
            const auto v = static_cast<T>(warning[c]);
            std::memcpy(row + (x * stride + c) * sizeof(T), &v, sizeof(T));
        }
    }
}

}  // namespace

void WarningOverlay::markInk(const uint8_t* pixels, size_t count, uint16_t samples, uint8_t* flags,
                             Tally& tally) const {
    // bytes comes from bitsPerSample / 8; any value but 1 is read as 16-bit.
    if (bytes == 1) {
        markInkAs<uint8_t>(pixels, count, samples, inkChannels, spots, inkLimit, flags, tally);
    } else {
        markInkAs<uint16_t>(pixels, count, samples, inkChannels, spots, inkLimit, flags, tally);
    }
}

void WarningOverlay::paint(uint8_t* row, const uint8_t* flags, size_t count, uint16_t stride, Tally& tally) const {
    // previewPixels counts every pixel passed in, whether painted or not.
    tally.previewPixels += count;
    if (bytes == 1) {
        paintAs<uint8_t>(row, flags, count, stride, warning, tally);
    } else {
        paintAs<uint16_t>(row, flags, count, stride, warning, tally);
    }
}

}  // namespace tiffproof
