#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "../../output/preview_format.h"
#include "../../output/preview_writer.h"
#include "../proofpass/ink_scan.h"
#include "../proofpass/plate_passes.h"
#include "../stages/warning_setup.h"
#include "row_work.h"
#include "run_context.h"
#include "run_setup.h"

namespace tiffproof {

// One pass over a set-up input: the warnings asked for and the preview's
// writer made in the constructor; convert() streams the input through the
// chain by the driver the settings ask for and puts the preview in place.
// Several passes may share one set-up (the proof page's pictures).
class PreviewPass {
public:
    // Sets the run up first; summary, when given, collects the run's facts
    // as they are found, so that it holds them also when a step fails.
    explicit PreviewPass(const Settings& settings, RunSummary* summary = nullptr);
    // On a set-up made already (its saved dynamic profile, if still there,
    // becomes this pass's to put in place).
    PreviewPass(std::shared_ptr<RunSetup> setup, const Settings& settings, RunSummary* summary = nullptr);
    ~PreviewPass();
    PreviewPass(const PreviewPass&) = delete;
    PreviewPass& operator=(const PreviewPass&) = delete;

    // Streams the input through the chain into the preview: only the rows
    // and columns the resampler reads are converted. Writes the output file.
    void convert();

    // The same preview computed the long way (BilinearDriver::referencePreview).
    std::vector<uint8_t> referencePreview();

    // Further plate sets made in the same pass as the preview, each into a
    // writer of its own as a run with --plates set to it would write its
    // preview's colour channels: rows of plateSetFormat(), the extra
    // channels left out (per set they would be as many as the inks). Area
    // resampling without a warning overlay only; call before convert().
    // Throws TiffproofError as --plates does.
    void addPlateSets(const std::vector<std::vector<uint16_t>>& sets,
                      std::vector<std::unique_ptr<PreviewWriter>> setWriters);
    // With plate sets: the ink maps made from the same rows (scan made for
    // this input's inkLayout(), outliving convert()).
    void addInkScan(InkScan& scan) { scan_ = &scan; }

    const RunSetup& setup() const { return *setup_; }
    const RunContext& context() const { return *ctx_; }
    PreviewFormat previewFormat() const;
    PreviewFormat plateSetFormat() const;  // previewFormat() without the extra channels
    InkLayout inkLayout() const { return inkLayoutOf(*setup_, settings_); }
    uint32_t inputWidth() const { return setup_->input.width; }
    uint32_t inputHeight() const { return setup_->input.height; }
    size_t transformCount() const { return setup_->chain.transformCount(); }
    // Rows and pixels that went through the colour chain in the last run;
    // of those pixels, the ones whose colour was not remembered.
    uint64_t convertedRows() const { return counts_.rows; }
    uint64_t convertedPixels() const { return counts_.pixels; }
    uint64_t chainPixels() const { return counts_.chainPixels; }

private:
    void begin(std::shared_ptr<RunSetup> setup);
    void finish();

    Settings settings_;
    RunSummary ownFacts_;
    RunSummary* facts_;  // the caller's summary or ownFacts_
    // Members go in reverse order of declaration: an unfinished preview (a
    // writer's temporary file) is removed last.
    std::unique_ptr<PreviewWriter> writer_;
    std::vector<std::unique_ptr<PreviewWriter>> setWriters_;
    std::shared_ptr<const RunSetup> setup_;
    std::unique_ptr<AtomicFile> savedDynamic_;
    WarningSetup warnings_;
    std::optional<RunContext> ctx_;
    std::unique_ptr<const PlatePasses> passes_;
    InkScan* scan_ = nullptr;
    RunCounts counts_;
};

}  // namespace tiffproof
