// The preview's format and its writer: TIFF or PNG (or the caller's), with
// what the summary records of the output.
#include "preview_output.h"

#include <strings.h>

#include "../../common/error.h"
#include "../../common/messages.h"
#include "../../common/profile_sides.h"
#include "../../output/colour_only_writer.h"
#include "../../output/output_profile.h"
#include "../../output/png_writer.h"
#include "../../output/tiff_writer.h"
#include "../../profiles/profile_report.h"

namespace tiffproof {

// Holds the same fields as ColorConverter::previewFormat, read from a RunContext instead:
// ctx.input, the chain's final channel count, ctx.extras and the last profile in ctx.profiles.
PreviewFormat previewFormatOf(const RunContext& ctx) {
    const Input& input = ctx.input;
    PreviewFormat f;
    f.width = input.outWidth;
    f.height = input.outHeight;
    f.bitsPerSample = input.bitsPerSample;
    cmsHPROFILE last = ctx.profiles.dstProfiles.back().get();
    f.colourSpace = outputColorSpace(last);
    f.colourChannels = ctx.chain.finalChannels;
    f.extras = ctx.extras.kinds;
    f.extraNames = ctx.extras.names;
    std::vector<Colorant> colorants;
    // Names are taken only when the colorant table has one entry per final channel; otherwise
    // colourNames stays empty.
    if (readColorantTable(last, colorants) && colorants.size() == ctx.chain.finalChannels) {
        for (const Colorant& c : colorants) f.colourNames.push_back(c.name);
    }
    const std::vector<std::string>& paths = ctx.settings.dstIccPaths;
    f.icc = outputProfileFor(last, paths.empty() ? std::string() : paths.back()).icc;
    f.orientation = input.orientation;
    f.hasResolution = input.hasResolution;
    f.xResolution = input.xResolution;
    f.yResolution = input.yResolution;
    f.resolutionUnit = input.resolutionUnit;
    return f;
}

bool isPngPath(const std::string& path) {
    // Matches on the last four characters, in any case: "out.Png" is a PNG, "png" and "x.png.tiff"
    // are not.
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".png") == 0;
}

