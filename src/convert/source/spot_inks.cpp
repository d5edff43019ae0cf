#include "spot_inks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../../common/builtin_profiles.h"
#include "../../common/messages.h"
#include "../../common/printable.h"

namespace tiffproof {

namespace {

// The display colour of a Photoshop channel as PCS Lab; false for colour
// spaces it cannot be taken from.
bool displayLab(const ChannelDisplay& d, cmsHPROFILE sourceProfile, cmsCIELab& lab, std::string& why) {
    ProfilePtr labProfile(cmsCreateLab4Profile(nullptr));
    auto through = [&](cmsHPROFILE profile, cmsUInt32Number format, const void* pixel) {
        TransformPtr t(
            cmsCreateTransform(profile, format, labProfile.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
        if (!t) return false;
        cmsDoTransform(t.get(), pixel, &lab, 1);
        return true;
    };
    const uint16_t* c = d.components;
    switch (d.colorSpace) {
        case ChannelDisplay::Lab:
            lab = {c[0] / 100.0, static_cast<int16_t>(c[1]) / 100.0, static_cast<int16_t>(c[2]) / 100.0};
            return true;
        case ChannelDisplay::Rgb:
        case ChannelDisplay::Hsb: {
            uint16_t rgb[3] = {c[0], c[1], c[2]};
            if (d.colorSpace == ChannelDisplay::Hsb) {
                const double h = c[0] / 65536.0 * 6.0, s = c[1] / 65535.0, v = c[2] / 65535.0;
                const int sector = static_cast<int>(h) % 6;
                const double f = h - std::floor(h), p = v * (1 - s), q = v * (1 - s * f), u = v * (1 - s * (1 - f));
                const double table[6][3] = {{v, u, p}, {q, v, p}, {p, v, u}, {p, q, v}, {u, p, v}, {v, p, q}};
                for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint16_t>(std::lround(table[sector][i] * 65535.0));
            }
            ProfilePtr srgb(cmsCreate_sRGBProfile());
            return through(srgb.get(), TYPE_RGB_16, rgb);
        }
        case ChannelDisplay::Cmyk: {
            if (cmsGetColorSpace(sourceProfile) != cmsSigCmykData) {
                why = "CMYK 显示颜色需要 CMYK 源 ICC";
                return false;
            }
            // Photoshop stores CMYK as 0 = full ink.
            const uint16_t ink[4] = {static_cast<uint16_t>(65535 - c[0]), static_cast<uint16_t>(65535 - c[1]),
                                     static_cast<uint16_t>(65535 - c[2]), static_cast<uint16_t>(65535 - c[3])};
            return through(sourceProfile, TYPE_CMYK_16, ink);
        }
        case ChannelDisplay::Gray: {
            // Percent of black ink, 0..10000, on a gray with the sRGB tone curve.
            ProfilePtr gray = builtInGrayProfile();
            const uint16_t g =
                static_cast<uint16_t>(std::lround((1.0 - std::min<int>(c[0], 10000) / 10000.0) * 65535.0));
            return gray && through(gray.get(), TYPE_GRAY_16, &g);
        }
        default:
            why = concat("不支持的显示颜色空间 ", d.colorSpace);
            return false;
    }
}

// Whether a DisplayInfo colour lies where a colour can: Lab with L* 0..100
// and a*, b* within +-200, as the sample files are held to. The other
// spaces cannot leave their range.
bool displayInRange(const ChannelDisplay& d) {
    if (d.colorSpace != ChannelDisplay::Lab) return true;
    const uint16_t* c = d.components;
    return c[0] <= 10000 && std::abs(static_cast<int16_t>(c[1])) <= 20000 &&
           std::abs(static_cast<int16_t>(c[2])) <= 20000;
}

}  // namespace

std::string labText(const cmsCIELab& lab) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", lab.L, lab.a, lab.b);
    return text;
}

std::vector<SpotInk> resolveSpotInks(const std::vector<uint16_t>& spotExtras, const PhotoshopChannels& file,
                                     const std::vector<LabPiece>& given, cmsHPROFILE sourceProfile,
                                     std::vector<std::string>& warnings,
                                     const std::vector<std::optional<double>>& opacities) {
    std::vector<SpotInk> inks;
    for (size_t i = 0; i < spotExtras.size(); ++i) {
        SpotInk ink;
        ink.extra = spotExtras[i];
        ink.name = i < file.names.size() && !file.names[i].empty() ? file.names[i] : concat("专色 ", i + 1);
        const ChannelDisplay* display = i < file.displays.size() ? &file.displays[i] : nullptr;
        const bool colourOk = !display || displayInRange(*display);
        const bool opacityOk = !display || (display->opacity >= 0 && display->opacity <= 100);
        const bool usable = colourOk && opacityOk;
        if (display && usable && display->kind == ChannelDisplay::Spot) ink.solidity = display->opacity;
        if (i < opacities.size() && opacities[i]) {
            ink.opacity = *opacities[i];
            ink.solidity = static_cast<int>(std::lround(ink.opacity));
        } else if (ink.solidity >= 0) {
            ink.opacity = ink.solidity;
        }
        if (i < given.size() && given[i]) {
            const auto& v = *given[i];
            ink.lab = {v[0], v[1], v[2]};
            ink.painted = true;
            ink.source = "--spot-lab";
        } else if (!usable) {
            // A damaged entry: as if the file gave no colour for this channel.
            warnings.push_back(concat("警告: 专色 \"", printable(ink.name), "\" 的 DisplayInfo ",
                                      colourOk ? "不透明度" : "颜色", "超出范围，已忽略"));
        } else if (display && display->kind != ChannelDisplay::Spot) {
            warnings.push_back(concat("警告: 通道 \"", printable(ink.name), "\" 在文件中是蒙版而非专色，不绘制"));
        } else if (display) {
            std::string why;
            if (displayLab(*display, sourceProfile, ink.lab, why)) {
                ink.painted = true;
                ink.source = "DisplayInfo";
            } else {
                warnings.push_back(
                    concat("警告: 专色 \"", printable(ink.name), "\" 的显示颜色无法使用 (", why, ")，不绘制"));
            }
        } else {
            warnings.push_back(concat("警告: 专色 \"", printable(ink.name), "\" 没有颜色信息，不绘制"));
        }
        inks.push_back(ink);
    }
    return inks;
}

}  // namespace tiffproof
