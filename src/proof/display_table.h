#pragma once

#include <cstdint>
#include <vector>

namespace tiffproof {

struct Chain;

// The chain sampled into a table the proof page computes any other set of
// plates from, out of the ink coverage maps (an approximation: the page
// says so where it shows one).
//
// Why this shape: the chain is the process inks through the profiles, then,
// with spots shown, each spot laid over the result in the last step's
// connection space (XYZ) by one line per X, Y and Z, then XYZ to the
// display. So the table is that chain cut where it is cut: a grid over the
// process inks alone (their colour, in XYZ when spots follow, else the
// display's samples), the spots' lines themselves (exact, no sampling), and
// a 3-D grid from XYZ to the display. A grid over every ink would grow as
// nodes^inks; this one grows by six numbers a spot. The process grid's
// nodes sit on whole sample values (the chain reads no others), evenly when
// the chain goes straight to the display, else crowded where an ink changes
// the colour most; it is read as Little CMS reads its own tables: the first
// ink linear, the last three tetrahedral.
// The display side holds light where the display profile is a matrix and
// curves: light is linear in XYZ, so the grid is exact there, and the
// curve, steep near black, is applied after.
struct DisplayTable {
    uint16_t inputs = 0;                         // process inks; 0: no table (the page computes nothing)
    uint32_t nodes = 0;                          // per process ink
    std::vector<std::vector<double>> positions;  // per process ink, each node's coverage, 0..255
    uint16_t outputs = 0;                        // display samples: 1 (gray) or 3
    bool connection = false;                     // the process grid holds XYZ (spots follow)
    // nodes^inputs entries, the first ink slowest: CIELAB's f of X, Y and Z
    // over D50, * 32768 (the profile's Lab tables interpolate in Lab), or
    // the display's samples at 16 bits (8-bit ones times 257).
    std::vector<uint16_t> process;
    // With connection: an even grid over (X, Y, Z) / xyzMax, xyzNodes^3
    // entries, X slowest, of display samples unclipped, (v + 0.5) * 32768 for
    // v 0..1 full scale (clipped only when shown, as the chain clips); as
    // light when encode is given, else as the display's values.
    // encode: per display sample, 4096 values (* 65535) of the display's
    // curve from light to value, at light (i / 4095)^3.
    std::vector<uint16_t> encode;
    uint32_t xyzNodes = 0;
    double xyzMax = 1.0;
    std::vector<uint16_t> display;
    // Per painted spot, in the order of the page's shown spots:
    // v' = v * (1 - t * darken) + t * add per X, Y and Z.
    struct Spot {
        double darken[3];
        double add[3];
    };
    std::vector<Spot> spots;
};

// Samples chain (with the spots it overprints) without reading any input
// rows. Leaves inputs 0 when the process inks are too many for a grid of
// useful size (more than four).
DisplayTable sampleDisplayTable(const Chain& chain);

}  // namespace tiffproof
