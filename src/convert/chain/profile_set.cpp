// The profiles of the chain: which ones, in which order, and what the
// summary records of them.
#include "profile_set.h"

#include <strings.h>

#include "../../common/engine_log.h"
#include "../../common/error.h"
#include "../../common/input_file.h"
#include "../../common/messages.h"
#include "../../common/printable.h"
#include "../../common/profile_check.h"
#include "../../common/profile_sides.h"
#include "../../common/profile_text.h"
#include "../../common/signature_text.h"
#include "../../profiles/dynamic_icc.h"
#include "../../profiles/profile_report.h"
#include "../source/default_sources.h"

namespace tiffproof {

namespace {

// A profile that is not whole is refused here, named, rather than failing
// later in a step named after another profile.
void refuseDamaged(const std::string& why, const std::string& shown) {
    if (!why.empty()) throw TiffproofError(concat("ICC 配置文件不完整: ", shown, " (", why, ")"));
}

// role names the profile in the summary when it is refused.
ProfilePtr openProfileFile(const std::string& path, const char* role, RunSummary& facts) {
    takeEngineError();
    ProfilePtr profile = openProfileInput(path);
    // Why the engine refused the file, said before the failure it leads to.
    if (!profile) {
        const std::string why = takeEngineError();
        if (!why.empty()) warn("Little CMS: ", printable(why));
        return profile;
    }
    try {
        refuseDamaged(profileFileDamage(profile.get(), path), path);
    } catch (const TiffproofError&) {
        facts.failedProfile = {role, path};
        throw;
    }
    return profile;
}

bool embeddedProfile(TIFF* tif, uint32_t& size, void*& data) {
    // A separated job has no one file whose profile it could be.
    return tif && TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data) && data && size > 0;
}

// Loading, one step a function, into the set it is given.
class Loader {
public:
    Loader(TIFF* tif, const Input& input, const Settings& settings, RunSummary& facts, ProfileSet& set)
        : tif_(tif), input_(input), settings_(settings), facts_(facts), set_(set) {}

    void load() {
        loadSource(settings_.srcIccPath);
        describeSourceChannels();
        loadMiddle(settings_.midIccPath, settings_.secondSrcIccPath);
        loadDestinations(settings_.dstIccPaths);
        loadDynamic(settings_.sampleDataPath, settings_.inkLimit, settings_.saveDynamicPath);
    }

private:
    void loadSource(const std::string& srcPath);
    void describeSourceChannels();
    void loadMiddle(const std::string& midPath, const std::string& secondSrcPath);
    void loadDestinations(const std::vector<std::string>& dstPaths);
    void loadDynamic(const std::string& sampleDataPath, double inkLimit, const std::string& saveDynamicPath);

