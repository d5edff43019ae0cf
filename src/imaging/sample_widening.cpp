#include "sample_widening.h"

#include <algorithm>

#include "../common/error.h"
#include "../common/messages.h"

namespace tiffproof {

std::optional<SampleWidening> SampleWidening::of(TIFF* tif) {
    uint16_t photometric = 0, bits = 1, samples = 1;
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const bool palette = hasPhotometric && photometric == PHOTOMETRIC_PALETTE;
    const bool lowBits = bits == 1 || bits == 2 || bits == 4;
    if (!palette && !lowBits) return std::nullopt;
    const bool gray = !hasPhotometric || photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (palette && (samples != 1 || (!lowBits && bits != 8))) {
        throw TiffproofError("不支持调色板 (Palette) 图像，请先转换为 RGB");
    }
    if (!palette && (samples != 1 || !gray)) {
        throw TiffproofError(concat("不支持的位深度: ", bits, " 位 (1、2、4 位只支持单通道的灰度或调色板图像)"));
    }
    // libtiff reads packed rows only by scanline: tiles would need a row
    // split at a pixel that is not a byte.
    if (lowBits && TIFFIsTiled(tif)) {
        throw TiffproofError(concat("不支持分块存储的 ", bits, " 位图像，请先转换为条带存储或 8 位"));
    }
    SampleWidening w;
    w.storedBits_ = bits;
    w.palette_ = palette;
    const size_t values = size_t{1} << bits;
    if (palette) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
            throw TiffproofError("调色板 (Palette) 图像没有颜色表 (ColorMap)");
        }
        // The map holds 16-bit values; some writers put 8-bit ones there.
        // Every value below 256 can only mean the latter.
        bool eightBit = true;
        for (size_t i = 0; i < values; ++i) eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        auto to8 = [eightBit](uint16_t v) {
            return static_cast<uint8_t>(eightBit ? v : (static_cast<uint32_t>(v) * 255 + 32767) / 65535);
        };
        for (size_t i = 0; i < values; ++i) {
            w.map_.push_back(to8(red[i]));
            w.map_.push_back(to8(green[i]));
            w.map_.push_back(to8(blue[i]));
        }
        // An index past the map (an 8-bit image with a short map cannot
        // happen in libtiff, which sizes the map by the bits) stays black.
    } else {
        const uint32_t top = static_cast<uint32_t>(values - 1);
        for (uint32_t v = 0; v < values; ++v) w.map_.push_back(static_cast<uint8_t>((v * 255 + top / 2) / top));
    }
    return w;
}

void SampleWidening::widen(const uint8_t* stored, size_t count, uint8_t* out) const {
    const size_t per = samples();
    const unsigned bits = storedBits_;
    const unsigned mask = (1u << bits) - 1;
    for (size_t i = 0; i < count; ++i) {
        unsigned v;
        if (bits == 8) {
            v = stored[i];
        } else {
            // Packed from the high bits of each byte down (libtiff has
            // already turned FillOrder 2 around).
            const size_t bit = i * bits;
            v = (stored[bit / 8] >> (8 - bits - bit % 8)) & mask;
        }
        std::copy_n(&map_[v * per], per, out + i * per);
    }
}

}  // namespace tiffproof
