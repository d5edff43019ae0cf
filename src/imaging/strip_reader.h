#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "row_reader.h"
#include "row_request.h"
#include "strip_decoding.h"

namespace tiffproof {

// Strips with the samples of a pixel together: a row is read where it lies,
// whole or just its kept columns.
class StripReader : public RowReader {
public:
    StripReader(const RowRequest& request, const StripLayout& layout);

    bool readRow(uint32_t y, uint8_t* out) override;
    const Lost& lost() const override { return lost_; }
    size_t outputBytes() const override { return outputBytes_; }
    uint32_t failedUntil(uint32_t y) const override { return lines_.failedUntil(0, y); }

private:
    // Row y from its strip decoded whole, when that can be and works.
    bool readWhole(uint32_t y, uint8_t* out);

    RowRequest request_;
    KeptColumns columns_;
    uint32_t rowsPerStrip_;
    StripScanlines lines_;
    WholeStrips whole_;
    std::unique_ptr<uint8_t[]> scanline_;  // some columns kept: one whole decoded row
    int64_t lastRow_ = -1;                 // last row decoded, -1 for none
    size_t outputBytes_;
    const Lost lost_;  // always empty: a strip's row is read or not
};

}  // namespace tiffproof