    TIFF* tif_;
    const Input& input_;
    const Settings& settings_;
    RunSummary& facts_;
    ProfileSet& set_;
};

// -s, else the input's embedded profile, else a default by colour model.
void Loader::loadSource(const std::string& srcPath) {
    if (srcPath.empty()) {
        uint32_t iccSize = 0;
        void* iccData = nullptr;
        if (embeddedProfile(tif_, iccSize, iccData)) {
            say("使用输入 TIFF 的内置 ICC 作为第一步源 ICC");
            set_.srcProfile.reset(cmsOpenProfileFromMem(iccData, iccSize));
            if (!set_.srcProfile) {
                facts_.failedProfile = {"source", ""};
                throw TiffproofError("加载第一步源 ICC 失败");
            }
            try {
                refuseDamaged(
                    profileDamage(set_.srcProfile.get(), static_cast<const uint8_t*>(iccData), iccSize, iccSize),
                    "输入 TIFF 的内置 ICC");
            } catch (const TiffproofError&) {
                facts_.failedProfile = {"source", ""};
                throw;
            }
            if (isDeviceLink(set_.srcProfile.get())) {
                throw TiffproofError("输入 TIFF 的内置 ICC 是设备链接，不能作为第一步源 ICC");
            }
        } else {
            DefaultSource chosen = chooseDefaultSource(input_, settings_, facts_);
            set_.srcProfile = std::move(chosen.profile);
            set_.defaultSourceFile = chosen.file;
        }
    } else {
        say("使用指定的第一步源 ICC: ", srcPath);
        set_.srcProfile = openProfileFile(srcPath, "source", facts_);
        if (set_.srcProfile && isDeviceLink(set_.srcProfile.get())) {
            throw TiffproofError("第一步源 ICC " + srcPath + " 是设备链接，不能描述输入的颜色；设备链接请用 -d 指定");
        }
    }
    if (!set_.srcProfile) {
        facts_.failedProfile = {"source", srcPath};
        throw TiffproofError("加载第一步源 ICC 失败");
    }
}

// The source profile says which samples are colour; the rest are extra
// channels.
void Loader::describeSourceChannels() {
    set_.sourceChannels = profileChannels(set_.srcProfile.get());
    say("第一步源 ICC 颜色空间: ", signatureNumber(cmsGetColorSpace(set_.srcProfile.get())), " (", set_.sourceChannels,
        " 通道)");
    warnOnPhotometricMismatch(input_, set_.srcProfile.get(), settings_.strict);
    // MinIsWhite stores 0 as white, and every gray profile takes 0 as black,
    // whichever way the profile came.
    set_.invertGray = input_.hasPhotometric && input_.photometric == PHOTOMETRIC_MINISWHITE &&
                      cmsGetColorSpace(set_.srcProfile.get()) == cmsSigGrayData;
    // CIELab stores a* and b* signed; the engine takes them offset by half the range.
    set_.signedLab = input_.hasPhotometric && input_.photometric == PHOTOMETRIC_CIELAB &&
                     cmsGetColorSpace(set_.srcProfile.get()) == cmsSigLabData;
    // Packing takes the first sourceChannels samples of each pixel; fewer
    // samples than that would read colour from the neighbouring pixels.
    if (input_.samplesPerPixel < set_.sourceChannels) {
        throw TiffproofError(concat("输入 TIFF 通道数 (", input_.samplesPerPixel, ") 少于第一步源 ICC 通道数 (",
                                    set_.sourceChannels, ")"));
    }
    say("源通道数: ", set_.sourceChannels, ", 额外通道数: ", input_.samplesPerPixel - set_.sourceChannels);
}

// -m and -n: the press the first step simulates, and how its result is read.
void Loader::loadMiddle(const std::string& midPath, const std::string& secondSrcPath) {
    if (!midPath.empty()) {
        set_.midProfile = openProfileFile(midPath, "intermediate", facts_);
        if (!set_.midProfile) {
            facts_.failedProfile = {"intermediate", midPath};
            throw TiffproofError("加载中间 ICC 失败: " + midPath);
        }
        set_.midChannels = profileChannels(set_.midProfile.get());
        say("中间 ICC ", midPath, " 颜色空间: ", signatureNumber(cmsGetColorSpace(set_.midProfile.get())), " (",
            set_.midChannels, " 通道)");
    }
    if (secondSrcPath.empty()) return;
    set_.secondSrcProfile = openProfileFile(secondSrcPath, "second source", facts_);
    if (!set_.secondSrcProfile) {
        facts_.failedProfile = {"second source", secondSrcPath};
        throw TiffproofError("加载第二步源 ICC 失败: " + secondSrcPath);
    }
    const uint16_t secondChannels = profileChannels(set_.secondSrcProfile.get());
    say("第二步源 ICC ", secondSrcPath, " 颜色空间: ", signatureNumber(cmsGetColorSpace(set_.secondSrcProfile.get())),
        " (", secondChannels, " 通道)");
    if (!set_.midProfile) warn("警告: 未指定 -m，忽略 -n 指定的第二步源 ICC: ", secondSrcPath);
    // The destination chain reads the intermediate row under this profile.
    if (set_.midProfile && secondChannels != set_.midChannels) {
        throw TiffproofError(
            concat("第二步源 ICC 通道数 (", secondChannels, ") 与中间 ICC 通道数 (", set_.midChannels, ") 不一致"));
    }
}

// -d (built-in sRGB when none); the last one decides the preview's channels.
void Loader::loadDestinations(const std::vector<std::string>& dstPaths) {
    if (dstPaths.empty()) {
        set_.dstProfiles.emplace_back(cmsCreate_sRGBProfile());
        say("未指定目标 ICC，使用默认 sRGB ICC");
    }
    for (const std::string& path : dstPaths) {
        ProfilePtr p = openProfileFile(path, "destination", facts_);
        if (!p) {
            facts_.failedProfile = {"destination", path};
            throw TiffproofError("加载目标 ICC 失败: " + path);
        }
        set_.dstProfiles.push_back(std::move(p));
        cmsHPROFILE d = set_.dstProfiles.back().get();
        say("目标 ICC ", path, " 颜色空间: ", signatureNumber(cmsGetColorSpace(d)), " (", profileChannels(d), " 通道)",
            isDeviceLink(d) ? " [DeviceLink]" : "");
    }
    if (outputColorSpace(set_.dstProfiles.back().get()) == cmsSigXYZData) {
        const std::string last = dstPaths.empty() ? std::string("内置 sRGB") : dstPaths.back();
        throw TiffproofError("最后一个目标 ICC " + last + " 输出 XYZ，预览不支持 XYZ；请以 Lab 或设备 ICC 结尾");
    }
    set_.finalChannels = profileOutputChannels(set_.dstProfiles.back().get());
    // A TIFF holds at most 65535 samples per pixel; the sum must not wrap.
    const uint32_t extraCount = input_.samplesPerPixel - set_.sourceChannels;
    const uint32_t outSamples = static_cast<uint32_t>(set_.finalChannels) + extraCount;
    if (outSamples > 65535) throw TiffproofError(concat("输出通道数过多: ", outSamples, " (TIFF 最多 65535)"));
    set_.outSamplesPerPixel = static_cast<uint16_t>(outSamples);
    say("计算输出样本像素数: ", set_.outSamplesPerPixel, " (目标通道数: ", set_.finalChannels,
        " + 额外通道: ", extraCount, ")");
}

// -t: the profile fitted to measured samples.
void Loader::loadDynamic(const std::string& sampleDataPath, double inkLimit, const std::string& saveDynamicPath) {
    if (!sampleDataPath.empty()) {
        set_.dynamicProfile =
            createDynamicICC(sampleDataPath, {cmsGetColorSpace(set_.srcProfile.get()), set_.sourceChannels}, inkLimit);
    }
    // The user asked for that file: not writing it is a failure.
    if (!saveDynamicPath.empty() && !set_.dynamicProfile) {
        throw TiffproofError("没有生成动态 ICC，无法保存到 " + saveDynamicPath + " (需用 -t 指定有效的测量样本文件)");
    }
}

}  // namespace

