/*
 * Fixes up gathered pixels in place, in a fixed order: inverted samples are flipped by XOR, then
 * premultiplied colour is divided by alpha, then signed Lab a* and b* are recoded. The constructor
 * builds the XOR mask once, covering 64 pixels, so apply can flip whole blocks at a time. Because
 * the flips come first, the alpha division sees plain values. divideByAlpha and multiplyByAlpha
 * convert premultiplied colour in opposite directions.
 */
#include "sample_fixup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../../imaging/interpolation.h"

namespace tiffproof {

SampleFixup::SampleFixup(Layout layout) : layout_(std::move(layout)) {
    const size_t bytes = layout_.bitsPerSample == 16 ? 2 : 1;
    const size_t pixelBytes = layout_.samplesPerPixel * bytes;
    std::vector<uint16_t> flipped = layout_.invertedSamples;
    // MinIsWhite gray is handled as one more flipped sample, sample 0.
    if (layout_.invertGray) flipped.push_back(0);
    // With nothing to flip, flips_ stays empty and apply skips the XOR.
    if (flipped.empty() || pixelBytes == 0) return;
    // 64 pixels make the mask pixelBytes × 64 bytes long, which is always a multiple of 64.
    flips_.assign(pixelBytes * 64, 0);
    for (size_t j = 0; j < 64; ++j) {
        // A flip of a 16-bit sample is both its bytes, whatever their order.
        for (uint16_t s : flipped) std::fill_n(&flips_[j * pixelBytes + s * bytes], bytes, 0xFF);
    }
}

void SampleFixup::apply(uint8_t* px, size_t count) const {
    const Layout& l = layout_;
    const bool wide = l.bitsPerSample == 16;
    const size_t spp = l.samplesPerPixel;
    if (!flips_.empty()) {
        // The mask spans 64 pixels, a multiple of 64 bytes: fixed-size
        // blocks the compiler turns into vector XORs.
        const size_t total = count * spp * (wide ? 2 : 1), span = flips_.size();
        size_t at = 0;
        // Example: 3 samples at 8 bits give a span of 192 bytes; a 100-pixel row of 300 bytes
        // takes one whole span here and leaves 108 bytes for the tail.
        for (; at + span <= total; at += span) {
            for (size_t b = 0; b < span; b += 64) {
                uint8_t* to = px + at + b;
                uint8_t mask[64];  // a copy the row cannot alias
                std::memcpy(mask, flips_.data() + b, 64);
                for (size_t i = 0; i < 64; ++i) to[i] ^= mask[i];
            }
        }
        // at is a multiple of span, and span is a multiple of pixelBytes, so the tail starts on a
        // pixel boundary and the mask lines up from its first byte.
        for (size_t i = 0; at + i < total; ++i) px[at + i] ^= flips_[i];
    }
    if (l.alphaSample >= 0) divideByAlpha(px, count, spp, static_cast<size_t>(l.alphaSample), l.colourSamples, wide);
    if (l.signedLab) {
        for (size_t j = 0; j < count; ++j) {
            for (size_t c = 1; c < 3; ++c) {
                const size_t i = j * spp + c;
                if (!wide) {
                    // XOR 0x80 moves two's complement to offset form: -128 (0x80) becomes 0, 0
                    // becomes 128, and 127 becomes 255.
                    px[i] = static_cast<uint8_t>(px[i] ^ 0x80);  // -128..127 to 0..255
                } else {
                    // a* = v / 256 signed; the engine's 16-bit a* is (a* + 128) * 257.
                    const auto v = static_cast<int16_t>(loadSample16(px, i));
                    // Example: v = 256 (a* = 1) gives 257 + 32896 = 33153 = 129 × 257. The limits
                    // clamp: v = 32767 gives 65791, stored as 65535, and v = -32768 gives 0.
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
        // Alpha 0 also avoids a division by zero; at full alpha the colour is already plain.
        if (alpha == 0 || alpha == full) continue;
        for (size_t c = 0; c < colours; ++c) {
            const uint32_t v = wide ? loadSample16(px, base + c) : px[base + c];
            // Adding alpha / 2 rounds to nearest; a colour above its alpha is capped at full
            // scale. Example at 8 bits: v = 100, alpha = 128 gives 25564 / 128 = 199.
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
        // Only full alpha is skipped; alpha 0 scales the colour to 0.
        if (alpha == full) continue;
        for (size_t c = 0; c < colours; ++c) {
            const uint32_t v = wide ? loadSample16(px, base + c) : px[base + c];
            // Example at 8 bits: v = 199, alpha = 128 gives (25472 + 127) / 255 = 100, which
            // undoes the division above.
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
