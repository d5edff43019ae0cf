#include "row_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "../common/error.h"
#include "../common/messages.h"
#include "../common/tiff_messages.h"

namespace tiffproof {

namespace {

std::atomic<uint64_t> decodedTiles{0};

}  // namespace

uint64_t RowReader::tilesDecoded() { return decodedTiles.load(); }

void RowReader::deliverRgb(TIFF* tif) {
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
}

RowReader::RowReader(TIFF* tif, uint32_t width, uint32_t height, uint16_t samples, uint16_t bitsPerSample,
                     const std::vector<uint32_t>* columns, const std::vector<uint32_t>* rows)
    : RowReader(tif, width, height, samples, bitsPerSample, columns, rows, true) {}

RowReader::RowReader(TIFF* tif, uint32_t width, uint32_t height, uint16_t samples, uint16_t bitsPerSample,
                     const std::vector<uint32_t>* columns, const std::vector<uint32_t>* rows, bool widen)
    : tif_(tif),
      width_(width),
      height_(height),
      samples_(samples),
      bytes_(bitsPerSample / 8),
      columns_(columns),
      rows_(rows) {
    if (widen) widening_ = SampleWidening::of(tif);
    if (!widening_) {
        setUp();
        return;
    }
    if (samples != widening_->samples() || bitsPerSample != SampleWidening::kBits) {
        throw TiffproofError(concat("输入的样本与预期不符: ", samples, " 通道 ", bitsPerSample, " 位"));
    }
    count_ = columns ? columns->size() : width;
    pixelBytes_ = samples;
    deliveredBytes_ = count_ * pixelBytes_;
    outputBytes_ = deliveredBytes_;
    // The stored values come from a reader of their own, never widened.
    if (widening_->packed()) {
        // Whole packed rows as bytes; the columns are kept once widened.
        const auto rowBytes = static_cast<uint32_t>(TIFFScanlineSize64(tif));
        stored_.reset(new RowReader(tif, rowBytes, height, 1, 8, nullptr, rows, false));
        widened_.assign(static_cast<size_t>(width) * pixelBytes_, 0);
    } else {
        stored_.reset(new RowReader(tif, width, height, 1, 8, columns, rows, false));
    }
    storedRow_.assign(stored_->outputBytes(), 0);
}

void RowReader::setUp() {
    TIFF* tif = tif_;
    const uint32_t width = width_, height = height_;
    const uint16_t samples = samples_;
    const std::vector<uint32_t>* columns = columns_;
    count_ = columns ? columns->size() : width;
    pixelBytes_ = static_cast<size_t>(samples) * bytes_;
    deliveredBytes_ = count_ * pixelBytes_;
    outputBytes_ = deliveredBytes_;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    planar_ = planar == PLANARCONFIG_SEPARATE && samples > 1;
    tiled_ = TIFFIsTiled(tif) != 0;
    const size_t scanline = std::max<size_t>(static_cast<size_t>(TIFFScanlineSize64(tif)),
                                             static_cast<size_t>(width) * (planar_ ? bytes_ : pixelBytes_));
    if (tiled_) {
        uint32_t tileLength = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth_);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth_ == 0 || tileLength == 0) return;  // every row then fails to read
        const uint64_t tileBytes = TIFFTileSize64(tif);
        if (tileBytes > kMaxTileBytes) {
            throw TiffproofError(concat("输入 TIFF 的图块过大: ", tileWidth_, "x", tileLength, "，解码后 ", tileBytes,
                                        " 字节，超出 256 MiB 上限"));
        }
        tileBytes_ = static_cast<size_t>(tileBytes);
        if (tileBytes_ > 0) tile_.reset(new uint8_t[tileBytes_]);
        bandHeight_ = tileLength;
    } else {
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
        rowsPerStrip_ = std::max<uint32_t>(1, std::min(rowsPerStrip_, height));
        // libtiff can seek to a row only in uncompressed strips; elsewhere
        // the rows before it in its strip have to be decoded first.
        sequential_ = compression != COMPRESSION_NONE && rowsPerStrip_ > 1;
        if (sequential_) skipped_.assign(scanline, 0);
        // Whole strips when one fits their budget and is as many rows of
        // scanlines as it claims (JPEG YCbCr subsampled in the file may not be).
        stripRowBytes_ = static_cast<size_t>(TIFFScanlineSize64(tif));
        const uint64_t stripBytes = static_cast<uint64_t>(rowsPerStrip_) * stripRowBytes_;
        wholeStrips_ =
            sequential_ && stripRowBytes_ > 0 && stripBytes <= kStripBytes && TIFFStripSize64(tif) == stripBytes;
        // libtiff hands a Deflate strip asked for whole to libdeflate, about
        // twice as fast as zlib, which decodes any part of one: Deflate
        // strips are decoded whole even when the rows asked for end sooner.
        entireStrips_ = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
        if (planar_) {
            plane_.assign(scanline, 0);
            bandHeight_ = rowsPerStrip_;
        } else if (columns_) {
            scanline_.assign(scanline, 0);
        } else {
            outputBytes_ = std::max(outputBytes_, scanline);
        }
    }
    maxBandRows_ = std::max<size_t>(1, kBandBytes / std::max<size_t>(1, deliveredBytes_));
}

