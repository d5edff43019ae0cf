/*
 * Builds a PNG in memory with libpng, appending the encoded bytes to the encoder's string through
 * appendBytes. libpng errors longjmp back to the setjmp in start, writeRow or end, which return
 * false; the encoder then throws TiffproofError. The constructor writes the header, and addRow
 * adds one row at a time up to the height. take ends the image and returns the bytes; too many or
 * too few rows also throw.
 */
#include "png_memory.h"

#include <csetjmp>

#include "../common/error.h"

namespace tiffproof {

namespace {

// libpng reports errors by longjmp; the functions that call into it hold
// nothing that needs a destructor, so the jump skips no clean-up.
[[noreturn]] void memoryPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are ignored and encoding goes on.
void memoryPngWarning(png_structp, png_const_charp) {}
void appendBytes(png_structp png, png_bytep data, size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void noFlush(png_structp) {}

bool start(png_structp png, png_infop info, uint32_t width, uint32_t height, uint16_t channels, int level,
           std::string* out) {
    // Each call into libpng sets its own jump point, because an error returns to the most recent
    // setjmp, which must be in a frame still running.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, appendBytes, noFlush);
    // Any channel count other than 1 or 4 is written as RGB.
    const int type = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, width, height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    return true;
}

bool writeRow(png_structp png, const uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, const_cast<png_bytep>(row));
    return true;
}

bool end(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

[[noreturn]] void encodingFailed() { throw TiffproofError("校样页图片编码失败"); }

}  // namespace

PngEncoder::PngEncoder(uint32_t width, uint32_t height, uint16_t channels, int level)
    : handle_(new PngHandle), height_(height) {
    handle_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, memoryPngError, memoryPngWarning);
    if (handle_->png) handle_->info = png_create_info_struct(handle_->png);
    if (!handle_->png || !handle_->info) throw TiffproofError("内存不足");
    if (!start(handle_->png, handle_->info, width, height, channels, level, &bytes_)) encodingFailed();
}

void PngEncoder::addRow(const uint8_t* row) {
    if (rows_ >= height_ || !writeRow(handle_->png, row)) encodingFailed();
    ++rows_;
}

std::string PngEncoder::take() {
    if (rows_ != height_ || !end(handle_->png, handle_->info)) encodingFailed();
    handle_.reset();
    return std::move(bytes_);
}

std::string encodePng(const Raster& raster) {
    // Uses the default level, kPagePngLevel.
    PngEncoder encoder(raster.width, raster.height, raster.channels);
    for (uint32_t y = 0; y < raster.height; ++y) encoder.addRow(raster.at(0, y));
    return encoder.take();
}

}  // namespace tiffproof
