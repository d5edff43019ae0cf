// Default source profiles by colour model, as a RIP's DefaultCMYK,
// DefaultRGB and DefaultGray: one command line serves a mixed folder.
#include "default_sources.h"

#include <tiffio.h>

#include "../../common/builtin_profiles.h"
#include "../../common/engine_log.h"
#include "../../common/error.h"
#include "../../common/input_file.h"
#include "../../common/messages.h"
#include "../../common/printable.h"
#include "../../common/profile_check.h"
#include "../../common/profile_sides.h"
#include "../../common/profile_text.h"
#include "../../common/signature_text.h"

namespace tiffproof {

namespace {

// Gray leaves the switch, so it and any value outside the enum reach the single return after it;
// defaultSourcePath and defaultSourceOption below have the same shape.
cmsColorSpaceSignature spaceOf(DefaultKind kind) {
    switch (kind) {
        case DefaultKind::Cmyk:
            return cmsSigCmykData;
        case DefaultKind::Rgb:
            return cmsSigRgbData;
        case DefaultKind::Gray:
            break;
    }
    return cmsSigGrayData;
}

}  // namespace

const std::string& defaultSourcePath(const Settings& settings, DefaultKind kind) {
    switch (kind) {
        case DefaultKind::Cmyk:
            return settings.defaultCmykPath;
        case DefaultKind::Rgb:
            return settings.defaultRgbPath;
        case DefaultKind::Gray:
            break;
    }
    return settings.defaultGrayPath;
}

const char* defaultSourceOption(DefaultKind kind) {
    switch (kind) {
        case DefaultKind::Cmyk:
            return "--default-cmyk";
        case DefaultKind::Rgb:
            return "--default-rgb";
        case DefaultKind::Gray:
            break;
    }
    return "--default-gray";
}

// The checks run in this order, each throwing on failure: the profile opens, its file is whole, it
// is not a device link, and its colour space is kind's.
ProfilePtr openDefaultSource(const Settings& settings, DefaultKind kind) {
    const std::string& path = defaultSourcePath(settings, kind);
    const std::string option = defaultSourceOption(kind);
    // Discards any engine message left from earlier, so that the one taken after a failed open
    // belongs to this open.
    takeEngineError();
    ProfilePtr profile = openProfileInput(path);
    if (!profile) {
        // The engine's own reason, when it gave one, is warned before the error that names the
        // option and path.
        const std::string why = takeEngineError();
        if (!why.empty()) warn("Little CMS: ", printable(why));
        throw TiffproofError("加载 " + option + " 指定的 ICC 失败: " + path);
    }
    const std::string damage = profileFileDamage(profile.get(), path);
    if (!damage.empty()) throw TiffproofError(concat("ICC 配置文件不完整: ", path, " (", damage, ")"));
    // A device link converts between two spaces rather than describing one, so it cannot stand as
    // the input's source.
    if (isDeviceLink(profile.get())) {
        throw TiffproofError(option + " " + path + " 是设备链接，不能描述输入的颜色");
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
    if (space != spaceOf(kind)) {
        throw TiffproofError(option + " " + path + " 的颜色空间为 " + spaceName(space) + "，应为 " +
                             spaceName(spaceOf(kind)));
    }
    return profile;
}

namespace {

// Only the Photometric values named here are checked against the source profile; any other value
// gets nullptr, and warnOnPhotometricMismatch skips it.
const char* photometricName(uint16_t p) {
    switch (p) {
        case PHOTOMETRIC_MINISWHITE:
            return "MinIsWhite";
        case PHOTOMETRIC_MINISBLACK:
            return "MinIsBlack";
        case PHOTOMETRIC_RGB:
            return "RGB";
        case PHOTOMETRIC_SEPARATED:
            return "Separated";
        case PHOTOMETRIC_YCBCR:
            return "YCbCr";
        case PHOTOMETRIC_CIELAB:
            return "CIELab";
        case PHOTOMETRIC_ICCLAB:
            return "ICCLab";
        default:
            return nullptr;
    }
}

}  // namespace

// No -s and no embedded profile: the input's Photometric says what its
// samples are. Without it, the sample count decides as it always did.
DefaultSource chooseDefaultSource(const Input& input, const Settings& settings, RunSummary& facts) {
    DefaultSource chosen;
    // 0xFFFF stands for no Photometric tag, so every test below that names a Photometric value
    // fails for it.
    const uint16_t p = input.hasPhotometric ? input.photometric : 0xFFFF;
    // Without a Photometric the colour samples are what the extra samples leave.
    const size_t colourSamples = input.samplesPerPixel > input.extraSamples.size()
                                     ? input.samplesPerPixel - input.extraSamples.size()
                                     : input.samplesPerPixel;
    // Returns false when kind has no path, so the caller goes on to its next choice; a path that
    // fails to open or check is recorded in facts as the source profile before the error is
    // rethrown.
    auto useDefault = [&](DefaultKind kind) {
        const std::string& path = defaultSourcePath(settings, kind);
        if (path.empty()) return false;
        say("未找到内置 ICC，使用 ", defaultSourceOption(kind), " 指定的 ICC 作为第一步源 ICC: ", path);
        try {
            chosen.profile = openDefaultSource(settings, kind);
        } catch (const TiffproofError&) {
            facts.failedProfile = {"source", path};
            throw;
        }
        chosen.file = path;
        return true;
    };
    // E.g. no Photometric, 5 samples, one ExtraSamples entry: that leaves 4 colour samples, so the
    // CMYK default is tried; if none is set, 5 samples is not gray and 4 is not 3, so built-in
    // sRGB is taken.
    if (p == PHOTOMETRIC_SEPARATED || (p == 0xFFFF && colourSamples == 4)) {
        if (useDefault(DefaultKind::Cmyk)) return chosen;
    }
    if (p == PHOTOMETRIC_SEPARATED) {
        // No built-in press profile exists; CMYK read as RGB looks like a negative.
        throw TiffproofError("输入为 CMYK (或多墨) 图像但没有内置 ICC，请用 -s 指定源 ICC");
    }
    // Lab input takes the built-in Lab profile without consulting any --default-* path.
    if (p == PHOTOMETRIC_ICCLAB || p == PHOTOMETRIC_CIELAB) {
        say("未找到内置 ICC，输入为 Lab，使用内置 Lab ICC 作为第一步源 ICC");
        chosen.profile.reset(cmsCreateLab4Profile(nullptr));
        return chosen;
    }
    // An other or missing Photometric counts as gray by the whole sample count, not the colour
    // count: no Photometric with 2 samples (gray and alpha) is gray.
    const bool gray = p == PHOTOMETRIC_MINISBLACK || p == PHOTOMETRIC_MINISWHITE ||
                      (p != PHOTOMETRIC_RGB && p != PHOTOMETRIC_YCBCR && input.samplesPerPixel < 3);
    if (gray) {
        if (useDefault(DefaultKind::Gray)) return chosen;
        if (p == PHOTOMETRIC_MINISWHITE) {
            say("未找到内置 ICC，使用默认灰度 ICC 作为第一步源 ICC (MinIsWhite: 0 为白)");
        } else {
            say("未找到内置 ICC，使用默认灰度 ICC 作为第一步源 ICC");
        }
        chosen.profile = builtInGrayProfile();
    } else {
        // With a Photometric present the RGB default is always tried; without one, only when there
        // are exactly 3 colour samples.
        if ((p != 0xFFFF || colourSamples == 3) && useDefault(DefaultKind::Rgb)) return chosen;
        say("未找到内置 ICC，使用默认 sRGB ICC 作为第一步源 ICC");
        chosen.profile.reset(cmsCreate_sRGBProfile());
    }
    return chosen;
}

void warnOnPhotometricMismatch(const Input& input, cmsHPROFILE source, bool strict) {
    const char* name = input.hasPhotometric ? photometricName(input.photometric) : nullptr;
    if (!name) return;
    const cmsColorSpaceSignature space = cmsGetColorSpace(source);
    bool agrees = true;
    switch (input.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            agrees = space == cmsSigGrayData;
            break;
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_YCBCR:
            agrees = space == cmsSigRgbData;
            break;
        case PHOTOMETRIC_SEPARATED:
            agrees = isInkSpace(space);
            break;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
            agrees = space == cmsSigLabData;
            break;
        default:
            break;
    }
    // A mismatch throws under strict and is only warned about otherwise.
    if (!agrees && strict) {
        // The picture would be the samples read as another colour model.
        throw TiffproofError(concat("源 ICC 的颜色空间 ", spaceName(space), " 与输入 TIFF 的 Photometric (", name,
                                    ") 不符，--strict 时不转换"));
    }
    if (!agrees) {
        warn("警告: 源 ICC 的颜色空间 ", spaceName(space), " 与输入 TIFF 的 Photometric (", name,
             ") 不符，仍按源 ICC 解读");
    }
}

// Opens each named default in the order CMYK, RGB, gray and drops it; the first one that fails
// throws.
void checkDefaultSources(const Settings& settings) {
    for (DefaultKind kind : {DefaultKind::Cmyk, DefaultKind::Rgb, DefaultKind::Gray}) {
        if (!defaultSourcePath(settings, kind).empty()) openDefaultSource(settings, kind);
    }
}

}  // namespace tiffproof
