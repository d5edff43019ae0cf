// Set-up, last part: the preview's format and its writer.
#include "color_converter.h"

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "../../common/atomic_file.h"
#include "../../common/builtin_profiles.h"
#include "../../common/engine_log.h"
#include "../../common/messages.h"
#include "../../common/output_target.h"
#include "../../common/printable.h"
#include "../../imaging/interpolation.h"
#include "../../imaging/photoshop_resources.h"
#include "../../imaging/row_reader.h"
#include "../../output/colour_only_writer.h"
#include "../../output/output_profile.h"
#include "../../output/png_writer.h"
#include "../../output/tiff_writer.h"
#include "../../profiles/dynamic_icc.h"
#include "../../profiles/profile_report.h"
#include "../evaluator/chain_evaluator.h"
#include "../stages/gamut_check.h"
#include "../chain/profile_text.h"
#include "../chain/spot_overprint.h"
#include "../stages/warning_overlay.h"

namespace tiffproof {

// Built from the input and the finished chain, so it is valid only once both are held; the last
// destination profile decides the colour space, colour names and embedded profile.
PreviewFormat ColorConverter::previewFormat() const {
    PreviewFormat f;
    f.width = input->outWidth;
    f.height = input->outHeight;
    f.bitsPerSample = input->bitsPerSample;
    cmsHPROFILE last = chain->dstProfiles.back().get();
    f.colourSpace = outputColorSpace(last);
    f.colourChannels = chain->finalChannels;
    f.extras = extras->kinds;
    f.extraNames = extras->names;
    std::vector<Colorant> colorants;
    // Colorant names are used only when the table has exactly one entry per final channel;
    // otherwise colourNames stays empty.
    if (readColorantTable(last, colorants) && colorants.size() == chain->finalChannels) {
        for (const Colorant& c : colorants) f.colourNames.push_back(c.name);
    }
    const std::vector<std::string>& paths = settings.dstIccPaths;
    // The last given destination path, or an empty string when none was given, goes along with the
    // last profile.
    f.icc = outputProfileFor(last, paths.empty() ? std::string() : paths.back()).icc;
    f.orientation = input->orientation;
    f.hasResolution = input->hasResolution;
    f.xResolution = input->xResolution;
    f.yResolution = input->yResolution;
    f.resolutionUnit = input->resolutionUnit;
    return f;
}

// Compares the last four characters case-insensitively: "a.PNG" and ".png" match, while "png" (too
// short) and "a.png.tif" do not.
bool isPngPath(const std::string& path) {
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".png") == 0;
}

