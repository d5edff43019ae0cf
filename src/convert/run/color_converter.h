#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../common/atomic_file.h"
#include "../../common/error.h"
#include "../../common/handles.h"
#include "../../common/profile_sides.h"
#include "../../imaging/area_resampler.h"
#include "../../output/preview_format.h"
#include "../../output/preview_writer.h"
#include "../chain/chain.h"
#include "../stages/ink_layout.h"
#include "../source/input.h"
#include "../stages/k100_rule.h"
#include "../stages/plate_selection.h"
#include "../source/run_summary.h"
#include "../stages/sample_fixup.h"
#include "../source/settings.h"
#include "../source/spot_inks.h"
#include "../stages/warning_overlay.h"

namespace tiffproof {

class BandOutput;
class RowReader;
class SpotOverprint;
class GamutCheck;

// True when path ends in ".png", in any case: the preview is then a PNG.
bool isPngPath(const std::string& path);
class ChainEvaluator;
struct SamplingPlan;
struct PlatePasses;
class InkScan;

// One conversion run: opens the input, loads the profiles, builds the chain
// and creates the output in the constructor; convert() does the work.
class ColorConverter {
public:
    // summary, when given, collects the run's facts as they are found, so
    // that it holds them also when construction or conversion fails.
    explicit ColorConverter(const Settings& settings, RunSummary* summary = nullptr);
    ~ColorConverter();
    ColorConverter(const ColorConverter&) = delete;
    ColorConverter& operator=(const ColorConverter&) = delete;

    // Streams the input through the chain into the preview: only the rows and
    // columns the resampler reads are converted. Writes the output file.
    void convert();

    // The same preview computed the long way: every row and column converted
    // into a full-resolution image, then bilinearInterpolate. Writes nothing;
    // kept as the reference the streaming path is tested against.
    std::vector<uint8_t> referencePreview();

    uint32_t inputWidth() const { return input->width; }
    uint32_t inputHeight() const { return input->height; }
    size_t transformCount() const { return chain->transformCount(); }
    // What a preview writer needs: size, colour space, extra channels,
    // names, the embedded profile (outputProfileFor), orientation and
    // resolution scaled to the preview.
    PreviewFormat previewFormat() const;
    // Rows and pixels that went through the colour chain in the last run.
    uint64_t convertedRows() const { return convertedRowCount; }
    uint64_t convertedPixels() const { return convertedPixelCount; }
    // Of those, the pixels whose colour was not remembered and went through
    // the engine.
    uint64_t chainPixels() const { return chainPixelCount; }
    // The input's inks as the row stages see them (ink_layout.cpp).
    InkLayout inkLayout() const;
    // Further plate sets made in the same pass as the preview, each into a
    // writer of its own as a run with --plates set to it would write its
    // preview (area_driver.cpp). Area resampling without a warning overlay
    // only; call before convert(). A set's rows come in any order, from
    // any worker, one at a time. Throws TiffproofError as --plates does.
    void addPlateSets(const std::vector<std::vector<uint16_t>>& sets,
                      std::vector<std::unique_ptr<PreviewWriter>> setWriters);
    // With plate sets: the ink maps made from the same rows (scan made
    // for this input's inkLayout(), outliving convert()).
    void addInkScan(InkScan& scan) { inkScan = &scan; }

