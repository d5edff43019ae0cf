// The chain's transforms from a profile set: per step the transform, the
// fast evaluator or the engine, and the step as the summary records it.
#include <algorithm>

#include "../../common/engine_log.h"
#include "../../common/error.h"
#include "../../common/messages.h"
#include "../../common/printable.h"
#include "../../common/profile_sides.h"
#include "../../common/signature_text.h"
#include "../../common/worker_threads.h"
#include "chain.h"

namespace tiffproof {

namespace {

// Builds one chain, a step at a time, into chain.
class ChainBuilder {
public:
    ChainBuilder(const Input& in, const ProfileSet& profiles, const std::vector<SpotInk>& inks, const Settings& s,
                 RunSummary& f, Chain& c)
        : input(in), set(profiles), spots(inks), settings(s), facts(f), chain(c) {}

    void build(bool blackPointCompensation);

private:
    // Where the chain stands while it is built: the profile the next step
    // reads and its channels, the step's index (for its intent), and the
    // device link just passed, whose output the next profile may name.
    struct Cursor {
        cmsHPROFILE current = nullptr;
        uint16_t channels = 0;
        size_t step = 0;
        std::string linkPath;
    };
    uint32_t stepIntent(size_t step, bool used = true) const;
    void buildTransforms(bool blackPointCompensation);
    void addFirstStep(cmsUInt32Number flags);
    void addDynamicStep(Cursor& at, cmsUInt32Number flags);
    // False when the step was the last (it overprints the spots).
    bool addDestinationStep(size_t i, Cursor& at, cmsUInt32Number flags);
    void readLinkOutput(size_t i, const std::string& path, Cursor& at);
    void addOverprintStep(size_t i, const Cursor& at, cmsHPROFILE dst, uint32_t intent, cmsUInt32Number flags);
    // Sets up the fast evaluator where it is proven equal; says which runs.
    void chooseEvaluators();
    std::string profileLabel(cmsHPROFILE profile) const;
    void recordStep(cmsHPROFILE from, cmsHPROFILE to, uint32_t intent, bool bpc, bool spotOverprint);

