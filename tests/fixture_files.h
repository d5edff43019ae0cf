#pragma once

// Generated test inputs without the test framework: small TIFFs, profiles
// built with lcms2, Photoshop resources and temporary folders. The fuzz
// targets and the README's example files use these as the tests do.

#include <lcms2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/handles.h"

namespace fixtures {

// The names in directory path, "." and ".." left out, sorted; none when it
// cannot be read.
std::vector<std::string> directoryEntries(const std::string& path);

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> entries() const;

private:
    std::string dir_;
};

struct Image {
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 8;
    std::vector<uint8_t> data;  // interleaved; 16-bit words in machine order
    uint16_t photometric = 0;
    std::vector<uint16_t> extraSamples;  // written as given when set, else all unspecified
    uint16_t inkSet = 0;

    size_t index(uint32_t x, uint32_t y, uint16_t s) const {
        return (static_cast<size_t>(y) * width + x) * samples + s;
    }
    uint32_t at(uint32_t x, uint32_t y, uint16_t s) const;
    void set(uint32_t x, uint32_t y, uint16_t s, uint32_t v);
};

Image makeImage(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits);
// Deterministic pseudo-random content.
Image noiseImage(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits, uint32_t seed);

struct TiffOptions {
    std::vector<uint8_t> icc;  // embedded profile
    uint16_t compression = 1;
    uint32_t rowsPerStrip = 0;     // 0: libtiff's default
    bool omitSamplesTags = false;  // leave SamplesPerPixel and BitsPerSample out
    uint32_t tileSize = 0;         // square tiles of this size instead of strips
    bool separatePlanes = false;
    uint16_t predictor = 0;
    bool bigTiff = false;
    bool jpegYCbCr = false;               // RGB stored as JPEG-compressed YCbCr
    int extraPages = 0;                   // further pages after the first, holding other pixels
    std::vector<uint8_t> photoshop = {};  // image resource blocks (tag 34377)
    bool minIsWhite = false;              // Photometric 0, which Image::photometric cannot say
    uint16_t sampleFormat = 0;            // SampleFormat tag; 0 leaves it out
    std::string inkNames = "";            // InkNames, each name ended by '\0'
    uint16_t orientation = 0;
    float xResolution = 0, yResolution = 0;  // written when xResolution > 0
    uint16_t resolutionUnit = RESUNIT_INCH;
};
// Options changed from the defaults by change, for tables of layouts.
TiffOptions tiffOptions(const std::function<void(TiffOptions&)>& change);
void writeTiff(const std::string& path, const Image& image, const TiffOptions& options = {});
Image readTiff(const std::string& path);

std::vector<uint8_t> profileBytes(cmsHPROFILE profile);
void saveProfile(cmsHPROFILE profile, const std::string& path);
std::vector<uint8_t> readFile(const std::string& path);
// A little-endian classic TIFF holding one directory of these entries (each
// value inline) and nothing else: a header that claims what the file lacks.
struct IfdEntry {
    uint16_t tag, type;
    uint32_t count, value;
};
std::string classicTiffHeader(const std::vector<IfdEntry>& entries);
// An 8-bit image (1, 3 or 4 samples, at least 2 rows) as a classic TIFF laid
// out directory first, then one uncompressed strip per row, as many writers
// lay theirs out; cut after rowsPresent rows, as a copy still under way
// leaves it: it opens, and only the rows after those are missing.
std::string directoryFirstTiff(const Image& image, uint32_t rowsPresent);
void writeFile(const std::string& path, const std::string& text);

// A small CMYK output profile (LUT based, both directions). colorants names
// the colorant table entries; empty writes no table. Leaving out a direction
// makes a profile that cannot be linked on that side.
tiffproof::ProfilePtr makeCmykProfile(const std::vector<std::string>& colorants = {}, bool toPcs = true,
                                      bool fromPcs = true);
tiffproof::ProfilePtr makeGrayProfile();
// CMYK to CMYK ink-limiting device link (with a colorant table when names
// are given), and an RGB to CMYK link.
tiffproof::ProfilePtr makeCmykLink(const std::vector<std::string>& colorants = {});
tiffproof::ProfilePtr makeRgbToCmykLink();
// A profile of the given colour space with a colorant table of the given
// names (possibly empty) and no tables of its own; for the inspector.
tiffproof::ProfilePtr makeProfileWithColorants(cmsColorSpaceSignature space, const std::vector<std::string>& names,
                                               const std::vector<std::array<double, 3>>& labs, bool withTable = true);

// Photoshop image resources (TIFF tag 34377), laid out as the public
// description of the format gives them.
struct ChannelColour {
    uint16_t space;  // 0 RGB, 2 CMYK, 7 Lab, 8 gray
    std::array<uint16_t, 4> components;
    int16_t opacity = 100;
    uint8_t kind = 2;  // 2: spot
};
std::vector<uint8_t> resourceBlock(uint16_t id, const std::vector<uint8_t>& data, const std::string& name = "");
std::vector<uint8_t> displayInfoResource(const std::vector<ChannelColour>& channels);     // 1077
std::vector<uint8_t> oldDisplayInfoResource(const std::vector<ChannelColour>& channels);  // 1007
std::vector<uint8_t> unicodeNamesResource(const std::vector<std::u16string>& names);      // 1045
std::vector<uint8_t> pascalNamesResource(const std::vector<std::string>& names);          // 1006
std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& blocks);

}  // namespace fixtures
