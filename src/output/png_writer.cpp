#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "../common/atomic_file.h"
#include "../common/error.h"
#include "../common/messages.h"
#include "orientation.h"

namespace tiffproof {

namespace {

// libpng reports errors by longjmp to the last setjmp; every call into it
// goes through one of these small functions, which hold nothing that needs a
// destructor, so the jump skips no clean-up.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    // libpng's own text names the cause (a write error, say); the failure
    // itself is reported by the caller.
    warn("libpng: ", message);
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// The probe's libpng error: its text is kept for the warning, quietly.
struct ProbeFailure {
    char reason[256] = "";
};
[[noreturn]] void probeError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<ProbeFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->reason, sizeof failure->reason, "%s", message);
    png_longjmp(png, 1);
}
void discardBytes(png_structp, png_bytep, size_t) {}
void noFlush(png_structp) {}

bool probeHeader(png_structp png, png_infop info, uint32_t width, uint32_t height, int bitDepth, int colourType,
                 const std::vector<uint8_t>& icc) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, nullptr, discardBytes, noFlush);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
    png_write_info(png, info);
    return true;
}

// Whether libpng takes icc as the iCCP of such a PNG, tried on a throwaway
// writer: a refusal half-way through png_set_iCCP leaves a writer that
// cannot be trusted afterwards. Otherwise reason says why not.
bool pngTakes(const std::vector<uint8_t>& icc, uint32_t width, uint32_t height, int bitDepth, int colourType,
              std::string& reason) {
    ProbeFailure failure;
    PngPtr probe(new PngHandle);
    probe->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, probeError, pngWarning);
    if (probe->png) probe->info = png_create_info_struct(probe->png);
    if (!probe->info) {
        reason = "内存不足";
        return false;
    }
    if (probeHeader(probe->png, probe->info, width, height, bitDepth, colourType, icc)) return true;
    reason = failure.reason;
    return false;
}

uint32_t bigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Little CMS reads a profile that libpng refuses: bytes after the declared
// length, or a header intent outside 0-3. Cutting the bytes off and setting
// the intent to perceptual leaves every tag as it was, and the profile ID
// still holds (it is computed with the intent zeroed).
std::vector<uint8_t> withPngHeader(std::vector<uint8_t> icc) {
    if (icc.size() < 132) return {};
    const uint32_t declared = bigEndian32(&icc[0]);
    if (declared >= 132 && declared < icc.size()) icc.resize(declared);
    if (bigEndian32(&icc[64]) > 3) std::fill(icc.begin() + 64, icc.begin() + 68, 0);
    return icc;
}

// The profile as Little CMS writes it again, for faults the header alone
// does not mend (a declared length past the end, say).
std::vector<uint8_t> resaved(const std::vector<uint8_t>& icc) {
    ProfilePtr profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
    std::vector<uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
    bytes.resize(size);
    return bytes;
}

// The iCCP to write: the profile itself when libpng takes it, else a mended
// copy; with neither the PNG goes without iCCP and says so.
std::vector<uint8_t> embeddableProfile(const std::vector<uint8_t>& icc, uint32_t width, uint32_t height, int bitDepth,
                                       int colourType) {
    if (icc.empty()) return {};
    std::string reason;
    if (pngTakes(icc, width, height, bitDepth, colourType, reason)) return icc;
    for (const std::vector<uint8_t>& mended : {withPngHeader(icc), withPngHeader(resaved(icc))}) {
        std::string why;
        if (!mended.empty() && pngTakes(mended, width, height, bitDepth, colourType, why)) return mended;
        if (!why.empty()) reason = why;
    }
    warn("警告: PNG 无法嵌入 ICC (", reason, ")，预览不含 iCCP");
    return {};
}