    // The chain for a table sampled from it (chain_probe.cpp): colour
    // samples only, bytes each, in the chain's packed input order.
    uint16_t chainColourSamples() const { return chain->sourceChannels; }
    uint16_t chainBytes() const { return static_cast<uint16_t>(input->bitsPerSample / 8); }
    uint16_t chainOutputChannels() const { return chain->finalChannels; }
    // With spots overprinted, the last step (which goes on from xyz); else null.
    const SpotOverprint* spotOverprint() const { return chain->overprint.get(); }
    // count pixels of colour samples through every step of the chain by the
    // engine: into out (destination samples), or, with spots overprinted,
    // into xyz (the last step's connection space, 3 a pixel), spots left out.
    void sampleChain(const uint8_t* in, size_t count, std::vector<uint8_t>& out, std::vector<double>& xyz) const;

private:
    // The set-up steps, in the order the constructor takes them. Those
    // before the chain is held build it in draft (profile_setup.cpp,
    // chain_setup.cpp) or read it there.
    void openInputTiff(const std::string& path);
    SampleFixup::Layout fixupLayout(const Chain& draft) const;
    K100Rule::Layout k100Layout(const Chain& draft) const;
    InkLayout inkLayoutOf(const Chain& draft) const;
    void loadProfiles(Chain& draft);
    void loadSourceProfile(Chain& draft, const std::string& srcPath);
    void describeSourceChannels(Chain& draft);
    void loadMiddleProfiles(Chain& draft, const std::string& midPath, const std::string& secondSrcPath);
    void loadDestinationProfiles(Chain& draft, const std::vector<std::string>& dstPaths);
    void loadDynamicProfile(Chain& draft, const std::string& sampleDataPath, double inkLimit,
                            const std::string& saveDynamicPath);
    void chooseDefaultSource(Chain& draft);
    void warnOnPhotometricMismatch(const Chain& draft) const;
    void detectBlackChannel(Chain& draft);
    void prepareSpots(const Chain& draft);
    void prepareWarnings();
    void recordProfiles(const Chain& draft);
    void recordStep(const Chain& draft, cmsHPROFILE from, cmsHPROFILE to, uint32_t intent, bool bpc,
                    bool spotOverprint);
    std::string profileLabel(const Chain& draft, cmsHPROFILE profile) const;
    void reportWarnings() const;
    void createTransforms(Chain& draft, bool blackPointCompensation);
    void buildTransforms(Chain& draft, bool blackPointCompensation);
    // Where the chain stands while it is built: the profile the next step
    // reads and its channels, the step's index (for its intent), and the
    // device link just passed, whose output the next profile may name.
    struct ChainCursor {
        cmsHPROFILE current = nullptr;
        uint16_t channels = 0;
        size_t step = 0;
        std::string linkPath;
    };
    uint32_t stepIntent(size_t step, bool used = true) const;
    void addFirstStep(Chain& draft, cmsUInt32Number flags);
    void addDynamicStep(Chain& draft, ChainCursor& at, cmsUInt32Number flags);
    // False when the step was the last (it overprints the spots).
    bool addDestinationStep(Chain& draft, size_t i, ChainCursor& at, cmsUInt32Number flags);
    void addOverprintStep(Chain& draft, size_t i, const ChainCursor& at, cmsHPROFILE dst, uint32_t intent,
                          cmsUInt32Number flags);
    // Sets up the fast evaluator where it is proven equal; says which runs.
    void chooseEvaluators(Chain& draft);
    void createOutputTiff(const std::string& path);
    void createOutputPng(const std::string& path);

public:
    // Row buffers for reading readCount pixels of a row and converting count
    // (one set per thread); defined in the implementation only.
    struct RowWork;

private:
    // Reading and converting rows (row_conversion.cpp).
    // The reader keeps only the given columns and rows (all when null).
    void prepareRowWork(RowWork& work, size_t readCount, size_t count, const std::vector<uint32_t>* columns = nullptr,
                        const std::vector<uint32_t>* rows = nullptr);
    // Reads input row y and gathers the given columns (all when null) into
    // work.input as the chain takes them: samples from the fifth on
    // inverted. False, after a warning, when the row cannot be read.
    bool readDeviceRow(uint32_t y, const std::vector<uint32_t>* columns, RowWork& work);
    void reportFailedRow(RowWork& work, uint32_t y);
    // The chain's results for count pixels of device samples, through the
    // colour memo when there is one.
    const uint8_t* convertColours(const uint8_t* pixels, size_t count, RowWork& work);
    // Takes count packed source pixels through every transform; returns the
    // last step's output (one of work's buffers).
    const uint8_t* runChain(const uint8_t* in, size_t count, RowWork& work);
    // Full black in the source is made the destination's pure black.
    bool k100Active() const {
        return settings.preserveK100 && chain->blackChannelIndex != -1 && chain->sourceChannels >= 4;
    }

    // The bilinear driver (bilinear_driver.cpp).
    // Reads input row y and converts the given columns (in order) into out:
    // n destination samples plus the extra channels per pixel, K100 applied.
    // A row that fails to read leaves out all zeros.
    // flags, when given, receives each column's warning flags.
    void convertRow(uint32_t y, const std::vector<uint32_t>* columns, RowWork& work, uint8_t* out,
                    uint8_t* flags = nullptr);
    void convertBilinear();
    // The preview rows y0..y1-1, converted with work's buffers.
    void bilinearBand(const SamplingPlan& plan, uint32_t y0, uint32_t y1, RowWork& work);

    // The area driver (area_driver.cpp; the wide tiled input's rows in
    // area_tiles.cpp, plate sets in area_sets.cpp).
    void convertArea();
    // The preview rows y0..y1-1, of the preview alone or of every plate set.
    void areaBand(const AreaResampler& area, uint32_t y0, uint32_t y1, RowWork& work);
    void areaSetsBand(const AreaResampler& area, uint32_t y0, uint32_t y1, RowWork& work);
    // Scratch of finishAreaRow, one preview row wide.
    struct AreaRow {
        std::vector<uint8_t> averaged;
        std::vector<double> blackWeight, colourWeight;
    };
    // What a band holds (area_band.h).
    struct AreaBand;
    struct SetsBand;
    void startAreaBand(const AreaResampler& area, RowWork& work, AreaBand& band) const;
    void addAreaSource(const AreaResampler& area, uint32_t y, uint32_t k, RowWork& work, AreaBand& band);
    bool readAreaRow(const AreaResampler& area, uint32_t r, RowWork& work, AreaBand& band);
    bool takeTileRow(const AreaResampler& area, uint32_t r, RowWork& work, AreaBand& band);
    void loadTileRows(const AreaResampler& area, uint32_t r, RowWork& work, AreaBand& band);
    void sumTilePiece(const AreaResampler& area, uint32_t x0, uint32_t span, uint32_t i, RowWork& work, AreaBand& band);
    void sumPass(const AreaResampler& area, size_t p, uint32_t weight, RowWork& work, SetsBand& band) const;
    void finishSetRows(const AreaResampler& area, const PlatePasses& plan, uint32_t y, RowWork& work, SetsBand& band);
    // One preview row from its sums: averaged, through the chain, the full
    // black share mixed in, the flags (when given) painted, alpha as to
    // takes it; into out.
    void finishAreaRow(const AreaResampler& area, const AreaResampler::RowAccumulator& acc, AreaRow& row, RowWork& work,
                       uint8_t* previewFlags, const PreviewWriter& to, uint8_t* out);

