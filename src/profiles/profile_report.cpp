/*
 * Opens an ICC profile and writes a small text report: its channel count and one "r,g,b" display
 * colour per colorant. parseICC first checks the report path, then opens the profile, then takes
 * colours from the colorant table through colorantTableColours, or from a fixed palette when the
 * table gives none. The report is written whole through writeReport, and on a failed open it
 * records an error line instead.
 */
#include "profile_report.h"

#include <vector>

#include "../common/atomic_file.h"
#include "../common/error.h"
#include "../common/handles.h"
#include "../common/input_file.h"
#include "../common/messages.h"
#include "../common/output_target.h"

namespace tiffproof {

namespace {

struct Rgb {
    int r, g, b;
};

// Used only when the profile yields no colorant colours; a profile with more than eight channels
// gets colours for its first eight only.
const Rgb kDefaultPalette[8] = {{0, 255, 255}, {255, 0, 128}, {255, 255, 128}, {255, 0, 0},
                                {128, 128, 0}, {0, 0, 128},   {255, 0, 255},   {255, 0, 128}};

// For example, {255, 0, 128} becomes "255,0,128".
std::string entry(const Rgb& c) { return concat(c.r, ",", c.g, ",", c.b); }

// Display colours of the colorant table, empty when there is none or it
// lists no colorants.
std::vector<std::string> colorantTableColours(cmsHPROFILE profile) {
    std::vector<std::string> colours;
    std::vector<Colorant> colorants;
    if (!readColorantTable(profile, colorants)) return colours;
    say("检测到颜色表，通道数: ", colorants.size());

    ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    TransformPtr toRgb;
    // If either profile or the transform cannot be created, toRgb stays empty and every colorant
    // is reported as 0,0,0, because rgb starts zeroed.
    if (lab && srgb) toRgb.reset(cmsCreateTransform(lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_8, 0, 0));
    for (size_t i = 0; i < colorants.size(); ++i) {
        cmsCIELab value;
        // The colorant's Lab is held in ICC 16-bit encoding; the transform takes TYPE_Lab_DBL, so
        // it is decoded to floating point first.
        cmsLabEncoded2Float(&value, colorants[i].pcs);
        cmsUInt8Number rgb[3] = {0, 0, 0};
        if (toRgb) cmsDoTransform(toRgb.get(), &value, rgb, 1);
        colours.push_back(entry(Rgb{rgb[0], rgb[1], rgb[2]}));
        say("通道 ", i, " (", colorants[i].name, "): RGB=", colours.back());
    }
    // Released in this order: transform, Lab profile, sRGB profile.
    toRgb.reset();
    lab.reset();
    srgb.reset();
    return colours;
}

}  // namespace

bool readColorantTable(cmsHPROFILE profile, std::vector<Colorant>& colorants) {
    colorants.clear();
    if (!cmsIsTag(profile, cmsSigColorantTableTag)) return false;
    auto* table = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(profile, cmsSigColorantTableTag));
    if (!table) return false;
    colorants.resize(cmsNamedColorCount(table));
    for (size_t i = 0; i < colorants.size(); ++i) {
        // Zeroed per entry, so an entry that cannot be described leaves an empty name.
        char name[cmsMAX_PATH] = {0};
        cmsNamedColorInfo(table, static_cast<cmsUInt32Number>(i), name, nullptr, nullptr, colorants[i].pcs, nullptr);
        colorants[i].name = name;
    }
    return true;
}

namespace {

// The report replaces its file whole; false when it cannot be written, with
// the reason printed unless quiet.
bool writeReport(const std::string& path, const std::string& text, bool quiet) {
    try {
        writeFileAtomically(path, text, "错误：无法写入输出文件");
        return true;
    } catch (const TiffproofError& e) {
        if (!quiet) warn(e.what());
        return false;
    }
}

}  // namespace

void parseICC(const std::string& profilePath, const std::string& reportPath) {
    // Never let the report replace the profile, nor a device or FIFO.
    try {
        refuseSameFile(reportPath, {profilePath});
        resolveOutputTarget(reportPath);
    } catch (const TiffproofError& e) {
        warn("错误: ", e.what());
        return;
    }
    ProfilePtr profile;
    std::string refusal;  // a FIFO or a device, not opened
    try {
        profile = openProfileInput(profilePath);
    } catch (const TiffproofError& e) {
        refusal = e.what();
    }
    if (!profile) {
        // Quiet, because the warning below already gives the reason; the report file still shows
        // that loading failed.
        writeReport(reportPath, "error=无法加载 ICC 文件\n", true);
        if (refusal.empty()) {
            warn("错误：无法加载 ICC 文件: ", profilePath);
        } else {
            warn("错误: ", refusal);
        }
        return;
    }
    // The count comes from the colour space, not from the colorant table, so channel_count can
    // differ from the number of colours listed.
    const cmsUInt32Number channels = cmsChannelsOf(cmsGetColorSpace(profile.get()));
    std::vector<std::string> colours = colorantTableColours(profile.get());
    if (colours.empty()) {
        say("无颜色表，使用默认颜色");
        for (cmsUInt32Number j = 0; j < channels && j < 8; ++j) {
            colours.push_back(entry(kDefaultPalette[j]));
            say("通道 ", j, " (默认): RGB=", colours.back());
        }
    }
    std::string joined;
    // Separated by ';', for example "0,255,255;255,0,128".
    for (size_t i = 0; i < colours.size(); ++i) joined += (i ? ";" : "") + colours[i];
    if (writeReport(reportPath, concat("channel_count=", channels, "\ncolors=", joined, "\n"), false)) {
        say("ICC 解析完成，输出到: ", reportPath);
    }
}

}  // namespace tiffproof
