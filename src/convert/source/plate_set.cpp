// A separated job's plates read as one composite input: which file is which
// ink, and the refusals that keep the plates one job.
#include "plate_set.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>

#include "../../common/error.h"
#include "../../common/input_file.h"
#include "../../common/messages.h"
#include "../../imaging/sample_widening.h"

namespace tiffproof {

namespace {

// Composite channel order: index k here is the same k that processInk returns, so kProcessInks[k]
// names channel k in describePlates and in the summary.
const std::array<const char*, 4> kProcessInks = {"Cyan", "Magenta", "Yellow", "Black"};

// Each byte goes through unsigned char so bytes above 127, as in UTF-8 ink names, reach tolower as
// valid non-negative values.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The process ink a name means (0 to 3 for C, M, Y, K), or none: a spot.
std::optional<uint16_t> processInk(const std::string& name) {
    // Case-insensitive, so "CYAN", "c" and "Cyan" all give 0, while "Cyan2" or "PMS 485" give none
    // and become spots.
    const std::string n = lowered(name);
    if (n == "cyan" || n == "c") return 0;
    if (n == "magenta" || n == "m") return 1;
    if (n == "yellow" || n == "y") return 2;
    if (n == "black" || n == "k" || n == "key") return 3;
    return std::nullopt;
}

// The suffix is lowered before comparing, so ".TIFF" matches too. A name must have at least one
// character before the extension: "a.tif" gives stem "a", and ".tif" alone is refused. "x.tiff"
// fails ".tif" and then matches ".tiff".
bool hasTiffExtension(const std::string& name, std::string& stem) {
    for (const char* ext : {".tif", ".tiff"}) {
        const std::string e = ext;
        if (name.size() > e.size() && lowered(name.substr(name.size() - e.size())) == e) {
            stem = name.substr(0, name.size() - e.size());
            return true;
        }
    }
    return false;
}

// What one plate file is, as read before any row.
struct PlateFacts {
    std::string path, ink;
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISWHITE, compression = COMPRESSION_NONE;
    bool hasResolution = false;
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
};

// Reads only header tags and refuses anything but single-channel unsigned gray of 1, 8 or 16 bits
// before any row is touched. Only these facts are kept, and the rows are read later through the
// path carried in PlateSource.
PlateFacts readPlate(const std::string& path) {
    PlateFacts p;
    p.path = path;
    TiffPtr tif = openTiffInput(path, "rm");
    if (!tif) throw TiffproofError("无法打开印版 TIFF: " + path);
    TIFF* t = tif.get();
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.compression);
    // No Photometric: bilevel's default, 0 = white.
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    // A plate is one ink, so a colour file or a gray-plus-alpha file is refused by its channel
    // count alone.
    if (p.samples != 1) {
        throw TiffproofError(concat("印版 ", path, " 有 ", p.samples, " 个通道，分色文件每个只能有一个通道"));
    }
    if (p.bits != 1 && p.bits != 8 && p.bits != 16) {
        throw TiffproofError(concat("印版 ", path, " 为 ", p.bits, " 位，分色文件只支持 1、8、16 位"));
    }
    if ((p.photometric != PHOTOMETRIC_MINISBLACK && p.photometric != PHOTOMETRIC_MINISWHITE) ||
        (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)) {
        throw TiffproofError("印版 " + path + " 不是 MinIsBlack 或 MinIsWhite 的无符号整数灰度");
    }
    if (p.bits == 1) SampleWidening::of(t);  // refuses 1-bit tiles before any row
    // Resolution counts only when both axes are present, positive and finite. A zero or NaN value
    // means "no resolution" rather than an error, and refuseMismatch compares that state like any
    // other.
    p.hasResolution = TIFFGetField(t, TIFFTAG_XRESOLUTION, &p.x) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &p.y) &&
                      p.x > 0 && p.y > 0 && std::isfinite(p.x) && std::isfinite(p.y);
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &p.unit);
    // The ink name is taken while the file is still open, so InkNames can win over the file name.
    p.ink = plateInk(t, path);
    return p;
}

// For example 300x300 with unit inch prints as "300x300 dpi". Any unit other than centimetre,
// including none, is printed as dpi.
std::string resolutionText(const PlateFacts& p) {
    if (!p.hasResolution) return "未标分辨率";
    return concat(p.x, "x", p.y, p.unit == RESUNIT_CENTIMETER ? " 像素/厘米" : " dpi");
}

