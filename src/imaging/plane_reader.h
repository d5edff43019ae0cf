#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kept_band.h"
#include "row_reader.h"
#include "row_request.h"
#include "strip_decoding.h"

namespace tiffproof {

// Strips of separate planes: each plane of a strip is decoded in turn into
// a band of kept rows, just their kept columns, interleaved as they go in.
class PlaneReader : public RowReader {
public:
    PlaneReader(const RowRequest& request, const StripLayout& layout);

    bool readRow(uint32_t y, uint8_t* out) override;
    const Lost& lost() const override { return lost_; }
    size_t outputBytes() const override { return request_.deliveredBytes(); }
    uint32_t failedUntil(uint32_t y) const override;

private:
    // The kept rows of plane s, from its strip decoded whole; false when
    // that cannot be or fails.
    bool loadWhole(uint16_t s);
    void loadBand();

    RowRequest request_;
    KeptColumns columns_;
    StripScanlines lines_;
    WholeStrips whole_;
    KeptBand band_;
    std::unique_ptr<uint8_t[]> plane_;  // one row of one plane
    const Lost lost_;                   // always empty: a row is read or not
};

}  // namespace tiffproof
