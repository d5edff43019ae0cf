#pragma once

#include <cstdint>
#include <string>

#include "../common/atomic_file.h"
#include "../common/handles.h"
#include "preview_format.h"
#include "preview_writer.h"

namespace tiffproof {

// Writes the preview TIFF: uncompressed, contiguous samples, the tags that
// let viewers show it right. The file is written beside its final place and
// renamed over it only by finish(), so a failed run never replaces a good
// file and never leaves a partial one.
class TiffWriter : public PreviewWriter {
public:
    // Creates the temporary file and sets every tag; throws TiffproofError.
    TiffWriter(const std::string& path, const PreviewFormat& format);
    ~TiffWriter() override;  // an unfinished file is closed and removed
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // Writes scanline y (samplesPerPixel samples per pixel); false on failure.
    bool writeRow(uint32_t y, const uint8_t* row) override;
    void complete() override;
    void finish() override;
    const char* writeFailure() const override { return "写入输出 TIFF 失败"; }
    bool straightAlpha() const override { return false; }

    // The photometric interpretation a colour space is written as; 0 for
    // one a TIFF preview cannot hold (XYZ).
    static uint16_t photometricFor(cmsColorSpaceSignature space, uint16_t* inkSet);

private:
    void setTags(const PreviewFormat& format);

    AtomicFile file_;  // removed unless finish() renames it into place
    TiffPtr tif_;      // owns the file's descriptor
};

}  // namespace tiffproof
