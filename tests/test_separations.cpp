// Separated jobs: one file per ink, proofed as the composite they make.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "convert/source/plate_set.h"
#include "fixtures.h"

using namespace fixtures;

namespace {

// One plate: ink per pixel (0 = none, full = solid) and how it is stored.
struct PlateFile {
    std::string file;
    // 1, 8 or 16; fullInk and the row packing in writePlate treat any other value as 16.
    uint16_t bits = 8;
    bool minIsWhite = false;
    uint16_t compression = COMPRESSION_NONE;
    std::string inkNames;  // the InkNames tag, each name ended by '\0'; empty: none
    // Written as both X and Y resolution in pixels per inch; zero or less leaves the resolution
    // tags out.
    float resolution = 2400;
    // Three samples are written as RGB whatever minIsWhite says; any other count is written as
    // gray.
    uint16_t samples = 1;
};

// Only the first five fields can be set here; resolution and samples keep 2400 and 1.
PlateFile plateFile(std::string file, uint16_t bits = 8, bool minIsWhite = false,
                    uint16_t compression = COMPRESSION_NONE, std::string inkNames = "") {
    PlateFile p;
    p.file = std::move(file);
    p.bits = bits;
    p.minIsWhite = minIsWhite;
    p.compression = compression;
    p.inkNames = std::move(inkNames);
    return p;
}

uint32_t fullInk(uint16_t bits) { return bits == 1 ? 1 : bits == 8 ? 255 : 65535; }

// Deterministic ink: halftone-like for 1 bit, noise for contone.
uint32_t inkAt(uint32_t x, uint32_t y, uint16_t bits, uint32_t seed) {
    // Mixes position and seed into a hash, so writePlate and composite, given the same seed,
    // derive the same ink without sharing any state. One-bit plates get ink where h % 7 < 3, about
    // three pixels in seven.
    uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    if (bits == 1) return (h % 7) < 3 ? 1 : 0;
    return bits == 8 ? h % 256 : h % 65536;
}

// MinIsWhite stores ink as is and MinIsBlack stores full minus ink, so 8-bit ink 200 is stored as
// 200 or 55. x runs over every sample of the row, so a multi-sample plate gets separate noise in
// each sample.
void writePlate(const std::string& path, const PlateFile& p, uint32_t w, uint32_t h, uint32_t seed) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // A fatal assertion in a void helper returns from writePlate only; the calling test goes on,
    // already marked failed.
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 p.samples == 3 ? PHOTOMETRIC_RGB
                 : p.minIsWhite ? PHOTOMETRIC_MINISWHITE
                                : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    if (p.resolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.resolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.resolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (!p.inkNames.empty()) {
        // The count passed is the byte length of the whole list, the terminating NULs included.
        TIFFSetField(tif, TIFFTAG_INKNAMES, static_cast<uint16_t>(p.inkNames.size()), p.inkNames.data());
    }
    std::vector<uint8_t> row(TIFFScanlineSize(tif), 0);
    for (uint32_t y = 0; y < h; ++y) {
        // Clearing each row is needed because 1-bit samples are OR-ed in, most significant bit
        // first: x = 10 lands in byte 1 at shift 5.
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < w * p.samples; ++x) {
            const uint32_t ink = inkAt(x, y, p.bits, seed);
            const uint32_t stored = p.minIsWhite ? ink : fullInk(p.bits) - ink;
            if (p.bits == 1) {
                row[x / 8] |= static_cast<uint8_t>(stored << (7 - x % 8));
            } else if (p.bits == 8) {
                row[x] = static_cast<uint8_t>(stored);
            } else {
                const auto v = static_cast<uint16_t>(stored);
                std::memcpy(&row[x * 2], &v, 2);
            }
        }
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    }
    TIFFClose(tif);
}

