// A pass: the warnings and the writer set up, the driver asked for run, the
// preview put in place and what the pass found said.
#include "preview_pass.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "../../common/elapsed.h"
#include "../../common/error.h"
#include "../../common/messages.h"
#include "area_driver.h"
#include "bilinear_driver.h"
#include "preview_output.h"
#include "preview_sink.h"

namespace tiffproof {

namespace {

// Whatever way the constructor ends, its time is the set-up's.
struct SetupTiming {
    RunSummary* facts;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~SetupTiming() { facts->setupSeconds = secondsSince(start); }
};

// One line per warning asked for: the share of preview pixels flagged.
void reportWarnings(const WarningSetup& warnings, const WarningOverlay::Tally& t, const Settings& settings,
                    RunSummary& facts) {
    if (!warnings.overlay || t.previewPixels == 0) return;
    facts.gamut.flaggedPixels = t.gamutPixels;
    facts.gamut.previewPixels = t.previewPixels;
    facts.ink.flaggedPixels = t.inkPixels;
    facts.ink.previewPixels = t.previewPixels;
    facts.ink.largest = t.largestInk;
    auto share = [&](uint64_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f%%", 100.0 * static_cast<double>(n) / t.previewPixels);
        return std::string(text);
    };
    if (warnings.gamutPress) say("色域警告: ", share(t.gamutPixels), " 的预览像素超出印刷色域");
    if (settings.inkLimitWarning > 0) {
        char largest[32];
        std::snprintf(largest, sizeof largest, "%.1f%%", t.largestInk);
        say("墨量警告: ", share(t.inkPixels), " 的预览像素总墨量超过 ", settings.inkLimitWarning, "%，最大总墨量 ",
            largest);
    }
}

// A further plate set's row: its colour samples alone.
size_t plateSetRowBytes(const RunContext& ctx) {
    return static_cast<size_t>(ctx.input.outWidth) * ctx.chain.finalChannels * ctx.bytes();
}

}  // namespace

PreviewPass::PreviewPass(const Settings& settings, RunSummary* summary)
    : settings_(settings), facts_(summary ? summary : &ownFacts_) {
    SetupTiming timing{facts_};
    begin(setUpRun(settings_, *facts_));
}

PreviewPass::PreviewPass(std::shared_ptr<RunSetup> setup, const Settings& settings, RunSummary* summary)
    : settings_(settings), facts_(summary ? summary : &ownFacts_) {
    SetupTiming timing{facts_};
    begin(std::move(setup));
}

// The pass's own set-up: the warnings asked for, then the writer.
void PreviewPass::begin(std::shared_ptr<RunSetup> setup) {
    savedDynamic_ = std::move(setup->savedDynamic);
    setup_ = std::move(setup);
    const RunSetup& s = *setup_;
    warnings_ = prepareWarnings(s.input, s.extras, s.profiles, settings_, *facts_);
    ctx_.emplace(RunContext{settings_, s.tiff.get(), s.input, s.extras, s.profiles, s.chain, s.fixup, s.k100,
                            s.plates ? &*s.plates : nullptr, s.spots, warnings_});
    writer_ = createPreviewWriter(*ctx_, *facts_);
    if (ctx_->previewRowBytes() == 0) throw TiffproofError("缓冲区分配失败");
    say("ColorConverter 构造完成");
}

PreviewPass::~PreviewPass() = default;

PreviewFormat PreviewPass::previewFormat() const { return previewFormatOf(*ctx_); }

PreviewFormat PreviewPass::plateSetFormat() const {
    PreviewFormat format = previewFormatOf(*ctx_);
    format.extras.clear();
    format.extraNames.clear();
    return format;
}

void PreviewPass::addPlateSets(const std::vector<std::vector<uint16_t>>& sets,
                               std::vector<std::unique_ptr<PreviewWriter>> setWriters) {
    if (settings_.resample != Resample::Area || warnings_.overlay || setup_->plates ||
        sets.size() != setWriters.size()) {
        throw std::logic_error("addPlateSets: area resampling of every plate without overlays only");
    }
    // The preview itself prints every ink: the first set, sharing a pass
    // with the sets that can.
    const InkLayout layout = inkLayout();
    std::vector<std::vector<uint16_t>> all(1);
    for (size_t i = 0; i < layout.inks.size(); ++i) all[0].push_back(static_cast<uint16_t>(i));
    all.insert(all.end(), sets.begin(), sets.end());
    passes_ = std::make_unique<const PlatePasses>(
        planPlatePasses(layout, all, ctx_->k100Active() ? K100Rule::kSourceBlack : -1, settings_.k100PureOnly));
    setWriters_ = std::move(setWriters);
}

std::vector<uint8_t> PreviewPass::referencePreview() { return BilinearDriver(*ctx_).referencePreview(counts_); }

void PreviewPass::convert() {
    const auto start = std::chrono::steady_clock::now();
    PreviewSink sink(*writer_, setWriters_, *facts_, ctx_->previewRowBytes(), plateSetRowBytes(*ctx_));
    double writeSeconds = 0;
    // Whatever way convert ends, the time spent is split into writing and
    // the rest.
    struct Timing {
        RunSummary& facts;
        const PreviewSink& sink;
        const double& finishing;
        std::chrono::steady_clock::time_point start;
        ~Timing() {
            const double writing = sink.writeSeconds() + finishing;
            facts.writingSeconds = writing;
            facts.conversionSeconds = std::max(0.0, secondsSince(start) - writing);
        }
    } timing{*facts_, sink, writeSeconds, start};
    say("开始转换...");
    if (settings_.resample == Resample::Area) {
        AreaDriver(*ctx_, passes_.get(), scan_).run(sink, counts_, std::move(warnings_.firstCheck));
        for (const auto& setWriter : setWriters_) {
            if (sink.setFailed()) throw TiffproofError(setWriter->writeFailure());
            setWriter->complete();
            setWriter->finish();
        }
    } else {
        BilinearDriver(*ctx_).run(sink, counts_, std::move(warnings_.firstCheck));
    }
    // Single unreadable rows count as zeros, but a preview of which no row
    // could be read is all black and no preview at all.
    if (counts_.rows == 0) throw TiffproofError("读取输入 TIFF 失败: 没有一行可以读取");
    reportWarnings(warnings_, counts_.tally, settings_, *facts_);
    const auto writeStart = std::chrono::steady_clock::now();
    // The preview is written out whole first; then the saved profile and
    // the preview are renamed into place, so a write that fails replaces
    // neither.
    if (sink.previewFailed()) throw TiffproofError(writer_->writeFailure());
    writer_->complete();
    if (savedDynamic_) savedDynamic_->commit();
    writer_->finish();
    writer_.reset();
    writeSeconds += secondsSince(writeStart);
    finish();
}

// What the pass found, said after the preview is in place.
void PreviewPass::finish() {
    if (savedDynamic_) {
        savedDynamic_.reset();
        say("动态 ICC 已保存: ", settings_.saveDynamicPath);
    }
    say("转换完成: ", ctx_->input.outHeight, " 行已处理");
    // The preview is written, but rows read as zeros: say so before success.
    if (counts_.failedRows > 0) warn("警告: ", counts_.failedRows, " 行读取失败，预览不完整");
    if (counts_.richBlackPixels > 0 && counts_.pixels > 0) {
        char share[32];
        std::snprintf(share, sizeof share, "%.2f", 100.0 * counts_.richBlackPixels / counts_.pixels);
        warn("警告: K100 保留把 ", share,
             "% 的已读像素 (K 为 100% 且带其他油墨，如四色黑、套版黑) 变成了纯黑，"
             "印刷时更浅；只让纯 K100 变成纯黑请用 --k100 pure");
    }
}

}  // namespace tiffproof
