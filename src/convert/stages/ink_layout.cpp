// The input's inks described for the plate selection, the ink scan and
// the proof page.
#include "ink_layout.h"
#include "../../common/messages.h"
#include "../../common/profile_sides.h"
#include "../../common/profile_text.h"
#include "../../profiles/profile_report.h"

namespace tiffproof {

namespace {

// The source's colour samples as inks, each with its solid's Lab (D50) and
// its name: the profile's colorant table, else CMYK's, else a number.
std::vector<InkLayout::Ink> processInks(cmsHPROFILE source, uint16_t channels) {
    std::vector<InkLayout::Ink> inks;
    std::vector<Colorant> colorants;
    const bool named = readColorantTable(source, colorants) && colorants.size() == channels;
    static const char* const kCmyk[] = {"Cyan", "Magenta", "Yellow", "Black"};
    ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    TransformPtr solid(
        cmsCreateTransform(source, pixelFormat(channels, 2), lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    for (uint16_t c = 0; c < channels; ++c) {
        InkLayout::Ink ink;
        if (solid) {
            std::vector<uint16_t> device(channels, 0);
            device[c] = 65535;
            cmsCIELab out;
            cmsDoTransform(solid.get(), device.data(), &out, 1);
            ink.hasLab = true;
            ink.lab[0] = out.L;
            ink.lab[1] = out.a;
            ink.lab[2] = out.b;
        }
        if (named && !colorants[c].name.empty()) {
            ink.name = colorants[c].name;
        } else if (channels == 4) {
            ink.name = kCmyk[c];
        } else {
            ink.name = concat("油墨 ", c + 1);
        }
        ink.sample = c;
        inks.push_back(ink);
    }
    return inks;
}

// Every spot channel that is not a mask, after the colour samples.
void addSpotInks(const ExtraChannels& extras, uint16_t sourceChannels, std::vector<InkLayout::Ink>& inks) {
    for (uint16_t e = 0; e < extras.count; ++e) {
        if (extras.kinds[e] != ExtraKind::Spot || extras.isMask[e]) continue;
        InkLayout::Ink ink;
        ink.name = extras.label(e);
        ink.extra = static_cast<int32_t>(e);
        ink.sample = static_cast<uint16_t>(sourceChannels + e);
        // Spot samples from the fifth on are flipped by the fix-up; an
        // earlier one is still stored 0 = full ink.
        ink.flip = !extras.inverted[e];
        ink.spot = true;
        inks.push_back(ink);
    }
}

}  // namespace

InkLayout inkLayoutOf(const std::string& inputPath, const Input& input, const ExtraChannels& extras,
                      const ProfileSet& profiles, const SampleFixup& fixup) {
    const bool inkSource = isInkSpace(cmsGetColorSpace(profiles.srcProfile.get()));
    InkLayout l{
        inputPath,
        input.width,
        input.height,
        input.outWidth,
        input.outHeight,
        input.samplesPerPixel,
        profiles.sourceChannels,
        input.bitsPerSample,
        inkSource,
        inkSource ? processInks(profiles.srcProfile.get(), profiles.sourceChannels) : std::vector<InkLayout::Ink>(),
        fixup};
    addSpotInks(extras, profiles.sourceChannels, l.inks);
    return l;
}

}  // namespace tiffproof
