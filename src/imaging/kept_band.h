#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "row_request.h"

namespace tiffproof {

// The rows held of one band (a tile row, or a strip of separate planes),
// for layouts that decode a band at a time: the row asked for and the rows
// after it in the band that will be asked for, as many as kBandBytes holds.
class KeptBand {
public:
    KeptBand(const RowRequest& request, uint32_t bandHeight);

    // Unless y is held already: takes y's band, picks the rows to keep of
    // it, all read until told otherwise, and returns true: the caller then
    // decodes them.
    bool take(uint32_t y);
    uint32_t top() const { return top_; }  // the band's first row
    const std::vector<uint32_t>& rows() const { return kept_; }
    uint8_t* row(size_t i) { return &data_[i * rowBytes_]; }
    bool ok(size_t i) const { return ok_[i] != 0; }
    void fail(size_t i) { ok_[i] = 0; }
    void failAll() { ok_.assign(kept_.size(), 0); }

    // Copies held row y into out when it was read, or failed but partly:
    // true when it was read.
    bool deliver(uint32_t y, uint8_t* out, bool partly) const;

private:
    uint32_t height_, bandHeight_;
    const std::vector<uint32_t>* wanted_;
    size_t rowBytes_;
    size_t maxRows_;  // kept rows per load, bounding the band's memory
    int64_t band_ = -1;
    uint32_t top_ = 0;
    std::vector<uint32_t> kept_;  // ascending
    std::vector<char> ok_;        // per kept row
    std::vector<uint8_t> data_;   // per kept row: rowBytes_
};

}  // namespace tiffproof
