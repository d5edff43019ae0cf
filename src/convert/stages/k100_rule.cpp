/*
 * Applies the K100 rule, or counts rich blacks, over a row of packed source pixels. The sample
 * width is chosen once per row and selects a template specialised for 8- or 16-bit samples. Black
 * counts as full only at exactly 255 or 65535.
 */
#include "k100_rule.h"

#include <cstring>

namespace tiffproof {

namespace {

// The rule at one sample type, so the depth is chosen once per row rather
// than per sample.
template <typename T>
struct Samples {
    static constexpr uint32_t kFull = sizeof(T) == 1 ? 255u : 65535u;
    // memcpy reads a sample at any alignment, whatever the row's start address.
    static T load(const uint8_t* p, size_t index) {
        T v;
        std::memcpy(&v, p + index * sizeof(T), sizeof(T));
        return v;
    }
    static void store(uint8_t* p, size_t index, uint32_t v) {
        const auto s = static_cast<T>(v);
        std::memcpy(p + index * sizeof(T), &s, sizeof(T));
    }
    // Every process ink except black must be zero: with four channels, (0,0,0,255) passes and
    // (1,0,0,255) fails.
    static bool othersZero(const K100Rule::Layout& l, const uint8_t* pixel) {
        for (size_t c = 0; c < l.sourceChannels; ++c) {
            if (c != K100Rule::kSourceBlack && load(pixel, c) != 0) return false;
        }
        return true;
    }
    static void apply(const K100Rule& rule, const K100Rule::Layout& l, const uint8_t* source, uint8_t* out,
                      size_t count) {
        for (size_t j = 0; j < count; ++j) {
            // Strides count samples, so a source pixel starts stride × sizeof(T) bytes in, while
            // store takes a sample index and scales it itself.
            const uint8_t* pixel = source + j * l.sourceStride * sizeof(T);
            // A pixel the rule does not take keeps whatever the chain already wrote into out.
            if (load(pixel, K100Rule::kSourceBlack) != kFull || (l.pureOnly && !othersZero(l, pixel))) continue;
            const size_t base = j * l.outStride;
            for (size_t c = 0; c < l.outChannels; ++c) store(out, base + c, rule.pureBlack(c));
        }
    }
    static uint64_t richBlackCount(const K100Rule::Layout& l, const uint8_t* source, size_t count) {
        uint64_t n = 0;
        for (size_t j = 0; j < count; ++j) {
            const uint8_t* pixel = source + j * l.sourceStride * sizeof(T);
            // The bool adds 1 only for full black together with some other ink, such as
            // (40,30,30,255).
            n += load(pixel, K100Rule::kSourceBlack) == kFull && !othersZero(l, pixel);
        }
        return n;
    }
};

}  // namespace

void K100Rule::apply(const uint8_t* source, uint8_t* out, size_t count) const {
    // Any depth other than 8 is read as 16-bit samples.
    if (l_.bitsPerSample == 8) {
        Samples<uint8_t>::apply(*this, l_, source, out, count);
    } else {
        Samples<uint16_t>::apply(*this, l_, source, out, count);
    }
}

uint64_t K100Rule::richBlackCount(const uint8_t* source, size_t count) const {
    return l_.bitsPerSample == 8 ? Samples<uint8_t>::richBlackCount(l_, source, count)
                                 : Samples<uint16_t>::richBlackCount(l_, source, count);
}

}  // namespace tiffproof
