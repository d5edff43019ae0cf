#include "png_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "../common/atomic_file.h"
#include "../common/error.h"
#include "../common/messages.h"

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

bool writeHeader(png_structp png, png_infop info, std::FILE* file, uint32_t width, uint32_t height, int bitDepth,
                 int colourType, const std::vector<uint8_t>& icc, bool swap) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty()) {
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                     static_cast<png_uint_32>(icc.size()));
    }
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
    bytes_ = format.bitsPerSample / 8;
    inSamples_ = format.samplesPerPixel();
    alphaSample_ = alphaSampleOf(format);
    outSamples_ = format.colourChannels + (alphaSample_ >= 0 ? 1 : 0);
    packed_.assign(static_cast<size_t>(width_) * outSamples_ * bytes_, 0);
    int colourType = format.colourChannels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    if (alphaSample_ >= 0) colourType |= PNG_COLOR_MASK_ALPHA;
    if (!writeHeader(png_->png, png_->info, stream_.get(), format.width, format.height, format.bitsPerSample,
                     colourType, format.icc, bytes_ == 2 && littleEndian())) {
        throw TiffproofError(failure);
    }
}

PngWriter::~PngWriter() { discard(); }

void PngWriter::discard() {
    png_.reset();
    stream_.reset();
    file_.discard();
}

bool PngWriter::writeRow(uint32_t, const uint8_t* row) {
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
    failed_ = !writeOneRow(png_->png, out);
    return !failed_;
}

void PngWriter::finish() {
    const std::string failure = "写入输出 PNG 失败";
    if (failed_ || !writeEnd(png_->png, png_->info)) throw TiffproofError(failure);
    png_.reset();
    // Buffered bytes reach the disk only here; a full disk shows now.
    std::FILE* stream = stream_.release();
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    if (std::fclose(stream) != 0 || !flushed) throw TiffproofError(failure);
    file_.commit();
}

}  // namespace tiffproof