// The preview's print resolution as pHYs: pixels per metre, or only the
// aspect ratio when the TIFF gives no unit. False when it cannot be said.
bool physicalSize(const PreviewFormat& format, bool swapAxes, png_uint_32& x, png_uint_32& y, int& unit) {
    if (!format.hasResolution) return false;
    const double perUnit = format.resolutionUnit == 2 ? 1.0 / 0.0254 : format.resolutionUnit == 3 ? 100.0 : 1.0;
    unit = format.resolutionUnit == 2 || format.resolutionUnit == 3 ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN;
    double rx = std::round(format.xResolution * perUnit), ry = std::round(format.yResolution * perUnit);
    if (swapAxes) std::swap(rx, ry);
    // PNG holds 1 to 2^31 - 1; NaN fails too.
    if (!(rx >= 1 && rx <= 2147483647.0 && ry >= 1 && ry <= 2147483647.0)) return false;
    x = static_cast<png_uint_32>(rx);
    y = static_cast<png_uint_32>(ry);
    return true;
}

struct Physical {
    bool present = false;
    png_uint_32 x = 0, y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
};

bool writeHeader(png_structp png, png_infop info, std::FILE* file, uint32_t width, uint32_t height, int bitDepth,
                 int colourType, const std::vector<uint8_t>& icc, const Physical& physical, bool swap) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // libpng's defaults (every filter tried on every row, zlib level 6) made
    // a large PNG preview about ten times slower than the TIFF; one cheap
    // filter with run-length matching costs little more than the TIFF, and
    // the files come out within a few per cent of the default's size
    // (bench/RESULTS.md).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(png, Z_RLE);
    if (!icc.empty()) {
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                     static_cast<png_uint_32>(icc.size()));
    }
    if (physical.present) png_set_pHYs(png, info, physical.x, physical.y, physical.unit);
    png_write_info(png, info);
    // PNG stores 16-bit samples big-endian; rows come in the machine's order.
    if (swap) png_set_swap(png);
    return true;
}

bool writeOneRow(png_structp png, const uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    return true;
}

bool writeEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

bool littleEndian() {
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

int alphaSampleOf(const PreviewFormat& format) {
    int alpha = -1, count = 0;
    for (size_t e = 0; e < format.extras.size(); ++e) {
        if (isAlpha(format.extras[e])) {
            alpha = static_cast<int>(format.colourChannels + e);
            ++count;
        }
    }
    return count == 1 ? alpha : -1;
}

}  // namespace

size_t PngWriter::droppedChannels(const PreviewFormat& format) {
    return format.extras.size() - (alphaSampleOf(format) >= 0 ? 1 : 0);
}

PngWriter::PngWriter(const std::string& path, const PreviewFormat& format) : path_(path) {
    const bool gray = format.colourSpace == cmsSigGrayData && format.colourChannels == 1;
    const bool rgb = format.colourSpace == cmsSigRgbData && format.colourChannels == 3;
    if (!gray && !rgb) throw TiffproofError("PNG 只能保存灰度或 RGB 预览");
    try {
        start(format);
    } catch (...) {
        discard();
        throw;
    }
}

