#include "proof_builder.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <unordered_set>

#include "../common/error.h"
#include "../common/handles.h"
#include "../common/messages.h"
#include "../common/worker_threads.h"
#include "../convert/proofpass/ink_scan.h"
#include "../convert/run/preview_pass.h"
#include "../convert/run/run_setup.h"
#include "../convert/stages/warning_setup.h"
#include "../output/memory_preview.h"
#include "../output/png_memory.h"
#include "../output/png_streams.h"
#include "display_table.h"

namespace tiffproof {

namespace {

// While it lives, progress goes nowhere and warnings only into kept: the
// page's many runs repeat what the run has said already.
class Quiet : public MessageSink {
public:
    explicit Quiet(std::vector<std::string>& kept) : kept_(kept), scope_(*this) {}
    void info(const std::string&) override {}
    void warning(const std::string& line) override { kept_.push_back(line); }

private:
    std::vector<std::string>& kept_;
    MessageScope scope_;
};

// Keeps every line it is given, to be passed on later: a set-up whose run
// an asked-for view then refuses says nothing, as the run it stands for
// would not have started.
class Recorder : public MessageSink {
public:
    void info(const std::string& line) override { lines_.emplace_back(false, line); }
    void warning(const std::string& line) override { lines_.emplace_back(true, line); }
    void replay(MessageSink& to) const {
        for (const auto& [isWarning, line] : lines_) isWarning ? to.warning(line) : to.info(line);
    }

private:
    std::vector<std::pair<bool, std::string>> lines_;
};

// One picture of a set-up input: the preview the settings describe, kept in memory.
Raster picture(std::shared_ptr<RunSetup> setup, Settings s) {
    Raster raster;
    s.previewTo = [&raster](const PreviewFormat& format) { return std::make_unique<MemoryPreview>(format, raster); };
    PreviewPass pass(std::move(setup), s);
    pass.convert();
    return raster;
}

std::string hexColour(const uint8_t rgb[3]) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

// A Lab colour (D50) as sRGB for a swatch.
std::string swatchOf(const double lab[3]) {
    ProfilePtr from(cmsCreateLab4Profile(nullptr));
    ProfilePtr to(cmsCreate_sRGBProfile());
    TransformPtr t(cmsCreateTransform(from.get(), TYPE_Lab_DBL, to.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
    if (!t) return std::string();
    cmsCIELab in{lab[0], lab[1], lab[2]};
    uint8_t rgb[3];
    cmsDoTransform(t.get(), &in, rgb, 1);
    return hexColour(rgb);
}

std::string percentText(double v) {
    std::ostringstream s;
    s.precision(4);
    s << v;
    return s.str();
}

const char* photometricName(uint16_t p) {
    switch (p) {
        case 0:
            return "MinIsWhite (灰度)";
        case 1:
            return "MinIsBlack (灰度)";
        case 2:
            return "RGB";
        case 5:
            return "Separated (油墨)";
        case 6:
            return "YCbCr";
        case 8:
            return "CIELab";
        case 9:
            return "ICCLab";
        default:
            return "其他";
    }
}

const char* intentName(uint32_t intent) {
    switch (intent) {
        case 0:
            return "感知";
        case 1:
            return "相对比色";
        case 2:
            return "饱和度";
        case 3:
            return "绝对比色";
        default:
            return "其他";
    }
}

// A set of what is there already: a file of many spots warns once a spot
// and pass, and a search of the list for each would take their square.
void addUnique(std::vector<std::string>& to, const std::vector<std::string>& from) {
    std::unordered_set<std::string> seen(to.begin(), to.end());
    for (const std::string& w : from) {
        if (seen.insert(w).second) to.push_back(w);
    }
}

std::string localDate() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

// The settings every picture starts from: no files of their own, every
// plate, area averages, no overlays.
Settings pageSettings(const Settings& user, bool outputMade) {
    Settings base = user;
    base.outputPath.clear();
    base.jsonPath.clear();
    base.proofPath.clear();
    base.plates.reset();
    // The page shows the printed tone of screens and hairlines whatever
    // --resample says for -o; its overlays are its own.
    base.resample = Resample::Area;
    base.gamutWarning = false;
    base.inkLimitWarning = 0;
    if (outputMade) base.saveDynamicPath.clear();
    return base;
}

// Views asked for by their own option fail as they do for -o (which, when
// it ran, has already tried them): their set-up throws.
void checkAskedViews(const RunSetup& setup, const Settings& base, const Settings& user,
                     std::vector<std::string>& quietWarnings) {
    Settings check = base;
    check.gamutWarning = user.gamutWarning;
    check.inkLimitWarning = user.inkLimitWarning;
    Quiet quiet(quietWarnings);
    RunSummary unused;
    prepareWarnings(setup.input, setup.extras, setup.profiles, check, unused);
}

InkLayout probeInks(const Settings& base, std::vector<std::string>& quietWarnings) {
    Settings probeSettings = base;
    probeSettings.saveDynamicPath.clear();
    probeSettings.showSpots = false;
    Quiet quiet(quietWarnings);
    return probeInkLayout(probeSettings);
}

// The input set up once for every picture of the page (one chain): said as
// the run when the page is the run, once the views asked for are known to
// be possible; else quietly.
std::shared_ptr<RunSetup> setUpPage(const Settings& base, const Settings& user, bool outputMade, RunSummary& facts,
                                    std::vector<std::string>& quietWarnings) {
    const bool asked = !outputMade && (user.gamutWarning || user.inkLimitWarning > 0);
    Recorder recorder;
    std::optional<Quiet> quiet;
    std::optional<MessageScope> recording;
    if (outputMade) {
        quiet.emplace(quietWarnings);
    } else {
        recording.emplace(recorder);
    }
    auto passOn = [&] {
        if (!recording) return;
        recording.reset();
        recorder.replay(currentSink());
    };
    std::shared_ptr<RunSetup> setup;
    try {
        setup = setUpRun(base, facts);
    } catch (...) {
        if (!asked) passOn();
        throw;
    }
    if (asked) checkAskedViews(*setup, base, user, quietWarnings);
    passOn();
    return setup;
}

// Inks up to which each has pictures of its own: alone, and all but it.
// Every picture goes through the chain with every ink, so these pictures
// together cost the square of the inks; beyond, the page computes them.
constexpr size_t kInksWithOwnPictures = 16;

// The pictures by plates after the composite: name and printing inks.
std::vector<std::pair<std::string, std::vector<uint16_t>>> plateSets(const InkLayout& layout, bool anySpot) {
    std::vector<std::pair<std::string, std::vector<uint16_t>>> sets;
    const size_t n = layout.inks.size();
    std::vector<uint16_t> process;
    for (uint16_t i = 0; i < n; ++i) {
        if (!layout.inks[i].spot) process.push_back(i);
    }
    if (anySpot) sets.emplace_back("process", process);
    sets.emplace_back("none", std::vector<uint16_t>());
    if (n > kInksWithOwnPictures) return sets;
    for (uint16_t i = 0; i < n; ++i) {
        sets.emplace_back(concat("only:", i), std::vector<uint16_t>{i});
        if (n < 2) continue;
        std::vector<uint16_t> others;
        for (uint16_t j = 0; j < n; ++j) {
            if (j != i) others.push_back(j);
        }
        sets.emplace_back(concat("without:", i), others);
    }
    return sets;
}

// The composite and every plate set from one read of the input, into
// page.pictures, and the ink maps from the same rows; returns the
// composite. When outputMade, the run has spoken already and the pass is
// quiet; else it is the run.
Raster addPlatePictures(const std::shared_ptr<RunSetup>& setup, const Settings& base, const InkLayout& layout,
                        bool anySpot, bool outputMade, RunSummary& facts, ProofPage& page, InkMaps& maps,
                        std::vector<std::string>& quietWarnings) {
    std::vector<std::pair<std::string, std::vector<uint16_t>>> sets;
    if (layout.inkSource && !layout.inks.empty()) {
        sets = plateSets(layout, anySpot);
    } else {
        page.unavailable.push_back("分色开关、分色和总墨量: 源 ICC 的颜色空间不是油墨 (需要 CMYK 或多色油墨)");
    }
    Raster composite;
    // The sets' pictures are encoded while the pass makes them: only the
    // composite is kept whole, for the gamut mask.
    PngStreams streams(base.threads == 0 ? usableCores() : base.threads);
    {
        std::optional<Quiet> quiet;
        if (outputMade) quiet.emplace(quietWarnings);
        Settings s = base;
        s.previewTo = [&composite](const PreviewFormat& f) { return std::make_unique<MemoryPreview>(f, composite); };
        PreviewPass converter(setup, s, &facts);
        if (!sets.empty()) {
            // Sampled from the composite's own chain, built once for both.
            page.table = sampleDisplayTable(setup->chain);
            if (layout.inks.size() > kInksWithOwnPictures) {
                page.unavailable.push_back(concat("单个油墨和去掉一个油墨的精确图片: 输入有 ", layout.inks.size(),
                                                  " 个油墨，多于 ", kInksWithOwnPictures,
                                                  " 个时不逐一计算 (每张图片都经过全部油墨，耗时随油墨数的平方增长)；",
                                                  page.table.inputs > 0 ? "这些组合由页面近似计算" : "这些组合不显示"));
            }
            std::vector<std::vector<uint16_t>> printing;
            std::vector<std::unique_ptr<PreviewWriter>> writers;
            for (const auto& set : sets) {
                printing.push_back(set.second);
                writers.push_back(std::make_unique<MemoryPreview>(converter.plateSetFormat(), streams));
            }
            converter.addPlateSets(printing, std::move(writers));
        }
        std::optional<InkScan> scan;
        if (!sets.empty()) {
            scan.emplace(layout);
            converter.addInkScan(*scan);
        }
        converter.convert();
        if (scan) maps = scan->take();
    }
    page.width = composite.width;
    page.height = composite.height;
    page.pictures.emplace_back("all", encodePng(composite));
    std::vector<std::string> encoded = streams.finish();
    for (size_t i = 0; i < sets.size(); ++i) page.pictures.emplace_back(sets[i].first, std::move(encoded[i]));
    return composite;
}

// The composite with out-of-gamut pixels in the warning colour, and where
// they are; missing, with the reason, when no press profile allows it.
void addGamut(const std::shared_ptr<RunSetup>& setup, const Settings& base, const Settings& user,
              const Raster& composite, ProofPage& page, std::vector<std::string>& quietWarnings) {
    Quiet quiet(quietWarnings);
    Settings g = base;
    g.gamutWarning = true;
    try {
        const Raster flagged = picture(setup, g);
        Raster mask(flagged.width, flagged.height, 1);
        for (size_t p = 0; p < mask.pixels.size(); ++p) {
            const uint8_t* a = &flagged.pixels[p * flagged.channels];
            const uint8_t* b = &composite.pixels[p * composite.channels];
            mask.pixels[p] = std::equal(a, a + flagged.channels, b) ? 0 : 255;
        }
        page.pictures.emplace_back("gamut", encodePng(flagged));
        page.gamutMask = encodePng(mask);
    } catch (const TiffproofError& e) {
        if (user.gamutWarning) throw;
        page.unavailable.push_back(std::string("色域: ") + e.what());
    }
}

// The spots, each as the composite run resolved its extra channel: its
// colour and where that came from.
void addSpotColours(const InkLayout& layout, const RunSummary& facts, ProofPage& page) {
    for (size_t i = 0; i < layout.inks.size() && i < page.inks.size(); ++i) {
        if (!layout.inks[i].spot) continue;
        ProofPage::Ink& ink = page.inks[i];
        const auto resolved = std::find_if(facts.spots.begin(), facts.spots.end(), [&](const RunSummary::Spot& s) {
            return static_cast<int32_t>(s.channel) == layout.inks[i].extra;
        });
        if (resolved == facts.spots.end()) continue;
        if (resolved->lab) {
            const double lab[3] = {(*resolved->lab)[0], (*resolved->lab)[1], (*resolved->lab)[2]};
            ink.swatch = swatchOf(lab);
            ink.origin = concat("Lab ", percentText(lab[0]), ", ", percentText(lab[1]), ", ", percentText(lab[2]),
                                " (来自 ", resolved->source, ")");
        } else {
            ink.shown = false;
            ink.origin = "没有颜色信息，不显示";
        }
    }
}

// Per ink its coverage as film, and the largest total ink per pixel.
void addInks(const InkLayout& layout, const InkMaps& maps, const RunSummary& facts, ProofPage& page) {
    if (!layout.inkSource || layout.inks.empty()) return;
    page.fullScale = maps.fullScale;
    Raster total(layout.outWidth, layout.outHeight, 3);
    for (size_t p = 0; p < maps.largestTotal.size(); ++p) {
        const uint32_t v = maps.largestTotal[p];
        total.pixels[p * 3] = static_cast<uint8_t>(v >> 16);
        total.pixels[p * 3 + 1] = static_cast<uint8_t>(v >> 8);
        total.pixels[p * 3 + 2] = static_cast<uint8_t>(v);
    }
    page.totalMap = encodePng(total);
    for (size_t i = 0; i < layout.inks.size(); ++i) {
        Raster film = maps.coverage[i];
        for (uint8_t& v : film.pixels) v = static_cast<uint8_t>(255 - v);
        ProofPage::Ink ink;
        ink.name = layout.inks[i].name;
        ink.spot = layout.inks[i].spot;
        ink.coverage = encodePng(film);
        if (layout.inks[i].hasLab) {
            ink.swatch = swatchOf(layout.inks[i].lab);
            ink.origin = "源 ICC 中该油墨的实地";
        }
        page.inks.push_back(std::move(ink));
    }
    addSpotColours(layout, facts, page);
}

// The legend: what was read, how, with which tools and profiles.
void addLegend(const Settings& user, const RunSummary& facts, const std::string& version, ProofPage& page) {
    const RunSummary::Input& in = facts.input;
    std::string input = user.inputPath;
    // A separated job: its plates, as the run read them.
    for (const RunSummary::Input::Plate& p : in.plates) input += (input.empty() ? "" : "，") + p.ink + ": " + p.path;
    page.facts.emplace_back("输入", input);
    page.facts.emplace_back("尺寸", concat(in.width, " × ", in.height, " 像素，", in.bitsPerSample, " 位；预览 ",
                                           page.width, " × ", page.height));
    page.facts.emplace_back("颜色模型", concat(photometricName(in.photometric), "，", in.samplesPerPixel, " 个样本"));
    page.facts.emplace_back("黑点补偿", user.blackPointCompensation ? "开" : "关");
    page.facts.emplace_back("K100 保留", !user.preserveK100 ? "关" : user.k100PureOnly ? "pure (只有纯 K100)" : "any");
    page.facts.emplace_back("取样", "area (校样页总按面积平均；-o 的 --resample 为 " +
                                        std::string(user.resample == Resample::Area ? "area" : "bilinear") + ")");
    page.facts.emplace_back("工具与引擎", version);
    page.facts.emplace_back("颜色计算", user.engineOnly
                                            ? "Little CMS 引擎 (--engine lcms)"
                                            : "fast (快速求值器只用于已证明与 Little CMS 逐字节相同的步骤)");
    page.facts.emplace_back("日期", localDate());
    for (const RunSummary::Profile& p : facts.profiles) {
        page.profiles.push_back(concat(p.role, ": ", p.path.empty() ? p.origin : p.path, " — ",
                                       p.description.empty() ? std::string("(无描述)") : p.description, " (",
                                       p.colorSpace, ", ", p.deviceClass, ")"));
    }
    for (const RunSummary::Step& s : facts.steps) {
        page.steps.push_back(concat(s.from, " → ", s.to, "：",
                                    s.deviceLink ? std::string("设备链接") : std::string(intentName(s.intent)),
                                    s.blackPointCompensation ? "，黑点补偿" : "", s.spotOverprint ? "，叠印专色" : ""));
    }
}

// The banner of a page some of whose source rows could not be read: how
// many, and which, as ranges ("第 15–59 行"; the first few ranges when
// there are many).
std::string lostRowsBanner(std::vector<uint32_t> rows) {
    if (rows.empty()) return "";
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    constexpr size_t kRangesShown = 8;
    std::string ranges;
    size_t shown = 0;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        if (shown++ == kRangesShown) {
            ranges += "，…";
            break;
        }
        ranges += (ranges.empty() ? "" : "，") + std::to_string(rows[i]);
        if (j > i) ranges += "–" + std::to_string(rows[j]);
        i = j + 1;
    }
    return concat("校样不完整: 输入有 ", rows.size(), " 行读取失败 (第 ", ranges, " 行)，这些行按全零显示");
}

}  // namespace

ProofPage buildProofPage(const Settings& user, RunSummary* run, const std::vector<std::string>& warnings,
                         const std::string& version) {
    const bool outputMade = run == nullptr;
    Settings base = pageSettings(user, outputMade);
    std::vector<std::string> quietWarnings;
    const InkLayout layout = probeInks(base, quietWarnings);
    const bool anySpot = std::any_of(layout.inks.begin(), layout.inks.end(), [](const auto& i) { return i.spot; });
    base.showSpots = user.showSpots || anySpot;

    ProofPage page;
    RunSummary own;
    RunSummary& facts = run ? *run : own;
    InkMaps maps;
    const std::shared_ptr<RunSetup> setup = setUpPage(base, user, outputMade, facts, quietWarnings);
    const Raster composite =
        addPlatePictures(setup, base, layout, anySpot, outputMade, facts, page, maps, quietWarnings);
    page.incomplete = lostRowsBanner(facts.failedReadRows);
    base.saveDynamicPath.clear();
    addGamut(setup, base, user, composite, page, quietWarnings);
    addInks(layout, maps, facts, page);
    page.threshold = user.inkLimitWarning > 0 ? user.inkLimitWarning : 300.0;
    page.marksOn = user.inkLimitWarning > 0;
    page.warningColour = hexColour(user.warningColor.data());
    addLegend(user, facts, version, page);
    page.warnings = warnings;
    addUnique(page.warnings, quietWarnings);
    return page;
}

}  // namespace tiffproof
