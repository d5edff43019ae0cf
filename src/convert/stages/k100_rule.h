#pragma once

#include <cstddef>
#include <cstdint>

namespace tiffproof {

// K100 preservation: a source pixel whose black (the fourth sample) is at
// full scale becomes the last destination's pure black (full scale in its
// black channel, zero in the others). With pureOnly, only pixels whose other
// process inks are all zero do; rich and registration black keep the
// chain's colour. Made once at set-up; its row functions are const.
class K100Rule {
public:
    // The source's black ink: K, the fourth sample of a CMYK (or more) pixel.
    static constexpr uint16_t kSourceBlack = 3;

    struct Layout {
        uint16_t sourceStride = 0, sourceChannels = 0;  // samples per source pixel; process inks among them
        uint16_t outStride = 0, outChannels = 0;        // samples per output pixel; colour among them
        int blackChannel = -1;                          // of the output colour
        uint16_t bitsPerSample = 8;
        bool pureOnly = false;
    };
    K100Rule() = default;
    explicit K100Rule(const Layout& layout) : l_(layout) {}

    // Full scale in the black channel, else zero.
    uint32_t pureBlack(size_t channel) const {
        return static_cast<int>(channel) == l_.blackChannel ? (l_.bitsPerSample == 8 ? 255u : 65535u) : 0u;
    }
    // Sets the colour of every output pixel whose source pixel the rule takes.
    void apply(const uint8_t* source, uint8_t* out, size_t count) const;
    // Source pixels with full black and other ink: what the default rule
    // flattens though it should not, for the warning.
    uint64_t richBlackCount(const uint8_t* source, size_t count) const;

private:
    Layout l_;
};

}  // namespace tiffproof
