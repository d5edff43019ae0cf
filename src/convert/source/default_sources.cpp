// Default source profiles by colour model, as a RIP's DefaultCMYK,
// DefaultRGB and DefaultGray: one command line serves a mixed folder.
#include "default_sources.h"

#include "../../common/engine_log.h"
#include "../../common/error.h"
#include "../../common/messages.h"
#include "../../common/printable.h"
#include "../../common/profile_sides.h"
#include "../chain/profile_text.h"

namespace tiffproof {

namespace {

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

ProfilePtr openDefaultSource(const Settings& settings, DefaultKind kind) {
    const std::string& path = defaultSourcePath(settings, kind);
    const std::string option = defaultSourceOption(kind);
    takeEngineError();
    ProfilePtr profile(cmsOpenProfileFromFile(path.c_str(), "r"));
    if (!profile) {
        const std::string why = takeEngineError();
        if (!why.empty()) warn("Little CMS: ", printable(why));
        throw TiffproofError("加载 " + option + " 指定的 ICC 失败: " + path);
    }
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

void checkDefaultSources(const Settings& settings) {
    for (DefaultKind kind : {DefaultKind::Cmyk, DefaultKind::Rgb, DefaultKind::Gray}) {
        if (!defaultSourcePath(settings, kind).empty()) openDefaultSource(settings, kind);
    }
}

}  // namespace tiffproof