// The description tag of a profile given as bytes; empty for none.
static std::string profileDescription(const std::vector<uint8_t>& icc) {
    if (icc.empty()) return std::string();
    ProfilePtr p(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    // Text longer than the 255 characters the buffer holds is cut. A profile that fails to open or
    // has no description yields the placeholder, while no bytes at all yield an empty string.
    char text[256] = "";
    if (p) cmsGetProfileInfoASCII(p.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    return text[0] ? std::string(text) : std::string("(无描述)");
}

// The extra channels as the writer names them, for the summary; keep is
// false for those the writer leaves out.
static std::vector<RunSummary::Output::Extra> extraChannelsOf(const PreviewFormat& format,
                                                              const std::vector<bool>& keep) {
    std::vector<RunSummary::Output::Extra> list;
    // Spots are numbered by their place among all non-alpha extras, counted before the keep test,
    // so leaving one out does not renumber the rest: unnamed extras [Alpha, Spot, Spot] give
    // Alpha, Spot 1, Spot 2, and with the first spot left out the other is still Spot 2.
    size_t spots = 0;
    for (size_t e = 0; e < format.extras.size(); ++e) {
        const ExtraKind kind = format.extras[e];
        if (!isAlpha(kind)) ++spots;
        // An empty or short keep list keeps every channel past its end, so {} records them all.
        if (e < keep.size() && !keep[e]) continue;
        RunSummary::Output::Extra extra;
        // Any kind other than Spot and AssociatedAlpha is recorded as unassociated alpha.
        extra.kind = kind == ExtraKind::Spot              ? "spot"
                     : kind == ExtraKind::AssociatedAlpha ? "associated alpha"
                                                          : "unassociated alpha";
        const bool named = e < format.extraNames.size() && !format.extraNames[e].empty();
        extra.name = named ? format.extraNames[e] : isAlpha(kind) ? std::string("Alpha") : concat("Spot ", spots);
        list.push_back(extra);
    }
    return list;
}

void ColorConverter::createOutputPng(const std::string& path) {
    const PreviewFormat rows = previewFormat();
    // rows is the layout the converter produces and format is what is written; with noExtras the
    // PNG writer gets the reduced format and the wrapper is given the full one.
    const PreviewFormat format = settings.noExtras ? withoutExtras(rows) : rows;
    writer = std::make_unique<PngWriter>(path, format);
    if (settings.noExtras) writer = std::make_unique<ColourOnlyWriter>(std::move(writer), rows);
    const size_t dropped = PngWriter::droppedChannels(format);
    // Spots painted into the colour are shown, so only the others are lost.
    if (dropped > paintedExtras.size()) {
        warn("警告: PNG 无法保存专色通道，已略去 ", dropped - paintedExtras.size(), " 个额外通道");
    }
    say("输出 PNG 初始化: ", input->outWidth, "x", input->outHeight, ", ",
        format.colourChannels + format.extras.size() - dropped, " 通道");
    RunSummary::Output& o = facts->output;
    o.created = true;
    o.format = "png";
    // A PNG keeps the one alpha channel it can hold, when there is exactly one.
    std::vector<bool> keep(format.extras.size(), false);
    // Example: extras [Spot, Alpha] with one dropped gives 1 < 2, so keep is [false, true]; when
    // every extra is dropped, none is marked.
    if (PngWriter::droppedChannels(format) < format.extras.size()) {
        for (size_t e = 0; e < format.extras.size(); ++e) keep[e] = isAlpha(format.extras[e]);
    }
    o.extraChannels = extraChannelsOf(format, keep);
    o.width = input->outWidth;
    o.height = input->outHeight;
    // Colour channels plus the extras that survive, e.g. 3 + 2 − 1 = 4.
    o.samplesPerPixel = static_cast<uint16_t>(format.colourChannels + format.extras.size() - dropped);
    o.bitsPerSample = input->bitsPerSample;
    o.embeddedProfile = profileDescription(format.icc);
}

void ColorConverter::createOutputTiff(const std::string& path) {
    const PreviewFormat rows = previewFormat();
    const PreviewFormat format = settings.noExtras ? withoutExtras(rows) : rows;
    // This only reports where the decision on the profile came from; the writer is still created
    // with an empty icc.
    if (format.icc.empty()) {
        const std::vector<std::string>& paths = settings.dstIccPaths;
        say("预览不嵌入 ICC: ",
            outputProfileFor(chain->dstProfiles.back().get(), paths.empty() ? std::string() : paths.back()).origin);
    }
    writer = std::make_unique<TiffWriter>(path, format);
    if (settings.noExtras) writer = std::make_unique<ColourOnlyWriter>(std::move(writer), rows);
    // Taken from format, after noExtras, so it counts what the file holds rather than what the
    // converter's rows carry.
    const auto written = static_cast<uint16_t>(format.samplesPerPixel());
    say("输出 TIFF 初始化: ", input->outWidth, "x", input->outHeight, ", ", written, " 通道");
    RunSummary::Output& o = facts->output;
    o.created = true;
    o.format = "tiff";
    // An empty keep list records every extra of format.
    o.extraChannels = extraChannelsOf(format, {});
    o.width = input->outWidth;
    o.height = input->outHeight;
    o.samplesPerPixel = written;
    o.bitsPerSample = input->bitsPerSample;
    o.embeddedProfile = profileDescription(format.icc);
}

}  // namespace tiffproof
