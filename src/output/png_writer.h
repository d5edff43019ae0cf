#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../common/atomic_file.h"
#include "../common/handles.h"
#include "preview_format.h"
#include "preview_writer.h"

namespace tiffproof {

// Writes the preview as a PNG that browsers show: gray or RGB, 8 or 16 bits,
// an alpha channel when the extra channels hold exactly one alpha, the
// colour space's profile as iCCP. Other extra channels (spot inks) have no
// place in a PNG and are left out. The pixels are turned as the input's
// Orientation says (browsers read no orientation from a PNG), and the
// resolution becomes pHYs. Like the TIFF, the file is written beside its
// final place and renamed over it only by finish().
class PngWriter : public PreviewWriter {
public:
    // Refuses a colour space other than gray or RGB before creating anything;
    // throws TiffproofError.
    PngWriter(const std::string& path, const PreviewFormat& format);
    ~PngWriter() override;  // an unfinished file is closed and removed
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Extra channels a PNG of this format leaves out.
    static size_t droppedChannels(const PreviewFormat& format);

    // Writes row y of the preview (all its samples per pixel); rows come in
    // order. False once writing has failed.
    bool writeRow(uint32_t y, const uint8_t* row) override;
    void complete() override;
    void finish() override;
    const char* writeFailure() const override { return "写入输出 PNG 失败"; }
    bool straightAlpha() const override { return true; }

private:
    void start(const PreviewFormat& format);
    void discard();
    bool writeTurned();

    std::string path_;
    AtomicFile file_;  // the temporary file until it is renamed into place
    FilePtr stream_;
    PngPtr png_;
    uint32_t width_ = 0, height_ = 0;  // as the rows come, before turning
    uint16_t orientation_ = 1;
    std::vector<uint8_t> image_;  // the whole preview when it has to be turned
    size_t inSamples_ = 0;        // samples per pixel of the rows handed in
    size_t outSamples_ = 0;       // samples per pixel in the PNG
    size_t bytes_ = 1;
    int alphaSample_ = -1;         // sample of the row that becomes the PNG's alpha
    std::vector<uint8_t> packed_;  // one PNG row
    bool failed_ = false;
};

}  // namespace tiffproof
