// Set-up, third part: the transforms of the chain and, per step, the fast
// evaluator or the engine.
#include "../run/color_converter.h"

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
#include "../../common/worker_threads.h"
#include "../../imaging/interpolation.h"
#include "../../imaging/photoshop_resources.h"
#include "../../imaging/row_reader.h"
#include "../../output/output_profile.h"
#include "../../output/png_writer.h"
#include "../../output/tiff_writer.h"
#include "../../profiles/dynamic_icc.h"
#include "../../profiles/profile_report.h"
#include "../evaluator/chain_evaluator.h"
#include "../stages/gamut_check.h"
#include "profile_text.h"
#include "spot_overprint.h"
#include "../stages/warning_overlay.h"

namespace tiffproof {

void ColorConverter::createTransforms(Chain& draft, bool blackPointCompensation) {
    takeEngineError();  // only what this step's engine calls say
    try {
        buildTransforms(draft, blackPointCompensation);
        chooseEvaluators(draft);
    } catch (const TiffproofError& e) {
        // The engine's own reason, when it gave one, before the fixed text.
        const std::string why = takeEngineError();
        if (!why.empty()) warn("Little CMS: ", printable(why));
        warn("创建转换时出错: ", e.what());
        throw;
    }
}

// Said before the engine refuses the transform, so the cause is plain. A
// device link's step takes no intent (used false): nothing to say there.
uint32_t ColorConverter::stepIntent(size_t step, bool used) const {
    const uint32_t intent = step < settings.intents.size() ? settings.intents[step] : 1u;
    if (!used) return intent;
    std::vector<cmsUInt32Number> supported(64);
    supported.resize(cmsGetSupportedIntents(static_cast<cmsUInt32Number>(supported.size()), supported.data(), nullptr));
    if (std::find(supported.begin(), supported.end(), intent) == supported.end()) {
        warn("不支持的渲染意图: ", static_cast<int32_t>(intent));
    }
    return intent;
}

void ColorConverter::buildTransforms(Chain& draft, bool blackPointCompensation) {
    say("开始创建转换...");
    const cmsUInt32Number flags = blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    if (draft.midProfile) addFirstStep(draft, flags);
    ChainCursor at;
    at.current = draft.srcProfile.get();
    if (draft.midProfile) at.current = draft.secondSrcProfile ? draft.secondSrcProfile.get() : draft.midProfile.get();
    at.channels = profileChannels(at.current);
    at.step = draft.midProfile ? 1 : 0;
    if (draft.dynamicProfile && !draft.midProfile) addDynamicStep(draft, at, flags);
    for (size_t i = 0; i < draft.dstProfiles.size(); ++i, ++at.step) {
        if (!addDestinationStep(draft, i, at, flags)) break;
    }
    say("转换创建完成");
}

void ColorConverter::addFirstStep(Chain& draft, cmsUInt32Number flags) {
    const uint32_t bytes = input->bitsPerSample / 8;
    const uint32_t intent = stepIntent(0);
    const uint32_t inFormat = pixelFormat(draft.sourceChannels, bytes);
    const uint32_t outFormat = pixelFormat(draft.midChannels, bytes);
    say("第一步转换格式 - 输入: ", inFormat, ", 输出: ", outFormat);
    if (draft.dynamicProfile) {
        cmsHPROFILE sequence[2] = {draft.srcProfile.get(), draft.dynamicProfile.get()};
        draft.firstTransform.reset(cmsCreateMultiprofileTransform(sequence, 2, inFormat, outFormat, intent, flags));
    } else {
        draft.firstTransform.reset(
            cmsCreateTransform(draft.srcProfile.get(), inFormat, draft.midProfile.get(), outFormat, intent, flags));
    }
    if (!draft.firstTransform) throw TiffproofError("创建第一步转换失败");
    say("第一步转换: ", draft.sourceChannels, " 通道 -> ", draft.midChannels, " 通道 (渲染意图: ", intent, ")");
    recordStep(draft, draft.srcProfile.get(),
               draft.dynamicProfile ? draft.dynamicProfile.get() : draft.midProfile.get(), intent,
               settings.blackPointCompensation, false);
}

void ColorConverter::addDynamicStep(Chain& draft, ChainCursor& at, cmsUInt32Number flags) {
    const uint32_t bytes = input->bitsPerSample / 8;
    const uint32_t intent = stepIntent(at.step);
    const uint16_t dynChannels = profileChannels(draft.dynamicProfile.get());
    const uint32_t inFormat = pixelFormat(at.channels, bytes);
    const uint32_t outFormat = pixelFormat(dynChannels, bytes);
    say("动态 ICC 转换格式 - 输入: ", inFormat, ", 输出: ", outFormat);
    TransformPtr t(cmsCreateTransform(at.current, inFormat, draft.dynamicProfile.get(), outFormat, intent, flags));
    if (!t) throw TiffproofError("创建动态 ICC 转换失败");
    draft.transforms.push_back(std::move(t));
    draft.transformOutChannels.push_back(dynChannels);
    say("动态 ICC 转换: ", at.channels, " 通道 -> ", dynChannels, " 通道 (渲染意图: ", intent, ")");
    recordStep(draft, at.current, draft.dynamicProfile.get(), intent, settings.blackPointCompensation, false);
    at.current = draft.dynamicProfile.get();
    at.channels = dynChannels;
    ++at.step;
}

bool ColorConverter::addDestinationStep(Chain& draft, size_t i, ChainCursor& at, cmsUInt32Number flags) {
    const uint32_t bytes = input->bitsPerSample / 8;
    cmsHPROFILE dst = draft.dstProfiles[i].get();
    const bool link = isDeviceLink(dst);
    const std::string path = i < settings.dstIccPaths.size() ? settings.dstIccPaths[i] : std::string("内置 sRGB");
    const uint16_t inCh = at.channels;
    const uint16_t outCh = profileOutputChannels(dst);
    const uint32_t intent = stepIntent(at.step, !link);
    if (link && inCh != profileChannels(dst)) {
        throw TiffproofError(
            concat("设备链接 ICC ", path, " 前后通道数必须一致: ", inCh, " != ", profileChannels(dst)));
    }
    // A link leaves device values with no profile of their own. A profile
    // named right after it says what they are: it reads the link's output
    // (no conversion), and the chain goes on from it. Read through the
    // link's tables instead, they would come out as PCS numbers in a device
    // file.
    if (!at.linkPath.empty() && !link) {
        if (cmsGetColorSpace(dst) != cmsGetPCS(at.current)) {
            throw TiffproofError(concat("设备链接 ICC ", at.linkPath, " 输出 ", spaceName(cmsGetPCS(at.current)),
                                        "，其后的 ICC ", path, " 的颜色空间为 ", spaceName(cmsGetColorSpace(dst)),
                                        "，无法衔接"));
        }
        if (settings.showSpots && i + 1 == draft.dstProfiles.size()) {
            throw TiffproofError("--show-spots: 最后一步是设备链接 " + at.linkPath + "，无法在其连接空间叠印专色");
        }
        say("目标 ICC ", i, ": ", path, " 解读设备链接的输出");
        at.current = dst;
        at.channels = profileChannels(dst);
        at.linkPath.clear();
        return true;
    }
    if (link && !at.linkPath.empty() && cmsGetColorSpace(dst) != cmsGetPCS(at.current)) {
        throw TiffproofError(concat("设备链接 ICC ", at.linkPath, " 输出 ", spaceName(cmsGetPCS(at.current)),
                                    "，其后的设备链接 ICC ", path, " 读取 ", spaceName(cmsGetColorSpace(dst)),
                                    "，无法衔接"));
    }
    const uint32_t inFormat = pixelFormat(inCh, bytes);
    const uint32_t outFormat = pixelFormat(outCh, bytes);
    if (settings.showSpots && i + 1 == draft.dstProfiles.size()) {
        // Inks are overprinted in the last step's connection space, which a
        // device link does not have.
        if (link) throw TiffproofError("--show-spots: 最后一步是设备链接 " + path + "，无法在其连接空间叠印专色");
        if (!paintedExtras.empty()) {
            addOverprintStep(draft, i, at, dst, intent, flags);
            return false;
        }
    }
    say("创建转换 ", i, ": 输入格式=", inFormat, ", 输出格式=", outFormat);
    TransformPtr t;
    if (link) {
        say("尝试创建 DeviceLink 转换...");
        t.reset(cmsCreateTransform(dst, inFormat, nullptr, outFormat, 0, 0));
    } else {
        say("尝试创建多通道转换...");
        t.reset(cmsCreateTransform(at.current, inFormat, dst, outFormat, intent, flags));
    }
    if (!t) {
        throw TiffproofError("创建目标 ICC 转换失败: " + path +
                             " (可能由于输入/输出格式不兼容或 ICC 配置不支持直接转换)");
    }
    draft.transforms.push_back(std::move(t));
    draft.transformOutChannels.push_back(outCh);
    say("目标 ICC 转换 ", i, ": ", inCh, " 通道 -> ", outCh, " 通道 (渲染意图: ", intent, ")",
        link ? " [DeviceLink]" : "");
    recordStep(draft, at.current, dst, intent, settings.blackPointCompensation, false);
    at.current = dst;
    at.channels = outCh;
    at.linkPath = link ? path : std::string();
    return true;
}

// The last step with the painted inks overprinted in its connection space.
void ColorConverter::addOverprintStep(Chain& draft, size_t i, const ChainCursor& at, cmsHPROFILE dst, uint32_t intent,
                                      cmsUInt32Number flags) {
    const uint16_t outCh = profileOutputChannels(dst);
    std::vector<cmsCIELab> labs;
    std::vector<double> opacities;
    for (const SpotInk& ink : spotInks) {
        if (!ink.painted) continue;
        labs.push_back(ink.lab);
        opacities.push_back(ink.opacity / 100.0);
    }
    draft.overprint = std::make_unique<SpotOverprint>(at.current, at.channels, dst, outCh, intent, flags,
                                                      static_cast<uint16_t>(input->bitsPerSample / 8), labs, opacities);
    say("目标 ICC 转换 ", i, ": ", at.channels, " 通道 -> XYZ -> ", outCh, " 通道 (渲染意图: ", intent, ", 叠印 ",
        labs.size(), " 个专色)");
    recordStep(draft, at.current, dst, intent, settings.blackPointCompensation, true);
}

void ColorConverter::chooseEvaluators(Chain& draft) {
    draft.evaluators.clear();
    draft.evaluators.resize(draft.transforms.size());
    // The summary names the evaluator of each step, in the steps' order.
    auto recordEvaluators = [this](const std::vector<std::string>& why) {
        if (why.size() != facts->steps.size()) return;
        for (size_t i = 0; i < why.size(); ++i) {
            facts->steps[i].evaluator = why[i].empty() ? "fast" : "lcms";
            facts->steps[i].evaluatorReason = why[i];
        }
    };
    if (settings.engineOnly) {
        say("颜色计算: Little CMS 引擎 (--engine lcms)");
        recordEvaluators(std::vector<std::string>(facts->steps.size(), "--engine lcms"));
        return;
    }
    // Per step in chain order: empty where the fast evaluator runs it, else
    // why the engine does.
    std::vector<cmsHTRANSFORM> stepTransforms;
    if (draft.firstTransform) stepTransforms.push_back(draft.firstTransform.get());
    for (const TransformPtr& t : draft.transforms) stepTransforms.push_back(t.get());
    std::vector<std::unique_ptr<ChainEvaluator>> made(stepTransforms.size());
    std::vector<std::string> engineWhy(stepTransforms.size());
    // The proofs and the comparisons with the engine take a good part of
    // set-up, one step far more than another: with -j N each step's are
    // spread over the N threads (curve codes, steps, pixels), so no one
    // step's proof stays the serial part.
    const unsigned cores = usableCores();
    const unsigned workers = std::max(1u, settings.threads == 0 ? cores : settings.threads);
    for (size_t i = 0; i < stepTransforms.size(); ++i) {
        cmsHTRANSFORM t = stepTransforms[i];
        made[i] = ChainEvaluator::create(t, T_CHANNELS(cmsGetTransformInputFormat(t)),
                                         T_CHANNELS(cmsGetTransformOutputFormat(t)), input->bitsPerSample / 8,
                                         engineWhy[i], true, workers);
        if (made[i]) engineWhy[i].clear();
    }
    size_t next = 0;
    if (draft.firstTransform) draft.firstEvaluator = std::move(made[next++]);
    for (size_t i = 0; i < draft.transforms.size(); ++i) draft.evaluators[i] = std::move(made[next++]);
    // The overprinting step goes through XYZ in doubles: always the engine.
    if (draft.overprint) engineWhy.emplace_back("叠印专色经 XYZ 浮点计算");
    recordEvaluators(engineWhy);
    const size_t fast = std::count(engineWhy.begin(), engineWhy.end(), std::string());
    if (fast == engineWhy.size()) {
        say("颜色计算: 快速求值器 (已与 Little CMS 逐像素核对)");
    } else if (engineWhy.size() == 1) {
        say("颜色计算: Little CMS 引擎 (快速求值器不适用: ", engineWhy[0], ")");
    } else {
        std::string steps;
        for (size_t i = 0; i < engineWhy.size(); ++i) {
            steps +=
                concat(i ? "，" : "", "第 ", i + 1, " 步 ",
                       engineWhy[i].empty() ? std::string("快速求值器") : "Little CMS 引擎 (" + engineWhy[i] + ")");
        }
        say("颜色计算: ", steps);
    }
}

}  // namespace tiffproof