uint32_t RowReader::stripRowsEnd(uint32_t y) const {
    const uint32_t first = y - y % rowsPerStrip_;
    const auto end = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(first) + rowsPerStrip_, height_));
    if (!rows_ || entireStrips_) return end;
    const auto after = std::lower_bound(rows_->begin(), rows_->end(), end);
    return after != rows_->begin() && *(after - 1) > y ? *(after - 1) + 1 : y + 1;
}

bool RowReader::decodeStrip(uint16_t plane, uint32_t y, uint32_t end) {
    const uint32_t first = y - y % rowsPerStrip_;
    const tstrip_t strip = TIFFComputeStrip(tif_, y, plane);
    heldStrip_ = -1;
    const size_t size = static_cast<size_t>(end - first) * stripRowBytes_;
    if (strip_.size() < size) strip_.resize(size);
    {
        const MutedTiffMessages muted;
        if (TIFFReadEncodedStrip(tif_, strip, strip_.data(), static_cast<tmsize_t>(size)) ==
            static_cast<tmsize_t>(size)) {
            heldStrip_ = strip;
            heldFirst_ = first;
            heldEnd_ = end;
            return true;
        }
        // libtiff would go on decoding a scanline of this strip where the
        // whole-strip decoding stopped: one scanline read moves its row past
        // the strip's first, so the next read of that row starts it afresh.
        TIFFReadScanline(tif_, skipped_.data(), first, plane);
    }
    rowByRowStrip_ = strip;
    lastRow_ = -1;
    return false;
}