// The composite the plates stand for: process samples hold the ink, spots
// are stored as a composite file's spots are (maximum - ink); 1-bit plates
// widened to 0 or full, 8-bit ones by 257 in a 16-bit composite.
Image composite(const std::vector<std::pair<int, PlateFile>>& plates, uint32_t w, uint32_t h, uint16_t spots,
                uint16_t bits) {
    // Four process samples followed by one per spot; a process sample that no plate names keeps
    // whatever makeImage put there.
    Image img = makeImage(w, h, static_cast<uint16_t>(4 + spots), bits);
    img.photometric = PHOTOMETRIC_SEPARATED;
    const uint32_t full = fullInk(bits);
    for (size_t i = 0; i < plates.size(); ++i) {
        const int sample = plates[i].first;
        const PlateFile& p = plates[i].second;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // The seed is the plate's index in the list, as in the test's writing loop, so the
                // composite reproduces each plate's ink exactly.
                const uint32_t ink = inkAt(x, y, p.bits, static_cast<uint32_t>(i));
                // Widening: 1-bit ink 1 becomes full, 8-bit ink 200 becomes 51400 in a 16-bit
                // composite, other inks pass unchanged; a spot sample then stores full minus that,
                // so 51400 is stored as 14135.
                uint32_t v = p.bits == 1 ? ink * full : p.bits == 8 && bits == 16 ? ink * 257 : ink;
                if (sample >= 4) v = full - v;
                img.set(x, y, static_cast<uint16_t>(sample), v);
            }
        }
    }
    return img;
}

// Each name is followed by a NUL, so {"Key"} gives four bytes and an empty list gives an empty
// string, which writePlate takes as no tag.
std::string inkNameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += n + '\0';
    return list;
}

struct JobCase {
    const char* name;
    // Samples 0 to 3 are the process inks and 4 and up the spots in the order of spots; the pair's
    // position also sets the plate's seed.
    std::vector<std::pair<int, PlateFile>> plates;  // composite sample, plate; in the order given
    std::vector<std::string> spots;
    uint16_t bits;
    std::vector<std::string> extra;           // options of both runs
    std::vector<std::string> plateExtra;      // options of the plate run only
    std::vector<std::string> compositeExtra;  // options of the composite run only
};

}  // namespace

// A plate set's preview is the area preview of the composite it stands for,
// byte for byte, single- and multi-threaded.
TEST(Separations, PreviewEqualsTheCompositeAveragedByArea) {
    // The first case mixes depths, compressions and MinIsWhite and lists plates out of sample
    // order; its plate run names the spot in --spot-lab, while the composite run gives the bare
    // Lab for its one spot. The second leaves out Yellow, and x.tif fills sample 3 with an ink
    // that only its InkNames tag names.
    const std::vector<JobCase> cases = {
        {"1, 8 and 16 bits with a spot, given out of order",
         {{3, plateFile("job(Black).tif", 1, false, COMPRESSION_PACKBITS)},
          {4, plateFile("job(Gold 871).tif", 8, false, COMPRESSION_LZW)},
          {0, plateFile("job(cyan).tif", 1, true, COMPRESSION_CCITTFAX4)},
          {2, plateFile("job(Yellow).tif", 16, false, COMPRESSION_LZW)},
          {1, plateFile("job_M.tif", 8, true, COMPRESSION_NONE)}},
         {"Gold 871"},
         16,
         {"--show-spots"},
         {"--spot-lab", "Gold 871=70,5,60"},
         {"--spot-lab", "70,5,60"}},
        {"8-bit halftone job without yellow, two spots",
         {{0, plateFile("plate-C.tif", 1, false, COMPRESSION_CCITTFAX4)},
          {4, plateFile("plate-Varnish.tif", 1, true, COMPRESSION_LZW)},
          {3, plateFile("x.tif", 8, false, COMPRESSION_PACKBITS, inkNameList({"Key"}))},
          {5, plateFile("plate(Pantone 300 C).tiff", 8, false)},
          {1, plateFile("plate.magenta.tif", 1, false, COMPRESSION_CCITTFAX4)}},
         {"Varnish", "Pantone 300 C"},
         8,
         {},
         {},
         {}},
    };
    // Neither side is a multiple of 8, and 151 = 9 x 16 + 7 rows, so partial bytes of 1-bit rows
    // and a short last strip are both exercised.
    const uint32_t w = 203, h = 151;
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> plateArgs;
        for (size_t i = 0; i < c.plates.size(); ++i) {
            writePlate(dir.path(c.plates[i].second.file), c.plates[i].second, w, h, static_cast<uint32_t>(i));
            plateArgs.insert(plateArgs.end(), {"--plate", dir.path(c.plates[i].second.file)});
        }
        std::vector<std::string> names = {"Cyan", "Magenta", "Yellow", "Black"};
        names.insert(names.end(), c.spots.begin(), c.spots.end());
        TiffOptions o;
        o.inkNames = inkNameList(names);
        // Matches the 2400 dpi every plate is written with.
        o.xResolution = o.yResolution = 2400;
        writeTiff(dir.path("composite.tif"), composite(c.plates, w, h, static_cast<uint16_t>(c.spots.size()), c.bits),
                  o);
        saveProfile(makeCmykProfile().get(), dir.path("cmyk.icc"));
        std::vector<std::string> common = {"--size", "37", "-s", dir.path("cmyk.icc")};
        common.insert(common.end(), c.extra.begin(), c.extra.end());
        // Only the reference run asks for area resampling and one thread; the plate runs pass no
        // --resample and must still match it byte for byte.
        std::vector<std::string> ref = {
            "-i", dir.path("composite.tif"), "-o", dir.path("ref.tif"), "--resample", "area", "-j", "1"};
        ref.insert(ref.end(), common.begin(), common.end());
        ref.insert(ref.end(), c.compositeExtra.begin(), c.compositeExtra.end());
        const RunResult r = run(ref);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> expected = readFile(dir.path("ref.tif"));
        // The plate run is repeated with -j 1 and -j 0, and each must give the reference bytes.
        for (const char* threads : {"1", "0"}) {
            SCOPED_TRACE(threads);
            std::vector<std::string> args = plateArgs;
            args.insert(args.end(), {"-o", dir.path("plates.tif"), "-j", threads});
            args.insert(args.end(), common.begin(), common.end());
            args.insert(args.end(), c.plateExtra.begin(), c.plateExtra.end());
            const RunResult p = run(args);
            ASSERT_EQ(p.status, 0) << p.err;
            EXPECT_TRUE(readFile(dir.path("plates.tif")) == expected);
        }
    }
}

