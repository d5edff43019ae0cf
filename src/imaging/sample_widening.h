#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tiffproof {

// Inputs whose stored samples the pipeline cannot take as they are, and how
// they are widened to samples it can: palette indices (1, 2, 4 or 8 bits)
// looked up in the colour map as 8-bit RGB, and gray of 1, 2 or 4 bits
// stretched to 8 bits (0 stays 0, the largest value becomes 255; MinIsWhite
// is then inverted like any 8-bit gray).
class SampleWidening {
public:
    // For the file's first page: none when its samples are read as stored.
    // Throws TiffproofError for a palette or low-bit layout it cannot widen.
    static std::optional<SampleWidening> of(TIFF* tif);

    uint16_t storedBits() const { return storedBits_; }
    // What the rows hold once widened.
    uint16_t samples() const { return palette_ ? 3 : 1; }
    static constexpr uint16_t kBits = 8;
    // Stored values below a byte: a row is read whole and unpacked.
    bool packed() const { return storedBits_ < 8; }

    // Widens count stored values (packed rows: from the row's first bit;
    // 8-bit indices: one a byte) into count pixels of samples() bytes.
    void widen(const uint8_t* stored, size_t count, uint8_t* out) const;

private:
    uint16_t storedBits_ = 8;
    bool palette_ = false;
    std::vector<uint8_t> map_;  // per stored value: samples() bytes
};

}  // namespace tiffproof
