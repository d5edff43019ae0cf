#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../common/handles.h"
#include "../../imaging/photoshop_resources.h"
#include "../../imaging/plate_set_reader.h"
#include "../../output/preview_format.h"
#include "run_summary.h"

namespace tiffproof {

// What the input file is, read once before any profile is chosen (input_setup.cpp);
// the run and its workers only read it.
struct Input {
    uint32_t width = 0, height = 0;
    uint32_t outWidth = 0, outHeight = 0;  // the preview: longer side the asked size, aspect kept
    // As the reader delivers them: palette and gray below 8 bits widened.
    uint16_t samplesPerPixel = 0, bitsPerSample = 0;
    bool hasPhotometric = false;
    uint16_t photometric = 0;
    std::vector<uint16_t> extraSamples;  // the ExtraSamples tag as read
    std::vector<std::string> inkNames;   // InkNames, at most one per sample
    // Carried over to the preview, the resolution scaled to keep the print size.
    uint16_t orientation = 0;
    bool hasResolution = false;
    float xResolution = 0, yResolution = 0;
    uint16_t resolutionUnit = RESUNIT_INCH;
    PhotoshopChannels photoshop;  // the Photoshop resources' channel names and colours
    // A separated job (--plate, --separations): the plates the rows are made
    // from; empty for a single file.
    std::vector<PlateSource> plates;
};

// Opens nothing: reads what tif says it is, refuses layouts the pipeline
// cannot take (with the reason), and records the facts in summary as they
// are found. previewSize is the preview's longer side.
Input readInput(TIFF* tif, uint32_t previewSize, RunSummary::Input& summary);

// The preview's size for in: longer side size px, aspect kept, neither
// side below one pixel.
void choosePreviewSize(uint32_t size, Input& in);

// The input opened for reading (without memory mapping), or TiffproofError.
TiffPtr openInput(const std::string& path);

// The samples after the colour ones, once the source profile has said how
// many colour samples there are: alpha or spot, name, storage.
struct ExtraChannels {
    uint16_t count = 0;
    std::vector<ExtraKind> kinds;
    std::vector<bool> inverted;  // stored as 0 = full ink (spots from the fifth sample on)
    // The file's name of each: InkNames, else for a spot the Photoshop
    // resources'; empty when it has none. Every output names a channel from
    // here (label() for the summary and messages).
    std::vector<std::string> names;
    std::vector<bool> isMask;               // the Photoshop DisplayInfo calls it a mask
    std::vector<uint16_t> invertedSamples;  // sample indices stored inverted
    int32_t associatedAlpha = -1;           // extra channel the colour is premultiplied by, or -1

    // Extra channel e as messages and the summary name it: its name, else
    // "专色 N" for the N-th spot channel.
    std::string label(uint16_t e) const;
};

ExtraChannels describeExtraChannels(const Input& input, uint16_t sourceChannels);

}  // namespace tiffproof