// Plates of one job are one press sheet: same pixels, same resolution, one
// plate per ink.
void refuseMismatch(const PlateFacts& first, const PlateFacts& p, const std::vector<PlateFacts>& before) {
    // Sizes must equal the first plate's exactly, because no scaling is done between plates.
    if (p.width != first.width || p.height != first.height) {
        throw TiffproofError(concat("印版尺寸不一致: ", first.path, " 为 ", first.width, "x", first.height, "，",
                                    p.path, " 为 ", p.width, "x", p.height));
    }
    // The comparison is exact and includes the unit, so 300 dpi beside 118.11 px/cm is refused. A
    // plate with no resolution beside one that has a resolution is refused too.
    const bool same = p.hasResolution == first.hasResolution &&
                      (!p.hasResolution || (p.x == first.x && p.y == first.y && p.unit == first.unit));
    if (!same) {
        throw TiffproofError("印版分辨率不一致: " + first.path + " 为 " + resolutionText(first) + "，" + p.path +
                             " 为 " + resolutionText(p));
    }
    // Each new plate is checked against every plate before it. When either name is a process ink
    // the match is by index, so "K" and "Black" clash. Two spots clash only when their names are
    // equal ignoring case.
    for (const PlateFacts& b : before) {
        const std::optional<uint16_t> bp = processInk(b.ink), pp = processInk(p.ink);
        const bool sameInk = bp || pp ? bp == pp : lowered(b.ink) == lowered(p.ink);
        if (sameInk) throw TiffproofError("印版 " + b.path + " 与 " + p.path + " 是同一油墨: " + p.ink);
    }
}

// Channels 0 to 3 are always C, M, Y and K, even when a plate is missing, and then come the spots
// in plate order. Three spots therefore give 7 samples per pixel.
void describePlates(Input& in, const std::vector<PlateFacts>& plates, RunSummary::Input& summary) {
    const PlateFacts& first = plates.front();
    in.width = first.width;
    in.height = first.height;
    in.hasPhotometric = true;
    in.photometric = PHOTOMETRIC_SEPARATED;
    // The composite is 8-bit unless some plate is 16-bit, so 1-bit plates count as 8.
    in.bitsPerSample = 8;
    std::array<bool, 4> present{};
    std::vector<const PlateFacts*> spots;
    for (const PlateFacts& p : plates) {
        if (p.bits == 16) in.bitsPerSample = 16;
        if (const std::optional<uint16_t> k = processInk(p.ink)) {
            present[*k] = true;
        } else {
            spots.push_back(&p);
        }
    }
    in.samplesPerPixel = static_cast<uint16_t>(4 + spots.size());
    for (const char* name : kProcessInks) in.inkNames.emplace_back(name);
    for (const PlateFacts* s : spots) in.inkNames.push_back(s->ink);
    // Spots take channels 4, 5 and so on in the same order used for inkNames above, so each name
    // agrees with its channel.
    uint16_t nextSpot = 4;
    for (const PlateFacts& p : plates) {
        const std::optional<uint16_t> k = processInk(p.ink);
        // A process plate takes its fixed index and a spot takes the next free spot index.
        // MinIsWhite is passed as a flag, and !k marks a spot.
        PlateSource source{p.path, p.bits, p.photometric == PHOTOMETRIC_MINISWHITE, k ? *k : nextSpot++, !k};
        in.plates.push_back(source);
        // Process inks are reported under their canonical name, so a plate read as "k" shows as
        // "Black", while spots keep the plate's text.
        summary.plates.push_back({p.path, k ? kProcessInks[*k] : p.ink, p.bits});
        say("印版 ", summary.plates.back().ink, ": ", p.path, " (", p.bits, " 位)");
    }
    // A missing process ink is not an error: its channel stays in the composite and the gap is
    // only reported.
    for (uint16_t k = 0; k < 4; ++k) {
        if (present[k]) continue;
        summary.missingInks.emplace_back(kProcessInks[k]);
        say("注意: 没有 ", kProcessInks[k], " 版，该色不印");
    }
}

}  // namespace

