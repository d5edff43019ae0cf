// The converter's inks described for the plate selection, the ink scan and
// the proof page.
#include "../common/messages.h"
#include "../profiles/profile_report.h"
#include "color_converter.h"
#include "profile_text.h"

namespace tiffproof {

// Collects the input's geometry, sample layout and fix-up. It adds one ink entry per process
// channel of an ink-space source, then one per spot channel that is not a mask.
InkLayout ColorConverter::inkLayout() const {
    InkLayout l;
    l.inputPath = settings.inputPath;
    l.width = width;
    l.height = height;
    l.outWidth = outWidth;
    l.outHeight = outHeight;
    l.samplesPerPixel = samplesPerPixel;
    l.colourSamples = sourceChannels;
    l.bitsPerSample = bitsPerSample;
    l.fixup = fixup;
    l.inkSource = isInkSpace(cmsGetColorSpace(srcProfile.get()));
    if (l.inkSource) {
        std::vector<Colorant> colorants;
        const bool named = readColorantTable(srcProfile.get(), colorants) && colorants.size() == sourceChannels;
        static const char* const kCmyk[] = {"Cyan", "Magenta", "Yellow", "Black"};
        ProfilePtr lab(cmsCreateLab4Profile(nullptr));
        // A 16-bit transform to Lab used only to measure each solid ink. If it cannot be built,
        // the inks keep hasLab false but are still named.
        TransformPtr solid(cmsCreateTransform(srcProfile.get(), pixelFormat(sourceChannels, 2), lab.get(), TYPE_Lab_DBL,
                                              INTENT_RELATIVE_COLORIMETRIC, 0));
        for (uint16_t c = 0; c < sourceChannels; ++c) {
            InkLayout::Ink ink;
            if (solid) {
                // Only channel c is at 65535 and all others at 0: the solid of that single ink.
                std::vector<uint16_t> device(sourceChannels, 0);
                device[c] = 65535;
                cmsCIELab out;
                cmsDoTransform(solid.get(), device.data(), &out, 1);
                ink.hasLab = true;
                ink.lab[0] = out.L;
                ink.lab[1] = out.a;
                ink.lab[2] = out.b;
            }
            // Names are chosen in order: the colorant table entry, when the table has exactly one
            // non-empty entry per channel; then the CMYK names for four channels; otherwise a
            // numbered name, 3 for c = 2.
            if (named && !colorants[c].name.empty()) {
                ink.name = colorants[c].name;
            } else if (sourceChannels == 4) {
                ink.name = kCmyk[c];
            } else {
                ink.name = concat("油墨 ", c + 1);
            }
            ink.sample = c;
            l.inks.push_back(ink);
        }
    }
    // spot counts every spot channel, masks included, so numbers follow channel order. With a mask
    // at e = 0 and a spot at e = 1, the visible spot is numbered 2.
    size_t spot = 0;
    for (uint16_t e = 0; e < extraChannels; ++e) {
        if (extraKindList[e] != ExtraKind::Spot) continue;
        ++spot;
        if (spotIsMask[e]) continue;
        InkLayout::Ink ink;
        ink.name = extraNameList[e].empty() ? concat("专色 ", spot) : extraNameList[e];
        // Extra samples follow the colour samples in each pixel, so extra channel e is sample
        // sourceChannels + e.
        ink.sample = static_cast<uint16_t>(sourceChannels + e);
        // Spot samples from the fifth on are flipped by the fix-up; an
        // earlier one is still stored 0 = full ink.
        ink.flip = !extraInvertedList[e];
        ink.spot = true;
        l.inks.push_back(ink);
    }
    return l;
}

}  // namespace tiffproof
