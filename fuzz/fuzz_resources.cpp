// Photoshop image resources as bytes: the channel names and display colours
// read from them, the spot colours decided from those (through a CMYK or the
// sRGB source profile, with or without --spot-lab and --spot-opacity pieces)
// and the run summary naming the spots.
//
// Input: a flags byte, a byte the option pieces are made from, then the
// resource blocks (the content of TIFF tag 34377).
//   flags bit 0     CMYK source profile, else sRGB
//   flags bit 1     --spot-lab pieces
//   flags bit 2     --spot-opacity pieces
//   flags bits 3-5  spot channels; 0: as many as the resources describe
//   flags bit 6     an alpha channel before the spots
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/fixture_files.h"
#include "cli/summary.h"
#include "common.h"
#include "common/printable.h"
#include "convert/source/spot_inks.h"
#include "imaging/photoshop_resources.h"

namespace {

cmsHPROFILE sourceProfile(bool cmyk) {
    // Built once: a LUT profile takes longer to make than a run takes.
    static const tiffproof::ProfilePtr cmykProfile = fixtures::makeCmykProfile({"Cyan", "Magenta", "Yellow", "Black"});
    static const tiffproof::ProfilePtr srgb(cmsCreate_sRGBProfile());
    return cmyk ? cmykProfile.get() : srgb.get();
}

// Pieces within the ranges the option scan lets through; some left empty so
// that the file's own entry is used for that channel.
std::vector<tiffproof::LabPiece> labPieces(uint8_t seed) {
    std::vector<tiffproof::LabPiece> pieces(seed % 4);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if ((seed >> (i + 2)) & 1) continue;
        const unsigned v = seed * 7u + static_cast<unsigned>(i) * 31u;
        pieces[i] = std::array<double, 3>{static_cast<double>(v % 101), static_cast<double>(v % 401) - 200.0,
                                          static_cast<double>((v * 3) % 401) - 200.0};
    }
    return pieces;
}

std::vector<std::optional<double>> opacityPieces(uint8_t seed) {
    std::vector<std::optional<double>> pieces((seed >> 4) % 4);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if ((seed >> (i + 5)) & 1) continue;
        pieces[i] = static_cast<double>((seed * 11u + i * 23u) % 101);
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::silence();
    if (size < 2) {
        tiffproof::readPhotoshopChannels(data, size);
        return 0;
    }
    const uint8_t flags = data[0], seed = data[1];
    const tiffproof::PhotoshopChannels file = tiffproof::readPhotoshopChannels(data + 2, size - 2);
    for (const std::string& problem : file.problems) {
        if (problem.empty()) abort();
    }

    size_t spots = (flags >> 3) & 7;
    if (spots == 0) spots = std::min<size_t>(std::max(file.names.size(), file.displays.size()), 16);
    const uint16_t first = (flags & 0x40) ? 1 : 0;
    std::vector<uint16_t> extras;
    for (size_t i = 0; i < spots; ++i) extras.push_back(static_cast<uint16_t>(first + i));
    const std::vector<tiffproof::LabPiece> labs = (flags & 2) ? labPieces(seed) : std::vector<tiffproof::LabPiece>{};
    const std::vector<std::optional<double>> opacities =
        (flags & 4) ? opacityPieces(seed) : std::vector<std::optional<double>>{};

    std::vector<std::string> warnings;
    const std::vector<tiffproof::SpotInk> inks =
        tiffproof::resolveSpotInks(extras, file.names, file, labs, sourceProfile(flags & 1), warnings, opacities);
    if (inks.size() != extras.size()) abort();

    tiffproof::RunSummary summary;
    summary.warnings = warnings;
    for (size_t i = 0; i < inks.size(); ++i) {
        const tiffproof::SpotInk& ink = inks[i];
        if (ink.extra != extras[i] || ink.name.empty()) abort();
        if (ink.painted != !ink.source.empty()) abort();
        if (ink.painted && !(std::isfinite(ink.lab.L) && std::isfinite(ink.lab.a) && std::isfinite(ink.lab.b))) abort();
        if (!(ink.opacity >= 0 && ink.opacity <= 100) || ink.solidity < -1 || ink.solidity > 100) abort();
        tiffproof::RunSummary::Spot spot;
        spot.channel = ink.extra;
        spot.name = ink.name;
        if (ink.painted) spot.lab = std::array<double, 3>{ink.lab.L, ink.lab.a, ink.lab.b};
        spot.source = ink.source;
        spot.solidity = ink.solidity;
        summary.spots.push_back(spot);
        (void)tiffproof::labText(ink.lab);
    }

    // The summary is JSON a program can read back, every spot named and
    // every painted one with three numbers, whatever bytes the names held.
    const std::string text = tiffproof::summaryJson(summary);
    if (text.empty() || text.back() != '\n') abort();
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || doc["spots"].size() != inks.size()) abort();
    for (size_t i = 0; i < inks.size(); ++i) {
        const nlohmann::json& spot = doc["spots"][i];
        if (!spot["name"].is_string() || spot["name"].get<std::string>().empty()) abort();
        // Clean text comes back exactly as the file gave it.
        if (tiffproof::printable(inks[i].name) == inks[i].name && spot["name"] != inks[i].name) abort();
        if (inks[i].painted) {
            const nlohmann::json& lab = spot["lab"];
            if (!lab.is_array() || lab.size() != 3) abort();
            for (const nlohmann::json& v : lab) {
                if (!v.is_number()) abort();
            }
        } else if (!spot["lab"].is_null()) {
            abort();
        }
    }
    return 0;
}
