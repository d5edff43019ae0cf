#include "kept_band.h"

#include <algorithm>
#include <cstring>

#include "row_reader.h"

namespace tiffproof {

KeptBand::KeptBand(const RowRequest& request, uint32_t bandHeight)
    : height_(request.height),
      bandHeight_(bandHeight),
      wanted_(request.rows),
      rowBytes_(request.deliveredBytes()),
      maxRows_(std::max<size_t>(1, RowReader::kBandBytes / std::max<size_t>(1, rowBytes_))) {}

bool KeptBand::take(uint32_t y) {
    const auto at = std::lower_bound(kept_.begin(), kept_.end(), y);
    if (static_cast<int64_t>(y / bandHeight_) == band_ && at != kept_.end() && *at == y) return false;
    top_ = y - y % bandHeight_;
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(top_) + bandHeight_, height_));
    band_ = y / bandHeight_;
    // Rows are asked for in increasing order: keep y and the rows after it
    // in the band that will be asked for, as many as the band may hold.
    kept_.assign(1, y);
    if (wanted_) {
        for (auto r = std::upper_bound(wanted_->begin(), wanted_->end(), y);
             r != wanted_->end() && *r < end && kept_.size() < maxRows_; ++r) {
            kept_.push_back(*r);
        }
    } else {
        for (uint32_t r = y + 1; r < end && kept_.size() < maxRows_; ++r) kept_.push_back(r);
    }
    ok_.assign(kept_.size(), 1);
    data_.resize(kept_.size() * rowBytes_);
    return true;
}

bool KeptBand::deliver(uint32_t y, uint8_t* out, bool partly) const {
    const size_t i = static_cast<size_t>(std::lower_bound(kept_.begin(), kept_.end(), y) - kept_.begin());
    if (!ok_[i] && !partly) return false;
    std::memcpy(out, &data_[i * rowBytes_], rowBytes_);
    return ok_[i] != 0;
}

}  // namespace tiffproof
