#include "strip_decoding.h"

#include <algorithm>

#include "../common/tiff_messages.h"

namespace tiffproof {

StripScanlines::StripScanlines(TIFF* tif, const StripLayout& layout)
    : tif_(tif), rowsPerStrip_(layout.rowsPerStrip), sequential_(layout.sequential) {
    if (sequential_) skipped_.assign(layout.scanline, 0);
}

bool StripScanlines::read(uint16_t plane, uint32_t y, uint8_t* out, int64_t& lastRow) {
    if (sequential_) {
        const uint32_t stripStart = y - y % rowsPerStrip_;
        int64_t next = lastRow >= static_cast<int64_t>(stripStart) && lastRow < static_cast<int64_t>(y)
                           ? lastRow + 1
                           : static_cast<int64_t>(stripStart);
        for (; next < static_cast<int64_t>(y); ++next) {
            if (TIFFReadScanline(tif_, skipped_.data(), static_cast<uint32_t>(next), plane) < 0) {
                lastRow = -1;
                return false;
            }
        }
    }
    const bool ok = TIFFReadScanline(tif_, out, y, plane) >= 0;
    lastRow = ok ? y : -1;
    return ok;
}

void StripScanlines::restart(uint16_t plane, uint32_t first) { TIFFReadScanline(tif_, skipped_.data(), first, plane); }

WholeStrips::WholeStrips(TIFF* tif, const StripLayout& layout, uint32_t height, const std::vector<uint32_t>* rows)
    : tif_(tif), layout_(layout), height_(height), wanted_(rows) {}

uint32_t WholeStrips::rowsEnd(uint32_t y) const {
    const uint32_t first = y - y % layout_.rowsPerStrip;
    const auto end =
        static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(first) + layout_.rowsPerStrip, height_));
    if (!wanted_ || layout_.entire) return end;
    const auto after = std::lower_bound(wanted_->begin(), wanted_->end(), end);
    return after != wanted_->begin() && *(after - 1) > y ? *(after - 1) + 1 : y + 1;
}

bool WholeStrips::decode(uint16_t plane, uint32_t y, uint32_t end, StripScanlines& lines) {
    const uint32_t first = y - y % layout_.rowsPerStrip;
    const tstrip_t strip = TIFFComputeStrip(tif_, y, plane);
    held_ = -1;
    const size_t size = static_cast<size_t>(end - first) * layout_.rowBytes;
    if (data_.size() < size) data_.resize(size);
    {
        const MutedTiffMessages muted;
        if (TIFFReadEncodedStrip(tif_, strip, data_.data(), static_cast<tmsize_t>(size)) ==
            static_cast<tmsize_t>(size)) {
            held_ = strip;
            first_ = first;
            end_ = end;
            return true;
        }
        lines.restart(plane, first);
    }
    rowByRow_ = strip;
    return false;
}

}  // namespace tiffproof
