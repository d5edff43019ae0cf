// The factory: looks at the file's layout once and picks its reader.
#include "row_reader.h"

#include <algorithm>
#include <optional>

#include "../common/error.h"
#include "../common/messages.h"
#include "plane_reader.h"
#include "row_request.h"
#include "sample_widening.h"
#include "strip_decoding.h"
#include "strip_reader.h"
#include "tile_reader.h"
#include "widened_reader.h"

namespace tiffproof {

namespace {

// Tiles of no size, or whose decoded size libtiff cannot tell: every row
// fails to read.
class UnreadableReader : public RowReader {
public:
    explicit UnreadableReader(size_t outputBytes) : outputBytes_(outputBytes) {}

    bool readRow(uint32_t, uint8_t*) override { return false; }
    const Lost& lost() const override { return lost_; }
    size_t outputBytes() const override { return outputBytes_; }

private:
    size_t outputBytes_;
    const Lost lost_;
};

std::unique_ptr<RowReader> openTiles(const RowRequest& request, bool separate) {
    uint32_t tileWidth = 0, tileLength = 0;
    TIFFGetField(request.tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(request.tif, TIFFTAG_TILELENGTH, &tileLength);
    if (tileWidth == 0 || tileLength == 0) return std::make_unique<UnreadableReader>(request.deliveredBytes());
    const uint64_t tileBytes = TIFFTileSize64(request.tif);
    if (tileBytes > RowReader::kMaxTileBytes) {
        throw TiffproofError(concat("输入 TIFF 的图块过大: ", tileWidth, "x", tileLength, "，解码后 ", tileBytes,
                                    " 字节，超出 256 MiB 上限"));
    }
    if (tileBytes == 0) return std::make_unique<UnreadableReader>(request.deliveredBytes());
    return std::make_unique<TileReader>(request, separate, tileWidth, tileLength, static_cast<size_t>(tileBytes));
}

// scanline: the buffer one row of one plane needs.
StripLayout stripLayout(const RowRequest& request, size_t scanline) {
    TIFF* tif = request.tif;
    StripLayout l{};
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
    l.rowsPerStrip = std::max<uint32_t>(1, std::min(l.rowsPerStrip, request.height));
    // libtiff can seek to a row only in uncompressed strips; elsewhere
    // the rows before it in its strip have to be decoded first.
    l.sequential = compression != COMPRESSION_NONE && l.rowsPerStrip > 1;
    l.scanline = scanline;
    // Whole strips when one fits their budget and is as many rows of
    // scanlines as it claims (JPEG YCbCr subsampled in the file may not be).
    l.rowBytes = static_cast<size_t>(TIFFScanlineSize64(tif));
    const uint64_t stripBytes = static_cast<uint64_t>(l.rowsPerStrip) * l.rowBytes;
    l.whole =
        l.sequential && l.rowBytes > 0 && stripBytes <= RowReader::kStripBytes && TIFFStripSize64(tif) == stripBytes;
    // libtiff hands a Deflate strip asked for whole to libdeflate, about
    // twice as fast as zlib, which decodes any part of one: Deflate
    // strips are decoded whole even when the rows asked for end sooner.
    l.entire = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
    return l;
}

// The samples as the file stores them.
std::unique_ptr<RowReader> openStored(const RowRequest& request) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(request.tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool separate = planar == PLANARCONFIG_SEPARATE && request.samples > 1;
    const bool tiled = TIFFIsTiled(request.tif) != 0;
    const size_t scanline =
        std::max<size_t>(static_cast<size_t>(TIFFScanlineSize64(request.tif)),
                         static_cast<size_t>(request.width) * (separate ? request.bytes : request.pixelBytes()));
    if (tiled) return openTiles(request, separate);
    const StripLayout strips = stripLayout(request, scanline);
    if (separate) return std::make_unique<PlaneReader>(request, strips);
    return std::make_unique<StripReader>(request, strips);
}

std::unique_ptr<RowReader> openWidened(const RowRequest& request, const SampleWidening& widening) {
    // The stored values come from a reader of their own, never widened.
    RowRequest stored{request.tif, request.width, request.height, 1, 1, request.columns, request.rows};
    if (widening.packed()) {
        // Whole packed rows as bytes; the columns are kept once widened.
        stored.width = static_cast<uint32_t>(TIFFScanlineSize64(request.tif));
        stored.columns = nullptr;
    }
    return std::make_unique<WidenedReader>(request, widening, openStored(stored));
}

}  // namespace

std::unique_ptr<RowReader> RowReader::open(TIFF* tif, uint32_t width, uint32_t height, uint16_t samples,
                                           uint16_t bitsPerSample, const std::vector<uint32_t>* columns,
                                           const std::vector<uint32_t>* rows) {
    const RowRequest request{tif, width, height, samples, static_cast<size_t>(bitsPerSample / 8), columns, rows};
    const std::optional<SampleWidening> widening = SampleWidening::of(tif);
    if (!widening) return openStored(request);
    if (samples != widening->samples() || bitsPerSample != SampleWidening::kBits) {
        throw TiffproofError(concat("输入的样本与预期不符: ", samples, " 通道 ", bitsPerSample, " 位"));
    }
    return openWidened(request, *widening);
}

std::unique_ptr<RowReader> RowReader::openPacked(TIFF* tif, uint32_t height) {
    const auto bytes = static_cast<uint32_t>(TIFFScanlineSize64(tif));
    return openStored(RowRequest{tif, bytes, height, 1, 1, nullptr, nullptr});
}

void RowReader::deliverRgb(TIFF* tif) {
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
}

}  // namespace tiffproof
