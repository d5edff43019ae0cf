// A run's set-up: the products in the order each needs the ones before it.
#include "run_setup.h"

#include "../../common/messages.h"
#include "../source/plate_set.h"

namespace tiffproof {

namespace {

// How the samples are fixed up before the chain. Bilinear converts each
// source pixel, so it needs plain colour; the area driver averages the stored
// (premultiplied) values and divides after.
SampleFixup::Layout fixupLayout(const Input& input, const ExtraChannels& extras, const ProfileSet& profiles,
                                const Settings& settings) {
    // Example: associated alpha as extra channel 0 with 4 source channels gives unpremultiply
    // index 4 under bilinear and -1 under area.
    const bool unpremultiply = extras.associatedAlpha >= 0 && settings.resample != Resample::Area;
    return {input.samplesPerPixel,
            profiles.sourceChannels,
            input.bitsPerSample,
            extras.invertedSamples,
            profiles.invertGray,
            profiles.signedLab,
            unpremultiply ? profiles.sourceChannels + extras.associatedAlpha : -1};
}

K100Rule::Layout k100Layout(const Input& input, const ProfileSet& profiles, int32_t black, const Settings& settings) {
    return {input.samplesPerPixel, profiles.sourceChannels, profiles.outSamplesPerPixel, profiles.finalChannels, black,
            input.bitsPerSample,   settings.k100PureOnly};
}

// Spots print into the preview only when shown: plates that are all spots
// would otherwise give bare paper, as if the job printed nothing.
void warnOnUnshownSpotPlates(const InkLayout& layout, const std::vector<uint16_t>& printing, const Settings& settings) {
    // The warning is given only if every selected plate is a known spot; the first plate that is
    // out of range or not a spot ends the check silently.
    if (settings.showSpots || printing.empty()) return;
    for (uint16_t p : printing) {
        if (p >= layout.inks.size() || !layout.inks[p].spot) return;
    }
    warn("警告: --plates 只选了专色版，专色只在 --show-spots (或 --spot-lab) 时画入预览，预览将只有纸色");
}

}  // namespace

// The facts are filled in as each step goes, so the caller's summary keeps what was found even if
// a later step throws. The plate selection needs the ink layout, which in turn needs the fixup.
// The chain needs the black channel and the spot inks.
std::unique_ptr<RunSetup> setUpRun(const Settings& settings, RunSummary& facts) {
    facts.input.path = settings.inputPath;
    facts.output.path = settings.outputPath;
    facts.resampler = settings.resample == Resample::Area ? "area" : "bilinear";
    auto s = std::make_unique<RunSetup>();
    if (settings.separated()) {
        s->input = readPlateSet(settings, facts.input);
    } else {
        // Plate-set inputs leave tiff null; every later step is given s->tiff.get() either way.
        s->tiff = openInput(settings.inputPath);
        s->input = readInput(s->tiff.get(), settings.previewSize, facts.input);
    }
    s->profiles = loadProfiles(s->tiff.get(), s->input, settings, facts);
    recordProfiles(s->profiles, s->tiff.get(), settings, facts);
    // The saved profile is held here, not yet in place; PreviewPass commits it after the preview
    // has been written in full.
    s->savedDynamic = saveDynamicProfile(s->profiles, settings);
    const int32_t black = findBlackChannel(s->profiles, settings);
    s->extras = describeExtraChannels(s->input, s->profiles.sourceChannels);
    s->fixup = SampleFixup(fixupLayout(s->input, s->extras, s->profiles, settings));
    s->k100 = K100Rule(k100Layout(s->input, s->profiles, black, settings));
    if (settings.plates) {
        const InkLayout layout = inkLayoutOf(*s, settings);
        s->plates.emplace(layout, *settings.plates);
        warnOnUnshownSpotPlates(layout, *settings.plates, settings);
    }
    s->spots = prepareSpots(s->input, s->extras, s->profiles.srcProfile.get(), settings, facts);
    s->chain = buildChain(s->input, s->profiles, black, s->spots.inks, settings, facts);
    return s;
}

InkLayout inkLayoutOf(const RunSetup& setup, const Settings& settings) {
    return inkLayoutOf(settings.inputPath, setup.input, setup.extras, setup.profiles, setup.fixup);
}

// Only the steps the ink layout depends on are run here, into a throwaway summary; the chain,
// spots and dynamic profile are not built.
InkLayout probeInkLayout(const Settings& settings) {
    RunSummary facts;
    TiffPtr tiff = settings.separated() ? TiffPtr() : openInput(settings.inputPath);
    const Input input = settings.separated() ? readPlateSet(settings, facts.input)
                                             : readInput(tiff.get(), settings.previewSize, facts.input);
    const ProfileSet profiles = loadProfiles(tiff.get(), input, settings, facts);
    const ExtraChannels extras = describeExtraChannels(input, profiles.sourceChannels);
    const SampleFixup fixup(fixupLayout(input, extras, profiles, settings));
    return inkLayoutOf(settings.inputPath, input, extras, profiles, fixup);
}

}  // namespace tiffproof
