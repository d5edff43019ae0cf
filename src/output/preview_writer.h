#pragma once

#include <cstdint>

namespace tiffproof {

// A preview file being written: rows in order, then complete (everything
// written and closed), then finish (renamed into place). Until finish the
// target is untouched; a writer destroyed before it removes its file.
class PreviewWriter {
public:
    virtual ~PreviewWriter() = default;
    // Writes row y (all the preview's samples per pixel); false on failure.
    virtual bool writeRow(uint32_t y, const uint8_t* row) = 0;
    // Everything written and closed, not yet renamed; throws TiffproofError.
    virtual void complete() = 0;
    // complete() if not done, then renames the file into place; throws TiffproofError.
    virtual void finish() = 0;
    // The run's failure text when a row could not be written.
    virtual const char* writeFailure() const = 0;
    // Alpha as PNG defines it: colour not multiplied by it.
    virtual bool straightAlpha() const = 0;
};

}  // namespace tiffproof