// The description tag of a profile given as bytes; empty for none.
namespace {

std::string profileDescription(const std::vector<uint8_t>& icc) {
    if (icc.empty()) return std::string();
    ProfilePtr p(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    // The buffer cuts descriptions at 255 characters. An unopenable profile or one without a
    // description gives the placeholder text, whereas empty bytes give an empty string.
    char text[256] = "";
    if (p) cmsGetProfileInfoASCII(p.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    return text[0] ? std::string(text) : std::string("(无描述)");
}

// The extra channels as the writer names them, for the summary; keep is
// false for those the writer leaves out.
std::vector<RunSummary::Output::Extra> extraChannelsOf(const PreviewFormat& format, const std::vector<bool>& keep) {
    std::vector<RunSummary::Output::Extra> list;
    // The spot number counts every non-alpha extra up to this one, kept or not, so unnamed spots
    // keep the numbers of their input positions: [Spot, Alpha, Spot] gives Spot 1, Alpha, Spot 2.
    size_t spots = 0;
    for (size_t e = 0; e < format.extras.size(); ++e) {
        const ExtraKind kind = format.extras[e];
        if (!isAlpha(kind)) ++spots;
        // Indices past the end of keep are kept, so an empty list records every extra.
        if (e < keep.size() && !keep[e]) continue;
        RunSummary::Output::Extra extra;
        extra.kind = kind == ExtraKind::Spot              ? "spot"
                     : kind == ExtraKind::AssociatedAlpha ? "associated alpha"
                                                          : "unassociated alpha";
        const bool named = e < format.extraNames.size() && !format.extraNames[e].empty();
        extra.name = named ? format.extraNames[e] : isAlpha(kind) ? std::string("Alpha") : concat("Spot ", spots);
        list.push_back(extra);
    }
    return list;
}

// The output as the summary records it; keep as for extraChannelsOf.
void recordOutput(const char* kind, const PreviewFormat& format, const std::vector<bool>& keep, uint16_t samples,
                  RunSummary::Output& o) {
    // Width and height come from format, which holds the input's outWidth and outHeight; samples
    // is passed in because the PNG and TIFF paths count surviving channels differently.
    o.created = true;
    o.format = kind;
    o.extraChannels = extraChannelsOf(format, keep);
    o.width = format.width;
    o.height = format.height;
    o.samplesPerPixel = samples;
    o.bitsPerSample = format.bitsPerSample;
    o.embeddedProfile = profileDescription(format.icc);
}

std::unique_ptr<PreviewWriter> createOutputPng(const RunContext& ctx, const std::string& path, RunSummary& facts) {
    const Settings& settings = ctx.settings;
    const Input& input = ctx.input;
    const PreviewFormat rows = previewFormatOf(ctx);
    // rows is the full layout the converter hands over and format what the file holds; with
    // noExtras the inner writer gets format while the ColourOnlyWriter wrapper is given rows.
    const PreviewFormat format = settings.noExtras ? withoutExtras(rows) : rows;
    std::unique_ptr<PreviewWriter> writer = std::make_unique<PngWriter>(path, format);
    if (settings.noExtras) writer = std::make_unique<ColourOnlyWriter>(std::move(writer), rows);
    const size_t dropped = PngWriter::droppedChannels(format);
    // Spots painted into the colour are shown, so only the others are lost.
    if (dropped > ctx.spots.paintedExtras.size()) {
        warn("警告: PNG 无法保存专色通道，已略去 ", dropped - ctx.spots.paintedExtras.size(), " 个额外通道");
    }
    say("输出 PNG 初始化: ", input.outWidth, "x", input.outHeight, ", ",
        format.colourChannels + format.extras.size() - dropped, " 通道");
    // A PNG keeps the one alpha channel it can hold, when there is exactly one.
    std::vector<bool> keep(format.extras.size(), false);
    // At least one extra survives only when fewer are dropped than exist; then the alpha ones are
    // the kept ones, e.g. [Alpha, Spot] with 1 dropped gives keep [true, false].
    if (PngWriter::droppedChannels(format) < format.extras.size()) {
        for (size_t e = 0; e < format.extras.size(); ++e) keep[e] = isAlpha(format.extras[e]);
    }
    // The summary is filled before the writer is returned, so the facts hold the output even if a
    // later step throws.
    recordOutput("png", format, keep, static_cast<uint16_t>(format.colourChannels + format.extras.size() - dropped),
                 facts.output);
    return writer;
}

std::unique_ptr<PreviewWriter> createOutputTiff(const RunContext& ctx, const std::string& path, RunSummary& facts) {
    const Settings& settings = ctx.settings;
    const Input& input = ctx.input;
    const PreviewFormat rows = previewFormatOf(ctx);
    const PreviewFormat format = settings.noExtras ? withoutExtras(rows) : rows;
    // Only reports where the choice of no embedded profile came from; the TIFF is still written.
    if (format.icc.empty()) {
        const std::vector<std::string>& paths = settings.dstIccPaths;
        say("预览不嵌入 ICC: ",
            outputProfileFor(ctx.profiles.dstProfiles.back().get(), paths.empty() ? std::string() : paths.back())
                .origin);
    }
    std::unique_ptr<PreviewWriter> writer = std::make_unique<TiffWriter>(path, format);
    if (settings.noExtras) writer = std::make_unique<ColourOnlyWriter>(std::move(writer), rows);
    // Counted from format after noExtras, so it matches the file rather than the converter's rows.
    const auto written = static_cast<uint16_t>(format.samplesPerPixel());
    say("输出 TIFF 初始化: ", input.outWidth, "x", input.outHeight, ", ", written, " 通道");
    recordOutput("tiff", format, {}, written, facts.output);
    return writer;
}

}  // namespace

// Chooses in a fixed order: the caller's previewTo callback, given the format, comes first and
// records nothing in facts; then a .png path; otherwise a TIFF at outputPath.
std::unique_ptr<PreviewWriter> createPreviewWriter(const RunContext& ctx, RunSummary& facts) {
    const Settings& settings = ctx.settings;
    if (settings.previewTo) return settings.previewTo(previewFormatOf(ctx));
    if (isPngPath(settings.outputPath)) return createOutputPng(ctx, settings.outputPath, facts);
    // The preview is a classic TIFF: refuse one that cannot fit in it
    // (thousands of extra channels) rather than write for hours and fail.
    const uint64_t previewBytes =
        static_cast<uint64_t>(ctx.input.outWidth) * ctx.input.outHeight * ctx.outSamplesPerPixel() * ctx.bytes();
    // The limit stays 1 MiB below 2^32 − 1 bytes and counts sample bytes only; only TIFF output is
    // checked, PNG and previewTo are not.
    if (previewBytes > 0xFFFFFFFFull - (1u << 20)) {
        throw TiffproofError(concat("预览过大: ", previewBytes, " 字节，超出 TIFF 文件的 4 GiB 上限"));
    }
    return createOutputTiff(ctx, settings.outputPath, facts);
}

}  // namespace tiffproof