// The by-plate run lists plates in alphabetical ink order; the --separations run on stem job must
// find the same four, skip job2(Yellow).tif and job(Yellow).txt, and write identical bytes.
TEST(Separations, SeparationsTakeEveryInkOfTheStem) {
    TempDir dir;
    const uint32_t w = 40, h = 30;
    const std::vector<std::string> files = {"job(Cyan).tif", "job(Magenta).tiff", "job(Black).tif", "job(Gold).tif"};
    for (size_t i = 0; i < files.size(); ++i) writePlate(dir.path(files[i]), plateFile(files[i]), w, h, uint32_t(i));
    // Neither of these is one of job's plates.
    writePlate(dir.path("job2(Yellow).tif"), plateFile(""), w, h, 9);
    writePlate(dir.path("job(Yellow).txt"), plateFile(""), w, h, 9);
    std::vector<std::string> byPlate;
    for (const char* f : {"job(Black).tif", "job(Cyan).tif", "job(Gold).tif", "job(Magenta).tiff"}) {
        byPlate.insert(byPlate.end(), {"--plate", dir.path(f)});
    }
    saveProfile(makeCmykProfile().get(), dir.path("cmyk.icc"));
    byPlate.insert(byPlate.end(),
                   {"-o", dir.path("a.tif"), "--size", "20", "--json", dir.path("a.json"), "-s", dir.path("cmyk.icc")});
    const RunResult a = run(byPlate);
    ASSERT_EQ(a.status, 0) << a.err;
    const RunResult b =
        run({"--separations", dir.path("job"), "-o", dir.path("b.tif"), "--size", "20", "-s", dir.path("cmyk.icc")});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(readFile(dir.path("a.tif")) == readFile(dir.path("b.tif")));
    // The stem run must also note on standard output that there is no Yellow plate.
    EXPECT_NE(b.out.find("注意: 没有 Yellow 版，该色不印"), std::string::npos) << b.out;
    const std::vector<uint8_t> bytes = readFile(dir.path("a.json"));
    const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end());
    const nlohmann::json& separations = j["input"]["separations"];
    // The JSON of the by-plate run records the missing process ink and the plates in the order the
    // command line gave them.
    EXPECT_EQ(separations["missingProcessInks"], nlohmann::json::parse(R"(["Yellow"])"));
    std::vector<std::string> inks;
    for (const auto& p : separations["plates"]) inks.push_back(p["ink"]);
    EXPECT_EQ(inks, (std::vector<std::string>{"Black", "Cyan", "Gold", "Magenta"}));
}

