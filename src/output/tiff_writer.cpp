/*
 * Writes the preview as an uncompressed TIFF through libtiff, into the temporary file of an
 * AtomicFile. The constructor opens that file, hands its descriptor to libtiff and has setTags
 * turn the PreviewFormat into tags, so every tag is set before the first row. writeRow passes
 * scanlines straight to libtiff. complete flushes and closes the handle, and finish then commits
 * the rename. The destructor drops the handle first, so an unfinished file is closed before
 * AtomicFile removes it.
 */
#include "tiff_writer.h"

#include "../common/error.h"

namespace tiffproof {

// inkSet is cleared first, so every case except the separated ones reports no InkSet and setTags
// writes no InkSet tag.
uint16_t TiffWriter::photometricFor(cmsColorSpaceSignature space, uint16_t* inkSet) {
    *inkSet = 0;
    switch (space) {
        case cmsSigRgbData:
            return PHOTOMETRIC_RGB;
        case cmsSigGrayData:
            return PHOTOMETRIC_MINISBLACK;
        case cmsSigLabData:
            return PHOTOMETRIC_ICCLAB;
        case cmsSigXYZData:
            // 0 is no photometric value; it marks the one space a TIFF preview cannot hold.
            return 0;
        case cmsSigCmykData:
            *inkSet = INKSET_CMYK;
            return PHOTOMETRIC_SEPARATED;
        // Any other space, an n-colour one for instance, is written as separated with MultiInk,
        // and inkNames then names each channel.
        default:
            *inkSet = INKSET_MULTIINK;
            return PHOTOMETRIC_SEPARATED;
    }
}

TiffWriter::TiffWriter(const std::string& path, const PreviewFormat& format) {
    file_.open(path, "无法创建输出 TIFF");
    // libtiff writes through the descriptor; the temporary path serves only as the name in its
    // messages.
    TIFF* tif = TIFFFdOpen(file_.fd(), file_.tempPath().c_str(), "w");
    if (!tif) throw TiffproofError("无法创建输出 TIFF: " + path);
    file_.releaseFd();  // closed with the TIFF handle
    tif_.reset(tif);
    setTags(format);
}

// The handle goes first: AtomicFile then removes the unfinished file.
TiffWriter::~TiffWriter() { tif_.reset(); }

// One name per sample: libtiff warns, on writing and on every later reading,
// when InkNames does not name SamplesPerPixel inks.
static std::string inkNames(const PreviewFormat& format) {
    std::string names;
    auto add = [&names](const std::string& name) {
        names += name;
        names += '\0';
    };
    static const char* const cmyk[] = {"C", "M", "Y", "K"};
    // Colour names are taken only when there is exactly one per colour channel. Otherwise each
    // channel falls back to C, M, Y, K, then "Ink 5", "Ink 6" and so on.
    const bool named = format.colourNames.size() == format.colourChannels;
    for (uint16_t c = 0; c < format.colourChannels; ++c) {
        if (named && !format.colourNames[c].empty()) {
            add(format.colourNames[c]);
        } else {
            add(c < 4 ? std::string(cmyk[c]) : "Ink " + std::to_string(c + 1));
        }
    }
    // Only spot extras are counted, so extras [Spot, Alpha, Spot] without names become "Spot 1",
    // "Alpha", "Spot 2".
    size_t spots = 0;
    for (size_t e = 0; e < format.extras.size(); ++e) {
        const bool alpha = isAlpha(format.extras[e]);
        if (!alpha) ++spots;
        if (e < format.extraNames.size() && !format.extraNames[e].empty()) {
            add(format.extraNames[e]);
        } else {
            add(alpha ? std::string("Alpha") : "Spot " + std::to_string(spots));
        }
    }
    // Each name ends in a NUL, the last one too, so the size passed to InkNames counts every
    // terminator.
    return names;
}

void TiffWriter::setTags(const PreviewFormat& format) {
    TIFF* tif = tif_.get();
    uint16_t inkSet = 0;
    const uint16_t photometric = photometricFor(format.colourSpace, &inkSet);
    const auto samples = static_cast<uint16_t>(format.samplesPerPixel());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, format.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, format.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, format.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (inkSet) TIFFSetField(tif, TIFFTAG_INKSET, inkSet);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // Strips of about 8 KiB: libtiff otherwise buffers the whole preview as
    // one strip, and a failing write would only show when the file is closed.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // ExtraSamples has one entry per extra channel, in the order the channels follow the colour.
    if (!format.extras.empty()) {
        std::vector<uint16_t> kinds;
        for (ExtraKind k : format.extras) {
            kinds.push_back(k == ExtraKind::AssociatedAlpha     ? EXTRASAMPLE_ASSOCALPHA
                            : k == ExtraKind::UnassociatedAlpha ? EXTRASAMPLE_UNASSALPHA
                                                                : EXTRASAMPLE_UNSPECIFIED);
        }
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(kinds.size()), kinds.data());
    }
    if (photometric == PHOTOMETRIC_SEPARATED) {
        const std::string names = inkNames(format);
        // The count field of the tag is 16 bits: past that, no names at all.
        if (names.size() <= 0xFFFF) {
            TIFFSetField(tif, TIFFTAG_INKNAMES, static_cast<uint16_t>(names.size()), names.data());
        }
    }
    if (!format.icc.empty()) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(format.icc.size()), format.icc.data());
    }
    // Only Orientation 1 to 8 is written; 0, which means the input gave none, leaves the tag
    // unset.
    if (format.orientation >= ORIENTATION_TOPLEFT && format.orientation <= ORIENTATION_LEFTBOT) {
        TIFFSetField(tif, TIFFTAG_ORIENTATION, format.orientation);
    }
    if (format.hasResolution) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, format.xResolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, format.yResolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, format.resolutionUnit);
    }
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "tiffproof " TIFFPROOF_VERSION);
}

bool TiffWriter::writeRow(uint32_t y, const uint8_t* row) {
    // The sample argument is 0 because samples are contiguous. libtiff returns -1 on failure, and
    // that is the only result counted as false.
    return TIFFWriteScanline(tif_.get(), const_cast<uint8_t*>(row), y, 0) >= 0;
}

void TiffWriter::complete() {
    // A second call, after complete or from finish, returns at once because tif_ has already been
    // reset.
    if (!tif_) return;
    // TIFFFlush writes the pending strip and the directory. On failure tif_ is kept, and the
    // destructor closes it before the file is removed.
    if (!TIFFFlush(tif_.get())) throw TiffproofError("写入输出 TIFF 失败");
    tif_.reset();
}

void TiffWriter::finish() {
    complete();
    // The rename happens only after complete has succeeded, so a throw above leaves the target
    // untouched.
    file_.commit();
}

}  // namespace tiffproof
