#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "row_reader.h"
#include "row_request.h"
#include "sample_widening.h"

namespace tiffproof {

// Palette indices and gray of 1, 2 or 4 bits, widened to 8-bit samples as
// they are read: the stored values come from a reader of their own (whole
// packed rows as bytes when the values are below a byte, the columns then
// kept once widened).
class WidenedReader : public RowReader {
public:
    // stored: the stored values' reader, one byte a sample, every column
    // when packed, else the request's.
    WidenedReader(const RowRequest& request, const SampleWidening& widening, std::unique_ptr<RowReader> stored);

    bool readRow(uint32_t y, uint8_t* out) override;
    const Lost& lost() const override { return lost_; }
    size_t outputBytes() const override { return request_.deliveredBytes(); }

private:
    RowRequest request_;
    SampleWidening widening_;
    std::unique_ptr<RowReader> stored_;
    std::vector<uint8_t> storedRow_;
    std::vector<uint8_t> widened_;  // packed values: the whole row widened, before the columns are kept
    Lost lost_;
};

}  // namespace tiffproof