// Each case shows one step of the order: a non-empty InkNames tag wins even over parentheses, then
// the last parenthesised group (a(b)(Cyan) gives Cyan), then the last word after _, - or .
// (job_v2-Black gives Black), and a stem with none of these is the ink itself.
TEST(Separations, PlateInkFromTagThenParenthesesThenLastWord) {
    struct Case {
        std::string file, inkNames, expected;
    };
    const std::vector<Case> cases = {
        {"job(Gold 871).tif", "", "Gold 871"},
        {"a(b)(Cyan).TIFF", "", "Cyan"},
        {"job_v2-Black.tif", "", "Black"},
        {"job.spot.tif", "", "spot"},
        {"plain.tif", "", "plain"},
        {"job(Cyan).tif", inkNameList({"Reflex Blue"}), "Reflex Blue"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        PlateFile p;
        p.inkNames = c.inkNames;
        // A 4x4 default plate; only the InkNames tag differs between cases.
        writePlate(dir.path(c.file), p, 4, 4, 0);
        tiffproof::TiffPtr tif(TIFFOpen(dir.path(c.file).c_str(), "r"));
        ASSERT_TRUE(tif);
        EXPECT_EQ(tiffproof::plateInk(tif.get(), dir.path(c.file)), c.expected) << c.file;
    }
}

// Each refusal: status 1, the reason named, no preview written.
TEST(Separations, RefusalsWriteNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // plate names in dir, resolved below; "-" starts options
        std::string message;
    };
    TempDir dir;
    // An empty braced list gives a default PlateFile: 8-bit MinIsBlack, 2400 dpi, one sample.
    writePlate(dir.path("j(Cyan).tif"), {}, 20, 10, 0);
    writePlate(dir.path("j(Magenta).tif"), {}, 20, 10, 1);
    // Each odd plate differs from j(Cyan).tif in one property: width 21, 1200 dpi, or three
    // samples.
    writePlate(dir.path("wide(Yellow).tif"), {}, 21, 10, 2);
    PlateFile lowRes;
    lowRes.resolution = 1200;
    writePlate(dir.path("low(Yellow).tif"), lowRes, 20, 10, 2);
    PlateFile rgb;
    rgb.samples = 3;
    writePlate(dir.path("rgb(Yellow).tif"), rgb, 20, 10, 3);
    // j(K).tif and j(Black).tif are both read as Black, which is what the duplicate-ink case
    // relies on.
    writePlate(dir.path("j(K).tif"), {}, 20, 10, 4);
    writePlate(dir.path("j(Black).tif"), {}, 20, 10, 5);
    writeFile(dir.path("text(Gold).tif"), "not a tiff at all");
    // A FIFO with a plate-like name; the tool has to refuse it by file type, as reading it would
    // wait for a writer.
    ASSERT_EQ(mkfifo(dir.path("pipe(Gold).tif").c_str(), 0600), 0);
    const std::vector<Case> cases = {
        {"sizes differ", {"j(Cyan).tif", "wide(Yellow).tif"}, "j(Cyan).tif 为 20x10，"},
        {"resolutions differ", {"j(Cyan).tif", "low(Yellow).tif"}, "印版分辨率不一致"},
        {"more than one channel", {"j(Cyan).tif", "rgb(Yellow).tif"}, "有 3 个通道"},
        {"two plates of one ink", {"j(K).tif", "j(Magenta).tif", "j(Black).tif"}, "是同一油墨: Black"},
        {"not a TIFF", {"j(Cyan).tif", "text(Gold).tif"}, "无法打开印版 TIFF"},
        {"a FIFO, which would block the run", {"j(Cyan).tif", "pipe(Gold).tif"}, "输入路径不是普通文件"},
        {"nothing matches", {"--separations", dir.path("none")}, "--separations 没有找到分色文件"},
        {"-i with --plate", {"j(Cyan).tif", "-i", dir.path("j(Magenta).tif")}, "-i 不能与 --plate"},
        {"--plate after -i", {"-i", dir.path("j(Magenta).tif"), "j(Cyan).tif"}, "-i 不能与 --plate"},
        {"both ways of naming plates", {"j(Cyan).tif", "--separations", dir.path("j")}, "只能用其一"},
        {"plates in a folder run", {"--batch", dir.path("j(Cyan).tif"), "j(Magenta).tif"}, "不能与 --batch 同用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        // Entries starting with '-' are copied together with the entry after them as the option's
        // value; every other entry becomes --plate with its path in dir. Each '-' entry in the
        // table is followed by a value.
        for (size_t i = 0; i < c.args.size(); ++i) {
            if (c.args[i][0] == '-') {
                args.insert(args.end(), {c.args[i], c.args[i + 1]});
                ++i;
            } else {
                args.insert(args.end(), {"--plate", dir.path(c.args[i])});
            }
        }
        args.insert(args.end(), {"-o", dir.path("out.tif")});
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Status 1 and the message are not enough: no out.tif may exist either.
        EXPECT_FALSE(std::filesystem::exists(dir.path("out.tif")));
    }
}

// A spot of a plate set has no colour but the one --spot-lab gives by name.
TEST(Separations, SpotWithoutALabEntryIsWarned) {
    // Gold has no --spot-lab entry and must be warned about on standard error; Silver's entry
    // stops that warning and has its Lab reported on standard output; an entry with an empty name
    // fails the run.
    TempDir dir;
    writePlate(dir.path("j(Cyan).tif"), {}, 20, 10, 0);
    writePlate(dir.path("j(Gold).tif"), {}, 20, 10, 1);
    writePlate(dir.path("j(Silver).tif"), {}, 20, 10, 2);
    saveProfile(makeCmykProfile().get(), dir.path("cmyk.icc"));
    const RunResult r = run({"--separations", dir.path("j"), "-o", dir.path("o.tif"), "--spot-lab", "Silver=80,0,0",
                             "-s", dir.path("cmyk.icc")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("专色 \"Gold\" 没有 --spot-lab 条目"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("专色 \"Silver\" 没有 --spot-lab 条目"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("专色 \"Silver\": Lab"), std::string::npos) << r.out;
    const RunResult bad = run({"--separations", dir.path("j"), "-o", dir.path("p.tif"), "--spot-lab", "=80,0,0"});
    EXPECT_EQ(bad.status, 1);
}

// Ghostscript's separation devices write what a RIP hands over: one file per
// ink named STEM(INK).tif, 1-bit halftone (tiffsep1) or 8-bit (tiffsep).
TEST(Separations, GhostscriptPlatesProofAsOneJob) {
    const char* gs = "/usr/bin/gs";
    // Skipped when there is no gs binary at this path.
    if (!std::filesystem::exists(gs)) GTEST_SKIP() << "ghostscript (gs) 未安装，跳过";
    TempDir dir;
    // Cyan on the left, a rich black bar across, a 70% spot patch at the
    // top right; 72x48 pt at 150 dpi is 150x100 plate pixels.
    writeFile(dir.path("page.ps"),
              "%!PS\n<< /PageSize [72 48] >> setpagedevice\n"
              "0.8 0.1 0 0 setcmykcolor 0 0 36 48 rectfill\n"
              "0.6 0.5 0.4 1 setcmykcolor 20 10 40 20 rectfill\n"
              "[/Separation (Gold 871) /DeviceCMYK {dup 0.1 mul exch dup 0.3 mul exch 0.9 mul 0}] setcolorspace\n"
              "0.7 setcolor 40 24 24 20 rectfill\nshowpage\n");
    saveProfile(makeCmykProfile().get(), dir.path("cmyk.icc"));
    for (const char* device : {"tiffsep1", "tiffsep"}) {
        SCOPED_TRACE(device);
        const std::string stem = dir.path(device);
        const RunResult g = runChild(gs,
                                     {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", std::string("-sDEVICE=") + device,
                                      "-r150", "-sOutputFile=" + stem + ".tif", dir.path("page.ps")},
                                     120);
        ASSERT_EQ(g.status, 0) << g.err;
        const std::string out = stem + "-proof.tif";
        const RunResult r = run({"--separations", stem, "-o", out, "--size", "60", "-s", dir.path("cmyk.icc"),
                                 "--spot-lab", "Gold 871=70,5,60"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("专色 \"Gold 871\": Lab 70.00, 5.00, 60.00"), std::string::npos) << r.out;
        const Image p = readTiff(out);
        ASSERT_EQ(p.width, 60u);
        ASSERT_EQ(p.height, 40u);
        auto rgb = [&](uint32_t x, uint32_t y) {
            return std::vector<uint32_t>{p.at(x, y, 0), p.at(x, y, 1), p.at(x, y, 2)};
        };
        // At 150 dpi the 72x48 pt page is 150x100 plate pixels, and --size 60 makes 60x40, so
        // preview points scale back by 2.5: (8, 6) is page point 9.6 across, 7.2 down, inside the
        // cyan area; (42, 27) is 50.4 across, 15.6 up, in the black bar; (46, 11) is 55.2 across,
        // 34.8 up, in the gold patch.
        const std::vector<uint32_t> cyan = rgb(8, 6), black = rgb(42, 27), gold = rgb(46, 11);
        EXPECT_LT(cyan[0] + 60, cyan[2]);
        EXPECT_LT(black[0] + black[1] + black[2], 150u);
        EXPECT_GT(gold[0], gold[2] + 40);
    }
}
