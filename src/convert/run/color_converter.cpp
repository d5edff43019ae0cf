// The run: the set-up steps in their order (each in a file of its own),
// then the conversion by the driver asked for, the preview put in place and
// what the run found said.
#include "color_converter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "../../common/atomic_file.h"
#include "../../common/elapsed.h"
#include "../../common/messages.h"
#include "../stages/gamut_check.h"

namespace tiffproof {

ColorConverter::ColorConverter(const Settings& settings_, RunSummary* summary)
    : settings(settings_), facts(summary ? summary : &ownFacts) {
    const auto setupStart = std::chrono::steady_clock::now();
    struct SetupTiming {
        RunSummary* facts;
        std::chrono::steady_clock::time_point start;
        ~SetupTiming() { facts->setupSeconds = secondsSince(start); }
    } setupTiming{facts, setupStart};
    facts->input.path = settings.inputPath;
    facts->output.path = settings.outputPath;
    facts->resampler = settings.resample == Resample::Area ? "area" : "bilinear";
    openInputTiff(settings.inputPath);
    Chain draft;
    try {
        loadProfiles(draft);
    } catch (...) {
        recordProfiles(draft);
        throw;
    }
    recordProfiles(draft);
    fixup = SampleFixup(fixupLayout(draft));
    k100 = K100Rule(k100Layout(draft));
    if (settings.plates) plates.emplace(inkLayoutOf(draft), *settings.plates);
    prepareSpots(draft);
    createTransforms(draft, settings.blackPointCompensation);
    chain.emplace(std::move(draft));
    prepareWarnings();
    // The preview is a classic TIFF: refuse one that cannot fit in it
    // (thousands of extra channels) rather than write for hours and fail.
    if (settings.previewTo) {
        writer = settings.previewTo(previewFormat());
    } else if (isPngPath(settings.outputPath)) {
        createOutputPng(settings.outputPath);
    } else {
        const uint64_t previewBytes =
            static_cast<uint64_t>(input->outWidth) * input->outHeight * outSamplesPerPixel * (input->bitsPerSample / 8);
        if (previewBytes > 0xFFFFFFFFull - (1u << 20)) {
            throw TiffproofError(concat("预览过大: ", previewBytes, " 字节，超出 TIFF 文件的 4 GiB 上限"));
        }
        createOutputTiff(settings.outputPath);
    }
    const size_t rowBytes = static_cast<size_t>(input->outWidth) * outSamplesPerPixel * (input->bitsPerSample / 8);
    if (rowBytes == 0) throw TiffproofError("缓冲区分配失败");
    previewRowBytes = rowBytes;
    say("ColorConverter 构造完成");
}

// How the samples are fixed up before the chain. Bilinear converts each
// source pixel, so it needs plain colour; the area driver averages the stored
// (premultiplied) values and divides after.
SampleFixup::Layout ColorConverter::fixupLayout(const Chain& draft) const {
    const bool unpremultiply = extras->associatedAlpha >= 0 && settings.resample != Resample::Area;
    return {input->samplesPerPixel,
            draft.sourceChannels,
            input->bitsPerSample,
            extras->invertedSamples,
            draft.invertGray,
            draft.signedLab,
            unpremultiply ? draft.sourceChannels + extras->associatedAlpha : -1};
}

K100Rule::Layout ColorConverter::k100Layout(const Chain& draft) const {
    return {input->samplesPerPixel,  draft.sourceChannels, outSamplesPerPixel,   draft.finalChannels,
            draft.blackChannelIndex, input->bitsPerSample, settings.k100PureOnly};
}

// Members go in reverse order of declaration: the evaluators before the
// transforms they check against, and an unfinished preview (the writer)
// removed after everything that could still write to it.
ColorConverter::~ColorConverter() = default;

void ColorConverter::convert() {
    const auto start = std::chrono::steady_clock::now();
    // Whatever way convert ends, the time spent is split into writing and
    // the rest.
    struct Timing {
        ColorConverter& c;
        std::chrono::steady_clock::time_point start;
        ~Timing() {
            c.facts->writingSeconds = c.writeSeconds;
            c.facts->conversionSeconds = std::max(0.0, secondsSince(start) - c.writeSeconds);
        }
    } timing{*this, start};
    say("开始转换...");
    if (settings.resample == Resample::Area) {
        convertArea();
    } else {
        convertBilinear();
    }
    // Single unreadable rows count as zeros, but a preview of which no row
    // could be read is all black and no preview at all.
    if (convertedRowCount == 0) throw TiffproofError("读取输入 TIFF 失败: 没有一行可以读取");
    reportWarnings();
    const auto writeStart = std::chrono::steady_clock::now();
    // The preview is written out whole first; then the saved profile and
    // the preview are renamed into place, so a write that fails replaces
    // neither.
    if (writeFailed) throw TiffproofError(writer->writeFailure());
    writer->complete();
    if (savedDynamic) savedDynamic->commit();
    writer->finish();
    writer.reset();
    writeSeconds += secondsSince(writeStart);
    if (savedDynamic) {
        savedDynamic.reset();
        say("动态 ICC 已保存: ", settings.saveDynamicPath);
    }
    say("转换完成: ", input->outHeight, " 行已处理");
    // The preview is written, but rows read as zeros: say so before success.
    if (failedRowCount > 0) warn("警告: ", failedRowCount.load(), " 行读取失败，预览不完整");
    if (richBlackPixelCount > 0 && convertedPixelCount > 0) {
        char share[32];
        std::snprintf(share, sizeof share, "%.2f", 100.0 * richBlackPixelCount / convertedPixelCount);
        warn("警告: K100 保留把 ", share,
             "% 的已读像素 (K 为 100% 且带其他油墨，如四色黑、套版黑) 变成了纯黑，"
             "印刷时更浅；只让纯 K100 变成纯黑请用 --k100 pure");
    }
}

}  // namespace tiffproof
