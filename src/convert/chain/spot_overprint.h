#pragma once

#include <cstdint>
#include <vector>

#include "../../common/handles.h"

namespace tiffproof {

// The last step of the chain with spot inks printed over the process colour.
// In the last step's connection space (XYZ, D50, media-relative as its intent
// gives it) each ink, in channel order, lies over what is under it, per X, Y
// and Z. A transparent ink (opacity 0) multiplies:
//   v' = v * (1 - t * (1 - v_ink / v_white))
// an opaque one (opacity 1) covers:
//   v' = v * (1 - t) + t * v_ink
// and opacity s between mixes the two: (1 - s) transparent + s opaque.
// t the ink's coverage 0..1, v_ink its XYZ at full coverage, v_white D50.
// So full ink on bare paper is exactly the ink's colour, transparent ink
// over ink darkens, and an opaque white covers the cyan under it.
class SpotOverprint {
public:
    // from: the profile the last step reads (fromChannels samples); to: the
    // last destination, which must not be a device link. inkLabs: PCS Lab
    // (D50, media-relative) of each painted ink at full coverage.
    // opacities: 0..1 per ink, missing ones 0.
    SpotOverprint(cmsHPROFILE from, uint16_t fromChannels, cmsHPROFILE to, uint16_t toChannels, uint32_t intent,
                  cmsUInt32Number flags, uint16_t bytesPerSample, const std::vector<cmsCIELab>& inkLabs,
                  const std::vector<double>& opacities = {});

    size_t inkCount() const { return layers.size(); }

    // The step in pieces, for a table sampled from it (the proof page's):
    // the last step's input into its connection space, and from there to
    // the destination (count pixels each).
    void toConnection(const uint8_t* in, size_t count, double* xyz) const;
    void fromConnection(const double* xyz, size_t count, uint8_t* out) const;
    // The same to the destination, as floating point (1.0 full scale) and
    // unclipped where its profile allows: a table read between its nodes
    // then bends only where the colour does, not where the gamut ends.
    std::vector<double> fromConnectionUnclipped(const double* xyz, size_t count) const;
    uint16_t destinationChannels() const { return toChannels_; }
    cmsHPROFILE destination() const { return to_; }
    // Ink k at coverage t over v, per X, Y and Z, folded into one line:
    //   v' = v * (1 - t * darken[c]) + t * add[c]
    // (the preview's rows and the proof page's table both lay inks so).
    struct Layer {
        double darken[3];
        double add[3];
    };
    Layer layer(size_t k) const { return layers[k]; }

    // in: count pixels in the last step's input format; coverage: count x
    // inkCount() samples (bytesPerSample each, full scale = full ink);
    // out: count pixels of the destination. xyz: the caller's working row,
    // so threads can share one overprint.
    void apply(const uint8_t* in, const uint8_t* coverage, size_t count, uint8_t* out, std::vector<double>& xyz) const;

private:
    // Connection values to the destination (count pixels). The engine
    // encodes XYZ as 16-bit numbers for this transform: it turns any colour
    // whose Y is not above 0 into black and clamps negative X and Z to 0.
    // Black point compensation puts the darkest colours of some profiles
    // there (below the detected black point), which would show as pure
    // black, or with a hue the chain without spots does not give, what that
    // chain shows as a dark colour. Those pixels go through the engine's
    // floating-point transform instead, rounded as the engine rounds.
    void toDestination(const double* xyz, size_t count, uint8_t* out) const;

    TransformPtr toXyz;
    TransformPtr fromXyz;
    TransformPtr fromXyzFloat;  // unclipped, for the colours fromXyz blackens
    std::vector<Layer> layers;  // per ink
    uint16_t bytes;
    cmsHPROFILE to_;  // the caller's, alive as long as this overprint
    uint16_t toChannels_;
};

}  // namespace tiffproof
