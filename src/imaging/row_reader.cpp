#include "row_reader.h"

#include <algorithm>
#include <cstring>

namespace tiffproof {

void RowReader::deliverRgb(TIFF* tif) {
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
}

RowReader::RowReader(TIFF* tif, const std::string& path, uint32_t width, uint32_t height, uint16_t samples,
                     uint16_t bitsPerSample)
    : tif_(tif), width_(width), height_(height), samples_(samples), bytes_(bitsPerSample / 8) {
    rowBytes_ = static_cast<size_t>(width) * samples * bytes_;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    planar_ = planar == PLANARCONFIG_SEPARATE && samples > 1;
    tiled_ = TIFFIsTiled(tif) != 0;
    if (tiled_) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth_);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength_);
        if (tileWidth_ == 0 || tileLength_ == 0) return;  // every row then fails to read
        // The band keeps only the image's part of the tiles: tiles may be
        // larger than the image.
        const size_t perPixel = planar_ ? bytes_ : samples * bytes_;
        bandRowBytes_ = static_cast<size_t>(width) * perPixel;
        bandPlaneBytes_ = bandRowBytes_ * std::min(tileLength_, height);
        bandData_.assign(bandPlaneBytes_ * (planar_ ? samples : 1), 0);
        tile_.assign(static_cast<size_t>(TIFFTileSize64(tif)), 0);
    } else {
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
        // libtiff can seek to a row only in uncompressed strips; elsewhere
        // the rows before it in its strip have to be decoded first.
        sequential_ = compression != COMPRESSION_NONE && rowsPerStrip_ > 1;
        lastRow_.assign(planar_ ? samples : 1, -1);
        if (sequential_) {
            skipped_.assign(std::max<size_t>(static_cast<size_t>(TIFFScanlineSize64(tif)), rowBytes_), 0);
        }
        if (planar_) {
            plane_.assign(std::max<size_t>(static_cast<size_t>(TIFFScanlineSize64(tif)), width * bytes_), 0);
            planeHandles_.resize(samples);
            for (uint16_t s = 1; s < samples; ++s) {
                planeHandles_[s].reset(TIFFOpen(path.c_str(), "rm"));
                if (planeHandles_[s]) deliverRgb(planeHandles_[s].get());
            }
        }
    }
}

bool RowReader::readStripRow(TIFF* handle, uint16_t plane, uint32_t y, uint8_t* out, int64_t& lastRow) {
    if (sequential_) {
        const uint32_t stripStart = y - y % rowsPerStrip_;
        int64_t next = lastRow >= static_cast<int64_t>(stripStart) && lastRow < static_cast<int64_t>(y)
                           ? lastRow + 1
                           : static_cast<int64_t>(stripStart);
        for (; next < static_cast<int64_t>(y); ++next) {
            if (TIFFReadScanline(handle, skipped_.data(), static_cast<uint32_t>(next), plane) < 0) {
                lastRow = -1;
                return false;
            }
        }
    }
    const bool ok = TIFFReadScanline(handle, out, y, plane) >= 0;
    lastRow = ok ? y : -1;
    return ok;
}

void RowReader::interleave(const uint8_t* plane, uint16_t s, uint8_t* out) const {
    for (size_t x = 0; x < width_; ++x) std::memcpy(out + (x * samples_ + s) * bytes_, plane + x * bytes_, bytes_);
}

bool RowReader::readRow(uint32_t y, uint8_t* out) {
    if (y >= height_) return false;
    if (tiled_) return readTiledRow(y, out);
    if (!planar_) return readStripRow(tif_, 0, y, out, lastRow_[0]);
    for (uint16_t s = 0; s < samples_; ++s) {
        TIFF* handle = s == 0 ? tif_ : planeHandles_[s].get();
        if (!handle || !readStripRow(handle, s, y, plane_.data(), lastRow_[s])) return false;
        interleave(plane_.data(), s, out);
    }
    return true;
}

bool RowReader::loadBand(uint32_t band) {
    band_ = band;
    bandOk_ = false;
    const uint32_t y0 = band * tileLength_;
    const uint16_t planes = planar_ ? samples_ : 1;
    const size_t perPixel = planar_ ? bytes_ : samples_ * bytes_;
    const size_t tileRowBytes = tileWidth_ * perPixel;
    const uint32_t bandRows = std::min(tileLength_, height_ - y0);
    for (uint16_t s = 0; s < planes; ++s) {
        uint8_t* plane = bandData_.data() + s * bandPlaneBytes_;
        for (uint32_t x0 = 0; x0 < width_; x0 += tileWidth_) {
            const ttile_t tile = TIFFComputeTile(tif_, x0, y0, 0, s);
            if (TIFFReadEncodedTile(tif_, tile, tile_.data(), static_cast<tmsize_t>(tile_.size())) < 0) return false;
            const size_t offset = static_cast<size_t>(x0) * perPixel;
            const size_t copyBytes = std::min<size_t>(tileWidth_, width_ - x0) * perPixel;
            for (uint32_t r = 0; r < bandRows; ++r) {
                std::memcpy(plane + r * bandRowBytes_ + offset, &tile_[r * tileRowBytes], copyBytes);
            }
        }
    }
    bandOk_ = true;
    return true;
}

bool RowReader::readTiledRow(uint32_t y, uint8_t* out) {
    if (tileLength_ == 0 || tile_.empty()) return false;
    const uint32_t band = y / tileLength_;
    if (static_cast<int64_t>(band) != band_) loadBand(band);
    if (!bandOk_) return false;
    const size_t r = y % tileLength_;
    if (!planar_) {
        std::memcpy(out, &bandData_[r * bandRowBytes_], rowBytes_);
        return true;
    }
    for (uint16_t s = 0; s < samples_; ++s) interleave(&bandData_[s * bandPlaneBytes_ + r * bandRowBytes_], s, out);
    return true;
}

}  // namespace tiffproof
