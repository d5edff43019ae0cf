/*
 * Rewrites stored samples in place, pixel by pixel, into the unsigned, unpremultiplied form the
 * later stages read. SampleFixup::apply runs its layout's steps in a fixed order: it flips the
 * samples stored inverted, flips the gray sample, divides colour by the associated alpha, then
 * moves signed Lab a* and b* to unsigned. divideByAlpha and multiplyByAlpha undo and redo
 * premultiplication on 8- or 16-bit samples.
 */
#include "sample_fixup.h"

#include <algorithm>
#include <cmath>

#include "../imaging/interpolation.h"

namespace tiffproof {

void SampleFixup::apply(uint8_t* px, size_t count) const {
    const Layout& l = layout_;
    const bool wide = l.bitsPerSample == 16;
    const size_t spp = l.samplesPerPixel;
    const uint32_t full = wide ? 0xFFFF : 0xFF;
    // XOR with full gives full minus the value: 8-bit 0x30 becomes 0xCF.
    auto flip = [&](size_t index) {
        if (wide) {
            storeSample16(px, index, static_cast<uint16_t>(loadSample16(px, index) ^ full));
        } else {
            px[index] = static_cast<uint8_t>(px[index] ^ full);
        }
    };
    if (!l.invertedSamples.empty()) {
        for (size_t j = 0; j < count; ++j) {
            for (uint16_t s : l.invertedSamples) flip(j * spp + s);
        }
    }
    if (l.invertGray) {
        for (size_t j = 0; j < count; ++j) flip(j * spp);
    }
    if (l.alphaSample >= 0) divideByAlpha(px, count, spp, static_cast<size_t>(l.alphaSample), l.colourSamples, wide);
    if (l.signedLab) {
        for (size_t j = 0; j < count; ++j) {
            for (size_t c = 1; c < 3; ++c) {
                const size_t i = j * spp + c;
                if (!wide) {
                    px[i] = static_cast<uint8_t>(px[i] ^ 0x80);  // -128..127 to 0..255
                } else {
                    // a* = v / 256 signed; the engine's 16-bit a* is (a* + 128) * 257.
                    const auto v = static_cast<int16_t>(loadSample16(px, i));
                    // a* = -1 is stored as -256, giving -257 + 32896 = 32639, that is 127 * 257;
                    // a* = 0 gives 32896; the clamp keeps the top of the signed range within
                    // 65535.
                    const long scaled = std::lround(v * (257.0 / 256.0)) + 32896;
                    storeSample16(px, i, static_cast<uint16_t>(std::min<long>(65535, std::max<long>(0, scaled))));
                }
            }
        }
    }
}

void divideByAlpha(uint8_t* px, size_t count, size_t stride, size_t alphaAt, size_t colours, bool wide) {
    const uint32_t full = wide ? 0xFFFF : 0xFF;
    for (size_t j = 0; j < count; ++j) {
        const size_t base = j * stride;
        const uint32_t alpha = wide ? loadSample16(px, base + alphaAt) : px[base + alphaAt];
        // Alpha 0 is skipped so nothing divides by zero, and the colour stays as stored; full
        // alpha would divide to the same values.
        if (alpha == 0 || alpha == full) continue;
        for (size_t c = 0; c < colours; ++c) {
            const uint32_t v = wide ? loadSample16(px, base + c) : px[base + c];
            // Rounded to nearest and capped at full for colour above its alpha: 8-bit 64 at alpha
            // 128 gives (16320 + 64) / 128 = 128.
            const uint32_t plain = std::min<uint32_t>(full, (v * full + alpha / 2) / alpha);
            if (wide) {
                storeSample16(px, base + c, static_cast<uint16_t>(plain));
            } else {
                px[base + c] = static_cast<uint8_t>(plain);
            }
        }
    }
}

void multiplyByAlpha(uint8_t* px, size_t count, size_t stride, size_t alphaAt, size_t colours, bool wide) {
    const uint32_t full = wide ? 0xFFFF : 0xFF;
    for (size_t j = 0; j < count; ++j) {
        const size_t base = j * stride;
        const uint32_t alpha = wide ? loadSample16(px, base + alphaAt) : px[base + alphaAt];
        // Alpha 0 is not skipped here, so it scales every colour to 0. E.g. 8-bit 200 at alpha
        // 128: (25600 + 127) / 255 = 100.
        if (alpha == full) continue;
        for (size_t c = 0; c < colours; ++c) {
            const uint32_t v = wide ? loadSample16(px, base + c) : px[base + c];
            const uint32_t scaled = (v * alpha + full / 2) / full;
            if (wide) {
                storeSample16(px, base + c, static_cast<uint16_t>(scaled));
            } else {
                px[base + c] = static_cast<uint8_t>(scaled);
            }
        }
    }
}

}  // namespace tiffproof