bool RowReader::readStripRow(uint16_t plane, uint32_t y, uint8_t* out, int64_t& lastRow) {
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

void RowReader::keepColumns(const uint8_t* from, uint32_t x0, uint32_t span, size_t perPixel, size_t at,
                            uint8_t* to) const {
    if (!columns_) {
        if (perPixel == pixelBytes_) {
            std::memcpy(to + static_cast<size_t>(x0) * pixelBytes_, from, span * perPixel);
        } else {
            for (uint32_t x = 0; x < span; ++x) {
                std::memcpy(to + (static_cast<size_t>(x0) + x) * pixelBytes_ + at, from + x * perPixel, perPixel);
            }
        }
        return;
    }
    const auto first = std::lower_bound(columns_->begin(), columns_->end(), x0);
    const auto last = std::lower_bound(first, columns_->end(), x0 + span);
    for (auto c = first; c != last; ++c) {
        const size_t j = static_cast<size_t>(c - columns_->begin());
        std::memcpy(to + j * pixelBytes_ + at, from + (*c - x0) * perPixel, perPixel);
    }
}

bool RowReader::readWidenedRow(uint32_t y, uint8_t* out) {
    const bool ok = stored_->readRow(y, storedRow_.data());
    lost_ = stored_->lost();
    if (!ok && lost_.empty()) return false;
    if (!widening_->packed()) {
        widening_->widen(storedRow_.data(), count_, out);
    } else if (!columns_) {
        widening_->widen(storedRow_.data(), width_, out);
    } else {
        widening_->widen(storedRow_.data(), width_, widened_.data());
        for (size_t j = 0; j < count_; ++j) {
            std::memcpy(out + j * pixelBytes_, &widened_[(*columns_)[j] * pixelBytes_], pixelBytes_);
        }
    }
    // Lost pixels are zeros, not the colour of index 0.
    for (const auto& r : lost_) std::memset(out + r.first * pixelBytes_, 0, (r.second - r.first) * pixelBytes_);
    return ok;
}

bool RowReader::readRow(uint32_t y, uint8_t* out) {
    lost_.clear();
    if (y >= height_) return false;
    if (stored_) return readWidenedRow(y, out);
    if (!tiled_ && !planar_) return readContiguousRow(y, out);
    if (bandHeight_ == 0) return false;
    auto at = std::lower_bound(kept_.begin(), kept_.end(), y);
    if (static_cast<int64_t>(y / bandHeight_) != band_ || at == kept_.end() || *at != y) {
        loadBand(y);
        at = std::lower_bound(kept_.begin(), kept_.end(), y);
    }
    const size_t i = static_cast<size_t>(at - kept_.begin());
    if (!rowOk_[i] && bandLost_.empty()) return false;
    std::memcpy(out, &bandData_[i * deliveredBytes_], deliveredBytes_);
    if (!rowOk_[i]) lost_ = bandLost_;
    return rowOk_[i] != 0;
}

bool RowReader::readContiguousRow(uint32_t y, uint8_t* out) {
    const auto strip = static_cast<int64_t>(y / rowsPerStrip_);
    if (wholeStrips_ && strip != rowByRowStrip_) {
        const bool held = strip == heldStrip_ && y >= heldFirst_ && y < heldEnd_;
        if (held || decodeStrip(0, y, stripRowsEnd(y))) {
            const uint8_t* row = &strip_[(y - heldFirst_) * stripRowBytes_];
            if (columns_) {
                keepColumns(row, 0, width_, pixelBytes_, 0, out);
            } else {
                std::memcpy(out, row, stripRowBytes_);
            }
            return true;
        }
    }
    if (!columns_) return readStripRow(0, y, out, lastRow_);
    if (!readStripRow(0, y, scanline_.data(), lastRow_)) return false;
    keepColumns(scanline_.data(), 0, width_, pixelBytes_, 0, out);
    return true;
}

void RowReader::loadBand(uint32_t y) {
    const uint32_t y0 = y - y % bandHeight_;
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(y0) + bandHeight_, height_));
    band_ = y / bandHeight_;
    // Rows are asked for in increasing order: keep y and the rows after it
    // in the band that will be asked for, as many as the band may hold.
    kept_.assign(1, y);
    if (rows_) {
        for (auto r = std::upper_bound(rows_->begin(), rows_->end(), y);
             r != rows_->end() && *r < end && kept_.size() < maxBandRows_; ++r) {
            kept_.push_back(*r);
        }
    } else {
        for (uint32_t r = y + 1; r < end && kept_.size() < maxBandRows_; ++r) kept_.push_back(r);
    }
    rowOk_.assign(kept_.size(), 1);
    bandData_.resize(kept_.size() * deliveredBytes_);
    if (tiled_) {
        loadTileBand(y0);
    } else {
        loadPlaneBand();
    }
}