    const Input& input;
    const ProfileSet& set;
    const std::vector<SpotInk>& spots;
    const Settings& settings;
    RunSummary& facts;
    Chain& chain;
};

std::string ChainBuilder::profileLabel(cmsHPROFILE profile) const {
    auto label = [](const char* role, const std::string& path) {
        return path.empty() ? std::string(role) : std::string(role) + " " + path;
    };
    for (const RunSummary::Profile& p : facts.profiles) {
        if (p.path.empty() && p.role == "source" && profile == set.srcProfile.get()) return "source (" + p.origin + ")";
    }
    if (profile == set.srcProfile.get()) {
        return label("source", settings.srcIccPath.empty() ? set.defaultSourceFile : settings.srcIccPath);
    }
    if (profile == set.midProfile.get()) return label("intermediate", settings.midIccPath);
    if (profile == set.secondSrcProfile.get()) return label("second source", settings.secondSrcIccPath);
    if (profile == set.dynamicProfile.get()) return label("dynamic", settings.sampleDataPath);
    for (size_t i = 0; i < set.dstProfiles.size(); ++i) {
        if (profile == set.dstProfiles[i].get()) {
            return i < settings.dstIccPaths.size() ? label("destination", settings.dstIccPaths[i])
                                                   : std::string("destination (built-in sRGB)");
        }
    }
    return "?";
}

void ChainBuilder::recordStep(cmsHPROFILE from, cmsHPROFILE to, uint32_t intent, bool bpc, bool spotOverprint) {
    RunSummary::Step step;
    step.deviceLink = isDeviceLink(to);
    step.from = step.deviceLink ? profileLabel(to) : profileLabel(from);
    step.to = profileLabel(to);
    step.intent = step.deviceLink ? 0 : intent;
    step.blackPointCompensation = !step.deviceLink && bpc;
    step.spotOverprint = spotOverprint;
    facts.steps.push_back(step);
}

void ChainBuilder::build(bool blackPointCompensation) {
    takeEngineError();  // only what this step's engine calls say
    try {
        buildTransforms(blackPointCompensation);
        chooseEvaluators();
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
uint32_t ChainBuilder::stepIntent(size_t step, bool used) const {
    const uint32_t intent = step < settings.intents.size() ? settings.intents[step] : 1u;
    if (!used) return intent;
    std::vector<cmsUInt32Number> supported(64);
    supported.resize(cmsGetSupportedIntents(static_cast<cmsUInt32Number>(supported.size()), supported.data(), nullptr));
    if (std::find(supported.begin(), supported.end(), intent) == supported.end()) {
        warn("不支持的渲染意图: ", static_cast<int32_t>(intent));
    }
    return intent;
}

void ChainBuilder::buildTransforms(bool blackPointCompensation) {
    say("开始创建转换...");
    const cmsUInt32Number flags = blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    if (set.midProfile) addFirstStep(flags);
    Cursor at;
    at.current = set.srcProfile.get();
    if (set.midProfile) at.current = set.secondSrcProfile ? set.secondSrcProfile.get() : set.midProfile.get();
    at.channels = profileChannels(at.current);
    at.step = set.midProfile ? 1 : 0;
    if (set.dynamicProfile && !set.midProfile) addDynamicStep(at, flags);
    for (size_t i = 0; i < set.dstProfiles.size(); ++i, ++at.step) {
        if (!addDestinationStep(i, at, flags)) break;
    }
    say("转换创建完成");
}

void ChainBuilder::addFirstStep(cmsUInt32Number flags) {
    const uint32_t bytes = input.bitsPerSample / 8;
    const uint32_t intent = stepIntent(0);
    const uint32_t inFormat = pixelFormat(set.sourceChannels, bytes);
    const uint32_t outFormat = pixelFormat(set.midChannels, bytes);
    say("第一步转换格式 - 输入: ", inFormat, ", 输出: ", outFormat);
    if (set.dynamicProfile) {
        cmsHPROFILE sequence[2] = {set.srcProfile.get(), set.dynamicProfile.get()};
        chain.firstTransform.reset(cmsCreateMultiprofileTransform(sequence, 2, inFormat, outFormat, intent, flags));
    } else {
        chain.firstTransform.reset(
            cmsCreateTransform(set.srcProfile.get(), inFormat, set.midProfile.get(), outFormat, intent, flags));
    }
    if (!chain.firstTransform) throw TiffproofError("创建第一步转换失败");
    say("第一步转换: ", set.sourceChannels, " 通道 -> ", set.midChannels, " 通道 (渲染意图: ", intent, ")");
    recordStep(set.srcProfile.get(), set.dynamicProfile ? set.dynamicProfile.get() : set.midProfile.get(), intent,
               settings.blackPointCompensation, false);
}

void ChainBuilder::addDynamicStep(Cursor& at, cmsUInt32Number flags) {
    const uint32_t bytes = input.bitsPerSample / 8;
    const uint32_t intent = stepIntent(at.step);
    const uint16_t dynChannels = profileChannels(set.dynamicProfile.get());
    const uint32_t inFormat = pixelFormat(at.channels, bytes);
    const uint32_t outFormat = pixelFormat(dynChannels, bytes);
    say("动态 ICC 转换格式 - 输入: ", inFormat, ", 输出: ", outFormat);
    TransformPtr t(cmsCreateTransform(at.current, inFormat, set.dynamicProfile.get(), outFormat, intent, flags));
    if (!t) throw TiffproofError("创建动态 ICC 转换失败");
    chain.transforms.push_back(std::move(t));
    chain.transformOutChannels.push_back(dynChannels);
    say("动态 ICC 转换: ", at.channels, " 通道 -> ", dynChannels, " 通道 (渲染意图: ", intent, ")");
    recordStep(at.current, set.dynamicProfile.get(), intent, settings.blackPointCompensation, false);
    at.current = set.dynamicProfile.get();
    at.channels = dynChannels;
    ++at.step;
}

// A link leaves device values with no profile of their own. A profile named
// right after it says what they are: it reads the link's output (no
// conversion), and the chain goes on from it. Read through the link's tables
// instead, they would come out as PCS numbers in a device file.
void ChainBuilder::readLinkOutput(size_t i, const std::string& path, Cursor& at) {
    cmsHPROFILE dst = set.dstProfiles[i].get();
    if (cmsGetColorSpace(dst) != cmsGetPCS(at.current)) {
        throw TiffproofError(concat("设备链接 ICC ", at.linkPath, " 输出 ", spaceName(cmsGetPCS(at.current)),
                                    "，其后的 ICC ", path, " 的颜色空间为 ", spaceName(cmsGetColorSpace(dst)),
                                    "，无法衔接"));
    }
    if (settings.showSpots && i + 1 == set.dstProfiles.size()) {
        throw TiffproofError("--show-spots: 最后一步是设备链接 " + at.linkPath + "，无法在其连接空间叠印专色");
    }
    say("目标 ICC ", i, ": ", path, " 解读设备链接的输出");
    at.current = dst;
    at.channels = profileChannels(dst);
    at.linkPath.clear();
}

bool ChainBuilder::addDestinationStep(size_t i, Cursor& at, cmsUInt32Number flags) {
    const uint32_t bytes = input.bitsPerSample / 8;
    cmsHPROFILE dst = set.dstProfiles[i].get();
    const bool link = isDeviceLink(dst);
    const std::string path = i < settings.dstIccPaths.size() ? settings.dstIccPaths[i] : std::string("内置 sRGB");
    const uint16_t inCh = at.channels;
    const uint16_t outCh = profileOutputChannels(dst);
    const uint32_t intent = stepIntent(at.step, !link);
    if (link && inCh != profileChannels(dst)) {
        throw TiffproofError(
            concat("设备链接 ICC ", path, " 前后通道数必须一致: ", inCh, " != ", profileChannels(dst)));
    }
    if (!at.linkPath.empty() && !link) {
        readLinkOutput(i, path, at);
        return true;
    }
    if (link && !at.linkPath.empty() && cmsGetColorSpace(dst) != cmsGetPCS(at.current)) {
        throw TiffproofError(concat("设备链接 ICC ", at.linkPath, " 输出 ", spaceName(cmsGetPCS(at.current)),
                                    "，其后的设备链接 ICC ", path, " 读取 ", spaceName(cmsGetColorSpace(dst)),
                                    "，无法衔接"));
    }
    const uint32_t inFormat = pixelFormat(inCh, bytes);
    const uint32_t outFormat = pixelFormat(outCh, bytes);
    if (settings.showSpots && i + 1 == set.dstProfiles.size()) {
        // Inks are overprinted in the last step's connection space, which a
        // device link does not have.
        if (link) throw TiffproofError("--show-spots: 最后一步是设备链接 " + path + "，无法在其连接空间叠印专色");
        if (std::any_of(spots.begin(), spots.end(), [](const SpotInk& s) { return s.painted; })) {
            addOverprintStep(i, at, dst, intent, flags);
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
    chain.transforms.push_back(std::move(t));
    chain.transformOutChannels.push_back(outCh);
    say("目标 ICC 转换 ", i, ": ", inCh, " 通道 -> ", outCh, " 通道 (渲染意图: ", intent, ")",
        link ? " [DeviceLink]" : "");
    recordStep(at.current, dst, intent, settings.blackPointCompensation, false);
    at.current = dst;
    at.channels = outCh;
    at.linkPath = link ? path : std::string();
    return true;
}

// The last step with the painted inks overprinted in its connection space.
void ChainBuilder::addOverprintStep(size_t i, const Cursor& at, cmsHPROFILE dst, uint32_t intent,
                                    cmsUInt32Number flags) {
    const uint16_t outCh = profileOutputChannels(dst);
    std::vector<cmsCIELab> labs;
    std::vector<double> opacities;
    for (const SpotInk& ink : spots) {
        if (!ink.painted) continue;
        labs.push_back(ink.lab);
        opacities.push_back(ink.opacity / 100.0);
    }
    chain.overprint = std::make_unique<SpotOverprint>(at.current, at.channels, dst, outCh, intent, flags,
                                                      static_cast<uint16_t>(input.bitsPerSample / 8), labs, opacities);
    say("目标 ICC 转换 ", i, ": ", at.channels, " 通道 -> XYZ -> ", outCh, " 通道 (渲染意图: ", intent, ", 叠印 ",
        labs.size(), " 个专色)");
    recordStep(at.current, dst, intent, settings.blackPointCompensation, true);
}

void ChainBuilder::chooseEvaluators() {
    chain.evaluators.clear();
    chain.evaluators.resize(chain.transforms.size());
    // The summary names the evaluator of each step, in the steps' order.
    auto recordEvaluators = [this](const std::vector<std::string>& why) {
        if (why.size() != facts.steps.size()) return;
        for (size_t i = 0; i < why.size(); ++i) {
            facts.steps[i].evaluator = why[i].empty() ? "fast" : "lcms";
            facts.steps[i].evaluatorReason = why[i];
        }
    };
    if (settings.engineOnly) {
        say("颜色计算: Little CMS 引擎 (--engine lcms)");
        recordEvaluators(std::vector<std::string>(facts.steps.size(), "--engine lcms"));
        return;
    }
    // Per step in chain order: empty where the fast evaluator runs it, else
    // why the engine does.
    std::vector<cmsHTRANSFORM> stepTransforms;
    if (chain.firstTransform) stepTransforms.push_back(chain.firstTransform.get());
    for (const TransformPtr& t : chain.transforms) stepTransforms.push_back(t.get());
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
                                         T_CHANNELS(cmsGetTransformOutputFormat(t)), input.bitsPerSample / 8,
                                         engineWhy[i], true, workers);
        if (made[i]) engineWhy[i].clear();
    }
    size_t next = 0;
    if (chain.firstTransform) chain.firstEvaluator = std::move(made[next++]);
    for (size_t i = 0; i < chain.transforms.size(); ++i) chain.evaluators[i] = std::move(made[next++]);
    // The overprinting step goes through XYZ in doubles: always the engine.
    if (chain.overprint) engineWhy.emplace_back("叠印专色经 XYZ 浮点计算");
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

}  // namespace

Chain buildChain(const Input& input, const ProfileSet& profiles, int32_t blackChannel,
                 const std::vector<SpotInk>& spots, const Settings& settings, RunSummary& facts) {
    Chain chain;
    chain.sourceChannels = profiles.sourceChannels;
    chain.midChannels = profiles.midChannels;
    chain.finalChannels = profiles.finalChannels;
    chain.bytes = static_cast<uint16_t>(input.bitsPerSample / 8);
    chain.blackChannelIndex = blackChannel;
    ChainBuilder(input, profiles, spots, settings, facts, chain).build(settings.blackPointCompensation);
    return chain;
}

}  // namespace tiffproof