    // Driving the bands (band_driving.cpp).
    // The threads the bands run on, for rows of readCount pixels.
    unsigned bandThreads(size_t readCount) const;
    // Runs band over all preview rows: on this thread for one thread, else
    // in bands on worker threads, each with its own buffers and input
    // handle. firstOwnedRow(y0): the first source row a band starting at
    // preview row y0 reads that no earlier band reads.
    void runInBands(size_t readCount, size_t count, const std::function<void(RowWork&, uint32_t, uint32_t)>& band,
                    const std::function<uint32_t(uint32_t)>& firstOwnedRow,
                    const std::vector<uint32_t>* columns = nullptr, const std::vector<uint32_t>* rows = nullptr);
    // A worker's read-only handle on the input, opened as the converter's
    // own is; libtiff's messages on it are recorded in work's band.
    TiffPtr openInputHandle(const std::string& path, RowWork& work) const;
    // A worker's band on the writing thread: its rows and messages in order.
    void replayBand(const BandOutput& output);
    void writePreviewRow(uint32_t y, const uint8_t* row);
    // Where a band's rows and messages go: straight out, or recorded for
    // replay in order when the band runs on a worker.
    void emitRow(RowWork& work, uint32_t y, const uint8_t* row, uint16_t target = 0);
    void writeSetRow(uint16_t set, uint32_t y, const uint8_t* row);
    void report(RowWork& work, const std::string& text);
    // Adds what a finished work counted (rows, pixels, warning tallies) to the run's totals.
    void addCounts(const RowWork& work);

    TiffPtr inputTiff;
    // What the file is (made once it is open), and its extra channels (once
    // the source profile has said which samples are colour); both fixed
    // from then on.
    std::optional<const Input> input;
    std::optional<const ExtraChannels> extras;
    std::unique_ptr<PreviewWriter> writer;     // the preview (TIFF or PNG), until it is in place
    std::unique_ptr<AtomicFile> savedDynamic;  // --save-dynamic, renamed into place on success
    // The colour chain, built by the set-up in a draft and held from then
    // on; the run and its workers only read it (see chain.h).
    std::optional<const Chain> chain;
    std::vector<SpotInk> spotInks;
    std::vector<uint16_t> paintedExtras;  // extra channel of each painted ink, in order
    std::vector<bool> paintedFlip;        // its carried sample is stored 0 = full ink: invert for coverage
    SampleFixup fixup;                    // made once the input and source are known
    K100Rule k100;                        // made with it; runs only when k100Active()
    // --plates: the inks left out read as no ink.
    std::optional<PlateSelection> plates;
    // addPlateSets: how the further sets are summed, and their writers.
    std::shared_ptr<const PlatePasses> platePasses;
    std::vector<std::unique_ptr<PreviewWriter>> plateSetWriters;
    bool plateSetWriteFailed = false;
    InkScan* inkScan = nullptr;
    // Gamut and ink-limit warnings, when asked for.
    // Each worker checks with a GamutCheck of its own; the one made at
    // set-up (where a failure shows early) goes to the first.
    std::unique_ptr<GamutCheck> gamut;
    std::unique_ptr<WarningOverlay> overlay;
    WarningOverlay::Tally warningTally;                   // summed over the workers
    cmsHPROFILE gamutPress = nullptr;                     // set when the gamut warning is on
    uint32_t gamutIntent = INTENT_RELATIVE_COLORIMETRIC;  // of the chain's step into gamutPress
    std::mutex gamutSetup;
    std::string gamutProfileName;

    uint16_t outSamplesPerPixel = 0;
    size_t previewRowBytes = 0;  // one preview row as written
    Settings settings;
    RunSummary ownFacts;
    RunSummary* facts;        // the caller's summary or ownFacts
    double writeSeconds = 0;  // spent handing rows to the writer and finishing the file

    bool writeFailed = false;

    std::atomic<uint64_t> failedRowCount{0};
    uint64_t convertedRowCount = 0;  // rows read and converted
    uint64_t convertedPixelCount = 0;
    uint64_t chainPixelCount = 0;
    uint64_t richBlackPixelCount = 0;  // read pixels the default K100 rule flattens though they carry other ink
};

}  // namespace tiffproof