void PngWriter::start(const PreviewFormat& format) {
    const std::string failure = "无法创建输出 PNG: " + path_;
    file_.open(path_, "无法创建输出 PNG");
    stream_.reset(fdopen(file_.fd(), "wb"));
    if (!stream_) throw TiffproofError(failure);
    file_.releaseFd();  // closed with the stream
    png_ = PngPtr(new PngHandle);
    png_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png_->png) throw TiffproofError(failure);
    png_->info = png_create_info_struct(png_->png);
    if (!png_->info) throw TiffproofError(failure);

    width_ = format.width;
    height_ = format.height;
    orientation_ = format.orientation >= 2 && format.orientation <= 8 ? format.orientation : 1;
    bytes_ = format.bitsPerSample / 8;
    inSamples_ = format.samplesPerPixel();
    alphaSample_ = alphaSampleOf(format);
    outSamples_ = format.colourChannels + (alphaSample_ >= 0 ? 1 : 0);
    packed_.assign(static_cast<size_t>(width_) * outSamples_ * bytes_, 0);
    int colourType = format.colourChannels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    if (alphaSample_ >= 0) colourType |= PNG_COLOR_MASK_ALPHA;
    const bool swapAxes = swapsAxes(orientation_);
    const uint32_t shownWidth = swapAxes ? format.height : format.width;
    const uint32_t shownHeight = swapAxes ? format.width : format.height;
    if (orientation_ != 1) image_.assign(static_cast<size_t>(width_) * height_ * outSamples_ * bytes_, 0);
    Physical physical;
    physical.present = physicalSize(format, swapAxes, physical.x, physical.y, physical.unit);
    const std::vector<uint8_t> icc =
        embeddableProfile(format.icc, shownWidth, shownHeight, format.bitsPerSample, colourType);
    if (!writeHeader(png_->png, png_->info, stream_.get(), shownWidth, shownHeight, format.bitsPerSample, colourType,
                     icc, physical, bytes_ == 2 && littleEndian())) {
        throw TiffproofError(failure);
    }
}

PngWriter::~PngWriter() { discard(); }

void PngWriter::discard() {
    png_.reset();
    stream_.reset();
    file_.discard();
}

bool PngWriter::writeRow(uint32_t y, const uint8_t* row) {
    if (failed_) return false;
    const uint8_t* out = row;
    if (inSamples_ != outSamples_) {
        // Colour samples, then the alpha sample; the rest stay behind.
        const size_t colourBytes = (outSamples_ - (alphaSample_ >= 0 ? 1 : 0)) * bytes_;
        for (uint32_t x = 0; x < width_; ++x) {
            const uint8_t* in = row + x * inSamples_ * bytes_;
            uint8_t* slot = &packed_[x * outSamples_ * bytes_];
            std::memcpy(slot, in, colourBytes);
            if (alphaSample_ >= 0) std::memcpy(slot + colourBytes, in + alphaSample_ * bytes_, bytes_);
        }
        out = packed_.data();
    }
    if (orientation_ != 1) {
        // Turned once every row is in: the first row shown may be the last stored.
        const size_t rowBytes = static_cast<size_t>(width_) * outSamples_ * bytes_;
        if (y < height_) std::memcpy(&image_[y * rowBytes], out, rowBytes);
        return true;
    }
    failed_ = !writeOneRow(png_->png, out);
    return !failed_;
}

bool PngWriter::writeTurned() {
    const bool swapAxes = swapsAxes(orientation_);
    const uint32_t shownWidth = swapAxes ? height_ : width_, shownHeight = swapAxes ? width_ : height_;
    const size_t pixelBytes = outSamples_ * bytes_;
    std::vector<uint8_t> shown(static_cast<size_t>(shownWidth) * pixelBytes);
    for (uint32_t dy = 0; dy < shownHeight; ++dy) {
        for (uint32_t dx = 0; dx < shownWidth; ++dx) {
            uint32_t x = 0, y = 0;
            storedPixel(orientation_, width_, height_, dx, dy, x, y);
            std::memcpy(&shown[dx * pixelBytes], &image_[(static_cast<size_t>(y) * width_ + x) * pixelBytes],
                        pixelBytes);
        }
        if (!writeOneRow(png_->png, shown.data())) return false;
    }
    std::vector<uint8_t>().swap(image_);
    return true;
}

void PngWriter::complete() {
    if (!png_) return;
    const std::string failure = "写入输出 PNG 失败";
    if (!failed_ && orientation_ != 1) failed_ = !writeTurned();
    if (failed_ || !writeEnd(png_->png, png_->info)) throw TiffproofError(failure);
    png_.reset();
    // Buffered bytes reach the disk only here; a full disk shows now.
    std::FILE* stream = stream_.release();
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    if (std::fclose(stream) != 0 || !flushed) throw TiffproofError(failure);
}

void PngWriter::finish() {
    complete();
    file_.commit();
}

}  // namespace tiffproof
