#include "output_profile.h"

#include <algorithm>

#include "../common/handles.h"
#include "../common/input_file.h"
#include "../common/profile_sides.h"

namespace tiffproof {

std::vector<uint8_t> serialiseProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return {};
    std::vector<uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
    bytes.resize(size);
    // Little CMS stamps a profile it creates with the current time; a fixed
    // date keeps the same preview byte for byte the same from run to run.
    static const uint8_t kDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2000-01-01 00:00:00
    if (bytes.size() >= 36) std::copy(kDate, kDate + 12, bytes.begin() + 24);
    return bytes;
}

// The file as the user gave it: Little CMS would rewrite tags it does not
// know, and the embedded copy should be the very profile the preview used.
static std::vector<uint8_t> fileBytes(const std::string& path) {
    std::string bytes;
    if (!readRegularFile(path, bytes)) return {};
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

static std::vector<uint8_t> builtInLab() {
    ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    return serialiseProfile(lab.get());
}

OutputProfile outputProfileFor(cmsHPROFILE lastStep, const std::string& lastPath) {
    OutputProfile chosen;
    const bool link = isDeviceLink(lastStep);
    const cmsColorSpaceSignature space = outputColorSpace(lastStep);
    if (space == cmsSigLabData) {
        chosen.icc = builtInLab();
        chosen.origin = "内置 Lab";
        return chosen;
    }
    if (space == cmsSigXYZData) {
        chosen.origin = "XYZ 输出没有可嵌入的 ICC";
        return chosen;
    }
    if (link) {
        chosen.origin = "设备链接的输出侧没有已知的 ICC";
        return chosen;
    }
    if (!lastPath.empty()) chosen.icc = fileBytes(lastPath);
    if (chosen.icc.empty()) chosen.icc = serialiseProfile(lastStep);
    if (lastPath.empty()) {
        chosen.origin = space == cmsSigRgbData ? "内置 sRGB" : "内置 ICC";
    } else {
        chosen.origin = "最后一个目标 ICC " + lastPath;
    }
    if (chosen.icc.empty()) chosen.origin = "无法写出最后一个目标 ICC";
    return chosen;
}

}  // namespace tiffproof