void RowReader::loadTileBand(uint32_t y0) {
    bandLost_.clear();
    if (!tile_) {
        rowOk_.assign(kept_.size(), 0);
        return;
    }
    const uint16_t planes = planar_ ? samples_ : 1;
    const size_t perPixel = planar_ ? bytes_ : pixelBytes_;
    const size_t tileRowBytes = tileWidth_ * perPixel;
    // The first delivered pixel at column x or after.
    auto delivered = [this](uint32_t x) {
        return columns_
                   ? static_cast<size_t>(std::lower_bound(columns_->begin(), columns_->end(), x) - columns_->begin())
                   : static_cast<size_t>(x);
    };
    for (uint16_t s = 0; s < planes; ++s) {
        for (uint32_t x0 = 0; x0 < width_; x0 += tileWidth_) {
            const uint32_t span = std::min(tileWidth_, width_ - x0);
            if (columns_) {
                // A tile holding none of the columns read is not decoded.
                const auto c = std::lower_bound(columns_->begin(), columns_->end(), x0);
                if (c == columns_->end() || *c >= x0 + span) continue;
            }
            const ttile_t tile = TIFFComputeTile(tif_, x0, y0, 0, s);
            ++decodedTiles;
            if (TIFFReadEncodedTile(tif_, tile, tile_.get(), static_cast<tmsize_t>(tileBytes_)) < 0) {
                // Only this tile's pixels are lost: the rows still fail,
                // but the other tiles' pixels come through.
                bandLost_.emplace_back(delivered(x0), delivered(x0 + span));
                continue;
            }
            for (size_t i = 0; i < kept_.size(); ++i) {
                const uint8_t* from = tile_.get() + (kept_[i] - y0) * tileRowBytes;
                keepColumns(from, x0, span, perPixel, s * bytes_, &bandData_[i * deliveredBytes_]);
            }
        }
    }
    if (bandLost_.empty()) return;
    rowOk_.assign(kept_.size(), 0);
    // Ranges of several planes merged; a lost pixel is zero in every sample,
    // whatever other planes gave it.
    std::sort(bandLost_.begin(), bandLost_.end());
    size_t n = 0;
    for (const auto& r : bandLost_) {
        if (n > 0 && r.first <= bandLost_[n - 1].second) {
            bandLost_[n - 1].second = std::max(bandLost_[n - 1].second, r.second);
        } else {
            bandLost_[n++] = r;
        }
    }
    bandLost_.resize(n);
    for (size_t i = 0; i < kept_.size(); ++i) {
        for (const auto& r : bandLost_) {
            std::memset(&bandData_[i * deliveredBytes_ + r.first * pixelBytes_], 0, (r.second - r.first) * pixelBytes_);
        }
    }
    // Nothing read at all: the row simply failed.
    if (n == 1 && bandLost_[0].first == 0 && bandLost_[0].second >= count_) bandLost_.clear();
}

void RowReader::loadPlaneBand() {
    for (uint16_t s = 0; s < samples_; ++s) {
        // Each plane is its own strip: libtiff starts it afresh, and its
        // kept rows are then decoded in order.
        if (wholeStrips_ &&
            decodeStrip(s, kept_.front(), entireStrips_ ? stripRowsEnd(kept_.front()) : kept_.back() + 1)) {
            for (size_t i = 0; i < kept_.size(); ++i) {
                if (!rowOk_[i]) continue;
                const uint8_t* row = &strip_[(kept_[i] - heldFirst_) * stripRowBytes_];
                keepColumns(row, 0, width_, bytes_, s * bytes_, &bandData_[i * deliveredBytes_]);
            }
            continue;
        }
        int64_t lastRow = -1;
        for (size_t i = 0; i < kept_.size(); ++i) {
            if (!rowOk_[i]) continue;
            if (!readStripRow(s, kept_[i], plane_.data(), lastRow)) {
                rowOk_[i] = 0;
                continue;
            }
            keepColumns(plane_.data(), 0, width_, bytes_, s * bytes_, &bandData_[i * deliveredBytes_]);
        }
    }
}

}  // namespace tiffproof
