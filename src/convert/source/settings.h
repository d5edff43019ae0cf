#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tiffproof {

class PreviewWriter;
struct PreviewFormat;

// How preview pixels are taken from the source: bilinear reads the four
// nearest source pixels, area averages every source pixel under the preview
// pixel's footprint.
enum class Resample { Bilinear, Area };

// Everything a conversion run is asked to do, as the command line gives it.
struct Settings {
    std::string inputPath;
    // A separated job instead: one file per ink (--plate, in the order
    // given), or every STEM(INK).tif beside DIR/STEM (--separations).
    std::vector<std::string> platePaths;
    std::string separationsStem;
    bool separated() const { return !platePaths.empty() || !separationsStem.empty(); }
    std::string outputPath;
    std::string srcIccPath;
    std::string midIccPath;
    std::string secondSrcIccPath;
    std::vector<std::string> dstIccPaths;
    // Sources for an input with no embedded profile and no -s, by its colour
    // model (--default-cmyk, --default-rgb, --default-gray); empty: built in.
    std::string defaultCmykPath;
    std::string defaultRgbPath;
    std::string defaultGrayPath;
    std::string sampleDataPath;
    std::string saveDynamicPath;
    std::vector<uint32_t> intents;
    bool blackPointCompensation = true;
    bool preserveK100 = true;
    bool k100PureOnly = false;  // --k100 pure: only K100 with no other process ink becomes pure black
    double inkLimit = 0.0;
    uint32_t previewSize = 1000;  // longer side of the preview in pixels
    Resample resample = Resample::Bilinear;

    // What the preview shows beyond the colour; all off by default.
    bool showSpots = false;
    std::vector<std::optional<std::array<double, 3>>> spotLabs;  // per spot channel; empty: from the file
    std::string spotLabText;                                     // --spot-lab as given
    // --spot-lab's NAME=L,a,b entries: a spot's colour by its ink's name.
    std::vector<std::pair<std::string, std::array<double, 3>>> spotLabsByName;
    std::vector<std::optional<double>> spotOpacities;  // per spot channel, percent; empty: from the file
    std::string spotOpacityText;                       // --spot-opacity as given
    bool gamutWarning = false;
    double inkLimitWarning = 0.0;  // percent of total ink; 0: off
    std::array<uint8_t, 3> warningColor = {0, 255, 255};
    std::string jsonPath;
    // Colour through Little CMS's own evaluation only (--engine lcms), not
    // the verified fast evaluator.
    bool engineOnly = false;
    // Worker threads (-j, else TIFFPROOF_THREADS); 0, the default: one per
    // core. Back ends that run one process per core ask for 1.
    uint32_t threads = 0;
    bool strict = false;  // any input row that fails to read fails the run
    // The preview without the extra channels carried beside the colour
    // (--no-extras), for viewers that take the first of them for alpha.
    bool noExtras = false;
    // --plates: the inks that print (indices into the input's inks, process
    // inks first, then spots); unset: all of them.
    std::optional<std::vector<uint16_t>> plates;
    std::string proofPath;  // --proof: the proof page
    // Set by the proof page for its pictures: the preview's rows go to this
    // writer instead of a file at outputPath.
    std::function<std::unique_ptr<PreviewWriter>(const PreviewFormat&)> previewTo;
};

}  // namespace tiffproof
