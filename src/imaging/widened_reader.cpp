/*
 * Wraps a reader of stored values: each row is read into storedRow_ and widened by widening_ to
 * 8-bit samples. Unpacked rows already hold the request's columns. Packed rows come whole; they
 * are widened into widened_ and then the requested columns are copied out. A row that failed with
 * lost ranges is still widened, with its lost pixels zeroed, and returned as false.
 */
#include "widened_reader.h"

#include <cstring>
#include <utility>

namespace tiffproof {

WidenedReader::WidenedReader(const RowRequest& request, const SampleWidening& widening,
                             std::unique_ptr<RowReader> stored)
    : request_(request), widening_(widening), stored_(std::move(stored)), storedRow_(stored_->outputBytes(), 0) {
    if (widening_.packed()) widened_.assign(static_cast<size_t>(request.width) * request.pixelBytes(), 0);
}

bool WidenedReader::readRow(uint32_t y, uint8_t* out) {
    lost_.clear();
    if (y >= request_.height) return false;
    const bool ok = stored_->readRow(y, storedRow_.data());
    lost_ = stored_->lost();
    if (!ok && lost_.empty()) return false;
    const size_t pixelBytes = request_.pixelBytes();
    if (!widening_.packed()) {
        widening_.widen(storedRow_.data(), request_.count(), out);
    } else if (!request_.columns) {
        widening_.widen(storedRow_.data(), request_.width, out);
    } else {
        widening_.widen(storedRow_.data(), request_.width, widened_.data());
        const std::vector<uint32_t>& columns = *request_.columns;
        for (size_t j = 0; j < columns.size(); ++j) {
            // columns[j] indexes the whole widened row; j is the pixel's place in out.
            std::memcpy(out + j * pixelBytes, &widened_[columns[j] * pixelBytes], pixelBytes);
        }
    }
    // Lost pixels are zeros, not the colour of index 0.
    for (const auto& r : lost_) std::memset(out + r.first * pixelBytes, 0, (r.second - r.first) * pixelBytes);
    return ok;
}

}  // namespace tiffproof
