#include "conversion.h"

#include <lcms2.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <new>

#include "../common/atomic_file.h"
#include "../common/engine_log.h"
#include "../common/error.h"
#include "../common/messages.h"
#include "../common/output_target.h"
#include "../common/tiff_messages.h"
#include "../common/worker_threads.h"
#include "../convert/run/conversion.h"
#include "../convert/source/default_sources.h"
#include "../proof/proof_builder.h"
#include "../proof/proof_html.h"

namespace tiffproof {

std::vector<std::string> runInputs(const Settings& s) {
    std::vector<std::string> inputs = {s.inputPath,      s.srcIccPath,      s.midIccPath,     s.secondSrcIccPath,
                                       s.sampleDataPath, s.defaultCmykPath, s.defaultRgbPath, s.defaultGrayPath};
    inputs.insert(inputs.end(), s.dstIccPaths.begin(), s.dstIccPaths.end());
    inputs.insert(inputs.end(), s.platePaths.begin(), s.platePaths.end());
    return inputs;
}

std::string lcmsVersionText() {
    const int lcms = cmsGetEncodedCMMversion();  // e.g. 2140 for 2.14
    return std::to_string(lcms / 1000) + "." + std::to_string((lcms / 10) % 100);
}

std::string libtiffVersionText() {
    std::string tiff = TIFFGetVersion();
    tiff = tiff.substr(0, tiff.find('\n'));
    const size_t at = tiff.find("Version ");
    if (at != std::string::npos) tiff = tiff.substr(at + 8);
    return tiff;
}

std::string utcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void describeRun(RunSummary& summary, const std::vector<std::string>& commandLine) {
    summary.run.tool = "tiffproof";
    summary.run.version = TIFFPROOF_VERSION;
    summary.run.lcmsVersion = lcmsVersionText();
    summary.run.libtiffVersion = libtiffVersionText();
    summary.run.commandLine = commandLine;
    summary.run.startTime = utcTimestamp();
}

void describeSettings(RunSummary& summary, const Settings& s) {
    RunSummary::InForce& f = summary.settings;
    f.known = true;
    f.intents = s.intents;
    f.blackPointCompensation = s.blackPointCompensation;
    f.preserveK100 = s.preserveK100;
    f.k100Rule = s.k100PureOnly ? "pure" : "any";
    f.resampler = s.resample == Resample::Area ? "area" : "bilinear";
    f.previewSize = s.previewSize;
    // 0 asks for one per core: the count that runs is what a reader wants.
    f.threads = s.threads != 0 ? s.threads : usableCores();
    f.engine = s.engineOnly ? "lcms" : "fast";
    f.strict = s.strict;
    f.defaultCmyk = s.defaultCmykPath;
    f.defaultRgb = s.defaultRgbPath;
    f.defaultGray = s.defaultGrayPath;
}

// Refuses, before anything is written, outputs that would replace one of the
// run's own inputs or a node that is not a regular file.
static void checkOutputTargets(const Settings& s) {
    const std::vector<std::string> inputs = runInputs(s);
    for (const std::string* output : {&s.outputPath, &s.saveDynamicPath, &s.proofPath}) {
        if (output->empty()) continue;
        refuseSameFile(*output, inputs);
        resolveOutputTarget(*output);
    }
    // The profile would be saved, then replaced by the preview.
    if (sameOutputTarget(s.saveDynamicPath, s.outputPath)) {
        throw TiffproofError("动态 ICC 保存路径与输出文件相同: " + s.saveDynamicPath);
    }
    if (sameOutputTarget(s.proofPath, s.outputPath) || sameOutputTarget(s.proofPath, s.saveDynamicPath)) {
        throw TiffproofError("校样页路径与另一个输出文件相同: " + s.proofPath);
    }
}

// libtiff's messages in the words of its default handlers, but through
// warn(), so that the run's summary lists them like every other warning,
// whether the set-up's own handle or a worker's met them.
static void tiffMessage(const char* module, const char* fmt, va_list ap, const char* kind) {
    if (MutedTiffMessages::active()) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    warn(module ? std::string(module) + ": " : std::string(), kind, text, ".");
}
static void tiffError(const char* module, const char* fmt, va_list ap) { tiffMessage(module, fmt, ap, ""); }
static void tiffWarning(const char* module, const char* fmt, va_list ap) { tiffMessage(module, fmt, ap, "Warning, "); }

// The versions on one line, for the proof page's legend.
static std::string versionLine() {
    return std::string("tiffproof ") + TIFFPROOF_VERSION + ", Little CMS " + lcmsVersionText() + ", libtiff " +
           libtiffVersionText();
}

// Passes every line on and keeps the warnings for the run's summary.
class KeepWarnings : public MessageSink {
public:
    KeepWarnings(MessageSink& next, std::vector<std::string>* lines) : next_(next), lines_(lines) {}
    void info(const std::string& line) override { next_.info(line); }
    void warning(const std::string& line) override {
        next_.warning(line);
        if (lines_) lines_->push_back(line);
    }

private:
    MessageSink& next_;
    std::vector<std::string>* lines_;
};

// One conversion; its facts go into summary, warnings included while it runs.
int runConversion(const Settings& s, RunSummary& summary) {
    TIFFSetErrorHandler(tiffError);
    TIFFSetWarningHandler(tiffWarning);
    installEngineLog();
    MessageSink& out = currentSink();
    std::string failure;
    {
        // Kept for --json and for the proof page's legend.
        KeepWarnings keep(out, &summary.warnings);
        MessageScope scope(keep);
        try {
            // A default profile of the wrong kind is refused before anything
            // runs, whether or not this input would need it.
            for (DefaultKind kind : {DefaultKind::Cmyk, DefaultKind::Rgb, DefaultKind::Gray}) {
                const std::string& path = defaultSourcePath(s, kind);
                if (path.empty()) continue;
                try {
                    openDefaultSource(s, kind);
                } catch (const TiffproofError&) {
                    summary.failedProfile = {std::string(defaultSourceOption(kind)).substr(2), path};
                    throw;
                }
            }
            checkOutputTargets(s);
            // The run is over (its unfinished files removed) before a
            // failure is reported.
            if (!s.outputPath.empty()) convertPreview(s, summary);
            if (!s.proofPath.empty()) {
                // Without -o the page's composite is the run, and its facts the summary's.
                const ProofPage page =
                    buildProofPage(s, s.outputPath.empty() ? &summary : nullptr, summary.warnings, versionLine());
                writeFileAtomically(s.proofPath, renderProofHtml(page), "无法写入校样页");
                say("校样页已写入: ", s.proofPath);
            }
        } catch (const TiffproofError& e) {
            failure = e.what();
        } catch (const std::bad_alloc&) {
            failure = "内存不足";
        }
    }
    if (!failure.empty()) {
        out.warning("错误: " + failure);
        summary.error = failure;
        return 1;
    }
    out.info("转换成功完成！");
    return 0;
}

}  // namespace tiffproof
