/*
 * Reads rows of a tiled image through band_, a band of kept rows one tile row tall. When
 * band_.take(y) asks for it, loadBand decodes each plane's tiles that hold a kept column, copying
 * just the kept rows' kept columns into the band. A failed tile adds its delivered column range to
 * bandLost_. markLost then fails the band's rows, merges the ranges and zeroes their pixels.
 * readRow reports those ranges in lost_ for each row that fails.
 */
#include "tile_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tiffproof {

namespace {

// Counts tile decode attempts, failed ones included, across all readers; tilesDecoded() reads it.
std::atomic<uint64_t> decodedTiles{0};

}  // namespace

uint64_t RowReader::tilesDecoded() { return decodedTiles.load(); }

TileReader::TileReader(const RowRequest& request, bool separate, uint32_t tileWidth, uint32_t tileLength,
                       size_t tileBytes)
    : request_(request),
      columns_(request.columns, request.pixelBytes()),
      band_(request, tileLength),
      separate_(separate),
      tileWidth_(tileWidth),
      tileBytes_(tileBytes),
      tile_(new uint8_t[tileBytes]) {}

bool TileReader::readRow(uint32_t y, uint8_t* out) {
    lost_.clear();
    if (y >= request_.height) return false;
    if (band_.take(y)) loadBand();
    // deliver is told whether the band lost tiles; lost_ is filled only for a row that fails, so
    // an empty lost_ on failure means nothing of the row came through.
    const bool ok = band_.deliver(y, out, !bandLost_.empty());
    if (!ok) lost_ = bandLost_;
    return ok;
}

bool TileReader::loadTile(uint16_t s, uint32_t x0, uint32_t span) {
    const uint32_t y0 = band_.top();
    const ttile_t tile = TIFFComputeTile(request_.tif, x0, y0, 0, s);
    ++decodedTiles;
    if (TIFFReadEncodedTile(request_.tif, tile, tile_.get(), static_cast<tmsize_t>(tileBytes_)) < 0) return false;
    // A separate plane holds one sample a pixel (request_.bytes), a chunky tile whole pixels. The
    // offset s * request_.bytes puts a plane's sample in its place within the delivered pixel.
    const size_t perPixel = separate_ ? request_.bytes : request_.pixelBytes();
    const size_t tileRowBytes = tileWidth_ * perPixel;
    const std::vector<uint32_t>& kept = band_.rows();
    for (size_t i = 0; i < kept.size(); ++i) {
        // Kept rows are image rows; their distance from the band top y0 picks the tile row.
        const uint8_t* from = tile_.get() + (kept[i] - y0) * tileRowBytes;
        columns_.keep(from, x0, span, perPixel, s * request_.bytes, band_.row(i));
    }
    return true;
}

void TileReader::loadBand() {
    bandLost_.clear();
    const uint16_t planes = separate_ ? request_.samples : 1;
    for (uint16_t s = 0; s < planes; ++s) {
        for (uint32_t x0 = 0; x0 < request_.width; x0 += tileWidth_) {
            // The last tile column may run past the image. For example, width 1000 with tiles 256
            // wide gives a last x0 of 768 and a span of 232.
            const uint32_t span = std::min(tileWidth_, request_.width - x0);
            // A tile holding none of the columns read is not decoded.
            if (!columns_.anyIn(x0, span)) continue;
            // Only this tile's pixels are lost: the rows still fail, but
            // the other tiles' pixels come through.
            if (!loadTile(s, x0, span))
                bandLost_.emplace_back(columns_.deliveredFrom(x0), columns_.deliveredFrom(x0 + span));
        }
    }
    if (!bandLost_.empty()) markLost();
}

void TileReader::markLost() {
    band_.failAll();
    // Ranges of several planes merged; a lost pixel is zero in every sample,
    // whatever other planes gave it.
    std::sort(bandLost_.begin(), bandLost_.end());
    size_t n = 0;
    for (const auto& r : bandLost_) {
        // Ranges that touch or overlap join. For example, sorted [0,4), [2,6), [6,7), [9,10)
        // become [0,7), [9,10).
        if (n > 0 && r.first <= bandLost_[n - 1].second) {
            bandLost_[n - 1].second = std::max(bandLost_[n - 1].second, r.second);
        } else {
            bandLost_[n++] = r;
        }
    }
    bandLost_.resize(n);
    const size_t pixelBytes = request_.pixelBytes();
    for (size_t i = 0; i < band_.rows().size(); ++i) {
        for (const auto& r : bandLost_) {
            // Ranges are in delivered pixels, so the byte offset is the range start times the
            // delivered pixel size.
            std::memset(band_.row(i) + r.first * pixelBytes, 0, (r.second - r.first) * pixelBytes);
        }
    }
    // Nothing read at all: the row simply failed.
    if (n == 1 && bandLost_[0].first == 0 && bandLost_[0].second >= request_.count()) bandLost_.clear();
}

}  // namespace tiffproof
