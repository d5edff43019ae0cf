#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../common/handles.h"
#include "row_reader.h"

namespace tiffproof {

// One single-channel file of a separated job: which sample of the composite
// it fills and how its stored values become ink.
struct PlateSource {
    std::string path;
    uint16_t bits = 8;            // 1, 8 or 16 as stored
    bool minIsWhite = false;      // the stored value is the ink; else maximum - stored
    uint16_t sample = 0;          // the composite's sample it fills
    bool storedInverted = false;  // the composite holds it as maximum - ink (spots from the fifth sample on)
};

// Delivers rows of the composite a set of plates makes, as a file with
// samples (all interleaved) of bits each would hold them: each plate read
// through a handle and reader of its own, a row at a time, so memory follows
// the row's width, not the plates'. Samples no plate fills read as no ink.
// 1-bit plates give 0 or full; 8-bit plates in a 16-bit composite are
// widened by 257.
class PlateSetReader : public RowReader {
public:
    PlateSetReader(const std::vector<PlateSource>& plates, uint32_t width, uint32_t height, uint16_t samples,
                   uint16_t bits);

    bool readRow(uint32_t y, uint8_t* out) override;
    const Lost& lost() const override { return lost_; }
    size_t outputBytes() const override;

private:
    struct Plate {
        PlateSource source;
        TiffPtr tif;
        std::unique_ptr<RowReader> reader;
        std::vector<uint8_t> row;
    };

    void place(const Plate& plate, uint8_t* out) const;

    std::vector<Plate> plates_;
    uint32_t width_;
    uint16_t samples_, bits_;
    const Lost lost_;
};

}  // namespace tiffproof
