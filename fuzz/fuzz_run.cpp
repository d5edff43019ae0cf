// A whole conversion as the command line runs it, from Settings: a TIFF given
// as bytes, with options picked by a small header, into a small PNG or TIFF
// preview in a folder of its own.
//
// Input: four header bytes, then the TIFF file.
//   byte 0  bit 0 --show-spots          bit 1 --spot-lab pieces
//           bit 2 --resample area       bit 3 PNG preview
//           bit 4 --gamut-warning       bit 5 --ink-limit-warning
//           bit 6 CMYK source and press profile (-s, -m)
//   byte 1  threads 1 + (value % 3)     bit 2 --strict
//           bit 3 -b 0                  bit 4 -k 0
//           bit 5 --spot-opacity pieces bit 6 CMYK destination (-d)
//   bit 7 of both bytes 0 and 1: the fast evaluator (--engine fast), else
//   --engine lcms. Setting it up for a CMYK chain takes half a second under
//   the sanitizers, twenty times a whole run through Little CMS, so only one
//   header in four pays for it.
//   byte 2  --size 1 + (value % 64)
//   byte 3  what the --spot-lab and --spot-opacity pieces are made from
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/fixture_files.h"
#include "cli/summary.h"
#include "common.h"
#include "common/error.h"
#include "convert/run/preview_pass.h"

namespace {

const std::string& cmykProfilePath() {
    static const std::string path = [] {
        const std::string p = fuzzing::workDir() + "/cmyk.icc";
        fixtures::saveProfile(fixtures::makeCmykProfile({"Cyan", "Magenta", "Yellow", "Black"}).get(), p);
        return p;
    }();
    return path;
}

// Inputs that would take seconds per run under the sanitizers are left to
// the tests: thousands of channels, or millions of pixels averaged.
bool smallEnough(const std::string& path, bool area) {
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) return true;  // the converter reports it
    uint32_t width = 0, height = 0;
    uint16_t samples = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFClose(tif);
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    return samples <= 16 && width <= 65536 && height <= 65536 && pixels <= (area ? (1u << 18) : (1u << 22));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::silence();
    if (size < 4) return 0;
    const uint8_t a = data[0], b = data[1], seed = data[3];
    const std::string in = fuzzing::writeBytes("in.tif", data + 4, size - 4);
    if (!smallEnough(in, a & 4)) return 0;

    fuzzing::RunFolder folder;
    tiffproof::Settings s;
    s.inputPath = in;
    s.outputPath = folder.path((a & 8) ? "preview.png" : "preview.tif");
    if (a & 0x40) {
        s.srcIccPath = cmykProfilePath();
        s.midIccPath = cmykProfilePath();
        s.intents = {static_cast<uint32_t>(seed % 4), 1};
    }
    if (b & 0x40) s.dstIccPaths = {cmykProfilePath()};
    s.previewSize = 1 + data[2] % 64;
    s.resample = (a & 4) ? tiffproof::Resample::Area : tiffproof::Resample::Bilinear;
    s.showSpots = a & 1;
    if (a & 2) {
        s.showSpots = true;
        for (unsigned i = 0; i < seed % 3u + 1; ++i) {
            if ((seed >> (i + 5)) & 1) {
                s.spotLabs.emplace_back();
            } else {
                const unsigned v = seed * 7u + i * 31u;
                s.spotLabs.push_back(
                    std::array<double, 3>{static_cast<double>(v % 101), v % 401 - 200.0, (v * 3) % 401 - 200.0});
            }
        }
        s.spotLabText = "fuzz";
    }
    if (b & 0x20) {
        s.showSpots = true;
        for (unsigned i = 0; i < (seed >> 2) % 3u + 1; ++i) {
            s.spotOpacities.push_back(((seed >> i) & 1) ? std::optional<double>()
                                                        : std::optional<double>((seed * 11u + i * 23u) % 101));
        }
        s.spotOpacityText = "fuzz";
    }
    s.gamutWarning = a & 0x10;
    if (a & 0x20) s.inkLimitWarning = 150 + seed % 250;
    s.engineOnly = !((a & 0x80) && (b & 0x80));
    s.threads = 1 + b % 3;
    s.strict = b & 4;
    s.blackPointCompensation = !(b & 8);
    s.preserveK100 = !(b & 0x10);

    tiffproof::RunSummary summary;
    bool done = false;
    try {
        tiffproof::PreviewPass converter(s, &summary);
        converter.convert();
        done = true;
    } catch (const tiffproof::TiffproofError& e) {
        summary.error = e.what();
    } catch (const std::bad_alloc&) {
    }
    // A finished run leaves the preview and nothing else; a failed one
    // leaves nothing, not even its temporary file.
    const std::vector<std::string> left = folder.entries();
    if (done ? left != std::vector<std::string>{(a & 8) ? "preview.png" : "preview.tif"} : !left.empty()) abort();

    summary.exitStatus = done ? 0 : 1;
    const nlohmann::json doc = nlohmann::json::parse(tiffproof::summaryJson(summary), nullptr, false);
    if (doc.is_discarded()) abort();
    return 0;
}
