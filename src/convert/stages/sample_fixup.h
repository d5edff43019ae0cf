#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tiffproof {

// Brings gathered input pixels (all samples, interleaved, 8 or 16 bits) to
// what the chain and the carried extra channels expect: spot samples stored
// inverted flipped, MinIsWhite gray read with 0 as white, premultiplied
// colour divided by its alpha, signed CIELab a*/b* moved to the engine's
// encoding. Made once at set-up; apply is const, so workers share one.
class SampleFixup {
public:
    struct Layout {
        uint16_t samplesPerPixel = 0, colourSamples = 0, bitsPerSample = 8;
        std::vector<uint16_t> invertedSamples;  // sample indices stored inverted
        bool invertGray = false;                // sample 0 is MinIsWhite gray
        bool signedLab = false;                 // samples 1 and 2 are signed CIELab a*, b*
        int alphaSample = -1;                   // colour premultiplied by this sample, else -1
    };
    SampleFixup() = default;
    explicit SampleFixup(Layout layout);

    void apply(uint8_t* pixels, size_t count) const;

private:
    Layout layout_;
    // The inverted samples' bits over 64 pixels: rows are flipped by XOR a
    // block at a time, whole rows at memory speed. Empty: nothing inverted.
    std::vector<uint8_t> flips_;
};

// Colour premultiplied by an alpha sample: c / alpha (rounded, capped) gives
// the plain colour, c * alpha the stored form again. A fully transparent
// pixel has no colour to recover and keeps what it holds. stride: samples per
// pixel; the first colours samples of each pixel are colour.
void divideByAlpha(uint8_t* px, size_t count, size_t stride, size_t alphaAt, size_t colours, bool wide);
void multiplyByAlpha(uint8_t* px, size_t count, size_t stride, size_t alphaAt, size_t colours, bool wide);

}  // namespace tiffproof
