#pragma once

#include <string>

#include "raster.h"

namespace tiffproof {

// The raster as PNG bytes (gray, RGB or RGBA by its channel count, 8 bits,
// no colour profile: a browser takes such a picture as sRGB and draws its
// samples unchanged). Throws TiffproofError when libpng fails.
std::string encodePng(const Raster& raster);

}  // namespace tiffproof