// For stem "scans/job" this lists scans/ and keeps "job(Cyan).tif" or "job(PMS 485).TIFF".
// "job().tif" fails the length check, which needs at least one character inside the parentheses.
// "job2(Cyan).tif" fails the prefix check.
std::vector<std::string> separationFiles(const std::string& stem) {
    namespace fs = std::filesystem;
    const fs::path given(stem);
    const fs::path dir = given.has_parent_path() ? given.parent_path() : fs::path(".");
    const std::string base = given.filename().string();
    std::vector<std::string> files;
    std::error_code ec;
    // A directory that cannot be opened, or that fails partway through listing, ends the scan
    // quietly, and only an empty result raises.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string noExt;
        if (!hasTiffExtension(name, noExt) || noExt.size() < base.size() + 3) continue;
        if (noExt.compare(0, base.size() + 1, base + "(") != 0 || noExt.back() != ')') continue;
        files.push_back(it->path().string());
    }
    if (files.empty()) {
        throw TiffproofError("--separations 没有找到分色文件: " + stem + "(油墨).tif");
    }
    // Directory order is unspecified, so the byte-order sort fixes the result and also the spot
    // channel order. For example "job(Black)" comes before "job(Cyan)".
    std::sort(files.begin(), files.end());
    return files;
}

// InkNames is used only when NumberOfInks is exactly 1 and the name is non-empty. For example
// "job(PMS 485).tif" gives "PMS 485", "job_Cyan.tif" gives "Cyan" and "cyan.tif" gives "cyan".
std::string plateInk(TIFF* tif, const std::string& path) {
    const char* names = nullptr;
    uint16_t inks = 0;
    if (TIFFGetField(tif, TIFFTAG_INKNAMES, &names) && names && TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks) &&
        inks == 1 && *names) {
        return names;
    }
    std::string stem = std::filesystem::path(path).filename().string();
    std::string noExt;
    if (hasTiffExtension(stem, noExt)) stem = noExt;
    const size_t close = stem.rfind(')');
    const size_t open = close == std::string::npos ? std::string::npos : stem.rfind('(', close);
    // Empty parentheses, as in "job().tif", fall through to the word split. With no _, - or . left
    // in the stem, that split returns the whole stem.
    if (open != std::string::npos && close > open + 1) return stem.substr(open + 1, close - open - 1);
    const size_t cut = stem.find_last_of("_-.");
    return cut == std::string::npos ? stem : stem.substr(cut + 1);
}

// Explicit --plate paths win over --separations. Plates are read and checked one at a time, so the
// first plate sets the size and resolution, and the first refusal stops the run before anything is
// described.
Input readPlateSet(const Settings& settings, RunSummary::Input& summary) {
    const std::vector<std::string> paths =
        settings.platePaths.empty() ? separationFiles(settings.separationsStem) : settings.platePaths;
    std::vector<PlateFacts> plates;
    for (const std::string& path : paths) {
        PlateFacts p = readPlate(path);
        if (!plates.empty()) refuseMismatch(plates.front(), p, plates);
        plates.push_back(std::move(p));
    }
    Input in;
    describePlates(in, plates, summary);
    const PlateFacts& first = plates.front();
    // The summary names the stem for --separations, and the first plate's path for --plate.
    summary.path = settings.platePaths.empty() ? settings.separationsStem : first.path;
    summary.opened = true;
    summary.width = in.width;
    summary.height = in.height;
    summary.samplesPerPixel = in.samplesPerPixel;
    summary.bitsPerSample = in.bitsPerSample;
    summary.photometric = in.photometric;
    // Compression is reported from the first plate only, even if other plates differ.
    summary.compression = first.compression;
    say("分色输入: ", plates.size(), " 块印版, ", in.width, "x", in.height, ", 合成 ", in.samplesPerPixel, " 通道, ",
        in.bitsPerSample, " 位");
    choosePreviewSize(settings.previewSize, in);
    // The resolution is scaled by output size over input size so the preview keeps the plate's
    // physical size. For example 300 dpi at 4000 px wide shrunk to 1000 px gives 75 dpi, computed
    // in double.
    if (first.hasResolution) {
        in.hasResolution = true;
        in.xResolution = static_cast<float>(static_cast<double>(first.x) * in.outWidth / in.width);
        in.yResolution = static_cast<float>(static_cast<double>(first.y) * in.outHeight / in.height);
        in.resolutionUnit = first.unit;
    }
    return in;
}

}  // namespace tiffproof
