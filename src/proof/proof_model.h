#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "display_table.h"

namespace tiffproof {

// Everything the proof page shows, made by tiffproof before the page is
// written: pictures as PNG bytes, the facts of the legend as text.
struct ProofPage {
    uint32_t width = 0, height = 0;  // of every picture

    struct Ink {
        std::string name;
        std::string swatch;  // "#rrggbb", empty when the ink has no colour
        std::string origin;  // where its colour came from, or why it is not shown
        bool spot = false;
        bool shown = true;     // drawn in the pictures
        std::string coverage;  // PNG: gray, 255 - coverage (dark is ink), as a film shows it
    };
    std::vector<Ink> inks;

    // Pictures through the chain, by which plates print: "all", "process",
    // "none", "only:N", "without:N" (N an index into inks), "gamut".
    std::vector<std::pair<std::string, std::string>> pictures;

    // Largest total ink per pixel as a 24-bit number (RGB, big end first) in
    // units of 1 / fullScale of one ink; empty when the source has no inks.
    std::string totalMap;
    uint32_t fullScale = 255;
    double threshold = 300;  // percent, the slider's start
    bool marksOn = false;    // the marks above it shown from the start (--ink-limit-warning)
    std::string gamutMask;   // PNG gray, 255 where out of gamut; empty when unavailable
    std::string warningColour = "#00ffff";
    // The chain as a table, for plate sets no picture is made for.
    DisplayTable table;

    // A banner across the page when source rows could not be read (they
    // show as zeros); empty when every row was read.
    std::string incomplete;

    // Legend: label and value rows, then lists.
    std::vector<std::pair<std::string, std::string>> facts;
    std::vector<std::string> profiles;
    std::vector<std::string> steps;
    std::vector<std::string> warnings;     // every warning of the run
    std::vector<std::string> unavailable;  // views missing and why
};

}  // namespace tiffproof