ProfileSet loadProfiles(TIFF* tif, const Input& input, const Settings& settings, RunSummary& facts) {
    ProfileSet set;
    try {
        Loader(tif, input, settings, facts, set).load();
    } catch (...) {
        recordProfiles(set, tif, settings, facts);
        throw;
    }
    return set;
}

std::unique_ptr<AtomicFile> saveDynamicProfile(const ProfileSet& set, const Settings& settings) {
    if (!set.dynamicProfile || settings.saveDynamicPath.empty()) return nullptr;
    const std::string& path = settings.saveDynamicPath;
    const std::string failure = "无法保存动态 ICC";
    cmsUInt32Number size = 0;
    std::string bytes;
    if (cmsSaveProfileToMem(set.dynamicProfile.get(), nullptr, &size)) {
        bytes.assign(size, '\0');
        if (!cmsSaveProfileToMem(set.dynamicProfile.get(), bytes.data(), &size)) size = 0;
    }
    if (size == 0) throw TiffproofError(failure + ": " + path);
    auto file = std::make_unique<AtomicFile>();
    file->open(path, failure);
    file->write(bytes);
    return file;
}

int32_t findBlackChannel(const ProfileSet& set, const Settings& settings) {
    std::vector<Colorant> colorants;
    readColorantTable(set.dstProfiles.back().get(), colorants);
    int32_t black = -1;
    for (size_t i = 0; i < colorants.size(); ++i) {
        const char* name = colorants[i].name.c_str();
        if (strcasecmp(name, "black") != 0 && strcasecmp(name, "k") != 0) continue;
        // A table longer than the channels would make K100 write no ink at all.
        if (i >= set.finalChannels) {
            if (settings.preserveK100) {
                warn("警告: 最后一个目标 ICC 的色剂表把黑色 (", name, ") 放在索引 ", i, "，但它只有 ",
                     set.finalChannels, " 个通道，按无黑通道处理，K100 保留将不可用");
            }
            return -1;
        }
        black = static_cast<int32_t>(i);
        say("检测到黑通道: ", printable(name), " 在索引 ", i);
        break;
    }
    if (settings.preserveK100 && black == -1 && set.finalChannels >= 4) {
        warn("警告: 最后一个目标 ICC 未定义黑通道，K100 保留将不可用");
    }
    return black;
}

void recordProfiles(const ProfileSet& set, TIFF* tif, const Settings& settings, RunSummary& facts) {
    facts.profiles.clear();
    auto add = [&facts](cmsHPROFILE p, const char* role, const std::string& path, const std::string& origin) {
        if (!p) return;
        RunSummary::Profile r;
        r.role = role;
        r.path = path;
        r.origin = origin;
        char text[256] = "";
        cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
        r.description = text;
        r.colorSpace = signatureText(cmsGetColorSpace(p));
        r.deviceClass = signatureText(cmsGetDeviceClass(p));
        r.version = cmsGetProfileVersion(p);
        facts.profiles.push_back(r);
    };
    std::string srcOrigin = "file";
    if (settings.srcIccPath.empty()) {
        uint32_t size = 0;
        void* data = nullptr;
        const bool embedded = embeddedProfile(tif, size, data);
        const cmsColorSpaceSignature space = set.srcProfile ? cmsGetColorSpace(set.srcProfile.get()) : cmsSigRgbData;
        srcOrigin = embedded                         ? "embedded"
                    : !set.defaultSourceFile.empty() ? "default"
                    : space == cmsSigGrayData        ? "built-in gray"
                    : space == cmsSigLabData         ? "built-in Lab"
                                                     : "built-in sRGB";
    }
    add(set.srcProfile.get(), "source", settings.srcIccPath.empty() ? set.defaultSourceFile : settings.srcIccPath,
        srcOrigin);
    add(set.midProfile.get(), "intermediate", settings.midIccPath, "file");
    add(set.secondSrcProfile.get(), "second source", settings.secondSrcIccPath, "file");
    add(set.dynamicProfile.get(), "dynamic", settings.sampleDataPath, "generated");
    for (size_t i = 0; i < set.dstProfiles.size(); ++i) {
        const bool named = i < settings.dstIccPaths.size();
        add(set.dstProfiles[i].get(), "destination", named ? settings.dstIccPaths[i] : std::string(),
            named ? "file" : "built-in sRGB");
    }
}

}  // namespace tiffproof
