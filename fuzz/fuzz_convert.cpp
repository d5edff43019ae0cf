// A whole conversion of a TIFF given as bytes, with the built-in profiles
// and with a small CMYK chain.
#include <new>

#include "common.h"
#include "convert/color_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::silence();
    const std::string in = fuzzing::writeBytes("in.tif", data, size);
    const std::string out = fuzzing::workDir() + "/out.tif";
    const char* cmyk = std::getenv("TIFFPROOF_FUZZ_CMYK");
    const bool chain = size > 0 && (data[size - 1] & 1) && cmyk;
    // Previews of thousands of channels are legal but take minutes to
    // write; they are left to the tests.
    if (TIFF* tif = TIFFOpen(in.c_str(), "rm")) {
        uint16_t samples = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFClose(tif);
        if (samples > 64) return 0;
    }
    try {
        tiffproof::ColorConverter converter(in, out, chain ? cmyk : "", chain ? cmyk : "", "", {}, "", {0, 3},
                                            true, true, 0.0);
        converter.convert();
    } catch (const tiffproof::TiffproofError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
