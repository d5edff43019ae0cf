#include "png_memory.h"

#include <csetjmp>

#include "../common/error.h"
#include "../common/handles.h"

namespace tiffproof {

namespace {

// libpng reports errors by longjmp; the functions that call into it hold
// nothing that needs a destructor, so the jump skips no clean-up.
[[noreturn]] void memoryPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void memoryPngWarning(png_structp, png_const_charp) {}
void appendBytes(png_structp png, png_bytep data, size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void noFlush(png_structp) {}

bool writeAll(png_structp png, png_infop info, const Raster& r, std::string* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, appendBytes, noFlush);
    const int type = r.channels == 1 ? PNG_COLOR_TYPE_GRAY : r.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, r.width, r.height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The page carries many pictures: smaller beats faster here.
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (uint32_t y = 0; y < r.height; ++y) png_write_row(png, const_cast<png_bytep>(r.at(0, y)));
    png_write_end(png, info);
    return true;
}

}  // namespace

std::string encodePng(const Raster& raster) {
    PngPtr handle(new PngHandle);
    handle->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, memoryPngError, memoryPngWarning);
    if (handle->png) handle->info = png_create_info_struct(handle->png);
    if (!handle->png || !handle->info) throw TiffproofError("内存不足");
    std::string out;
    if (!writeAll(handle->png, handle->info, raster, &out)) throw TiffproofError("校样页图片编码失败");
    return out;
}

}  // namespace tiffproof
