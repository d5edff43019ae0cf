// The plate selection stage and the proof page's command line: what
// --plates leaves out, which views degrade and which fail, and that -o
// stays what it was.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "../src/cli/options.h"
#include "../src/common/error.h"
#include "../src/common/handles.h"
#include "../src/convert/proofpass/ink_scan.h"
#include "../src/convert/run/preview_pass.h"
#include "../src/convert/stages/plate_selection.h"
#include "../src/imaging/row_reader.h"
#include "../src/output/memory_preview.h"
#include "../src/output/png_streams.h"
#include "../src/proof/proof_builder.h"
#include "fixtures.h"

using namespace fixtures;

namespace {

// Six samples: C, M, Y, K, a spot stored as coverage (the fix-up flipped it)
// and one still stored 0 = full ink.
tiffproof::InkLayout sixInks(uint16_t bits) {
    tiffproof::InkLayout l;
    l.samplesPerPixel = 6;
    l.colourSamples = 4;
    l.bitsPerSample = bits;
    l.inkSource = true;
    for (uint16_t s = 0; s < 6; ++s) {
        tiffproof::InkLayout::Ink ink;
        ink.sample = s;
        ink.spot = s >= 4;
        ink.flip = s == 5;
        l.inks.push_back(ink);
    }
    return l;
}

TEST(PlateSelection, LeftOutInksReadAsNoInkWhicheverWayTheyAreStored) {
    struct Case {
        std::vector<uint16_t> printing;
        std::vector<uint32_t> want;  // of a pixel that holds 7 in every sample, in units of full / 255
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5}, {7, 7, 7, 7, 7, 7}}, {{}, {0, 0, 0, 0, 0, 255}},
        {{1, 4}, {0, 7, 0, 0, 7, 255}},           {{5}, {0, 0, 0, 0, 0, 7}},
        {{3, 3}, {0, 0, 0, 7, 0, 255}},
    };
    for (uint16_t bits : {8, 16}) {
        const uint32_t unit = bits == 16 ? 257 : 1;
        for (const Case& c : cases) {
            const tiffproof::PlateSelection plates(sixInks(bits), c.printing);
            Image px = makeImage(3, 1, 6, bits);
            for (uint32_t x = 0; x < 3; ++x) {
                for (uint16_t s = 0; s < 6; ++s) px.set(x, 0, s, 7 * unit);
            }
            plates.apply(px.data.data(), 3);
            for (uint32_t x = 0; x < 3; ++x) {
                for (uint16_t s = 0; s < 6; ++s) {
                    EXPECT_EQ(px.at(x, 0, s), c.want[s] * unit)
                        << bits << "-bit, " << c.printing.size() << " plates, pixel " << x << " sample " << s;
                }
            }
        }
    }
}

TEST(PlateSelection, RefusesAnInkTheInputDoesNotHaveAndASourceWithoutInks) {
    EXPECT_THROW(tiffproof::PlateSelection(sixInks(8), {6}), tiffproof::TiffproofError);
    tiffproof::InkLayout rgb = sixInks(8);
    rgb.inkSource = false;
    EXPECT_THROW(tiffproof::PlateSelection(rgb, {0}), tiffproof::TiffproofError);
}

// The ink maps the long way: the input read once more, row by row, on its
// own; the page's maps come from the pass that makes its pictures.
tiffproof::InkMaps scanInks(const tiffproof::InkLayout& l) {
    using namespace tiffproof;
    TiffPtr tif(TIFFOpen(l.inputPath.c_str(), "rm"));
    if (!tif) throw TiffproofError("无法打开输入 TIFF: " + l.inputPath);
    RowReader::deliverRgb(tif.get());
    const std::unique_ptr<RowReader> opened =
        RowReader::open(tif.get(), l.width, l.height, l.samplesPerPixel, l.bitsPerSample);
    RowReader& reader = *opened;
    const size_t pixelBytes = static_cast<size_t>(l.samplesPerPixel) * (l.bitsPerSample / 8);
    InkScan scan(l);
    InkScan::Rows rows;
    scan.prepare(rows);
    std::unique_ptr<uint8_t[]> input(new uint8_t[std::max(reader.outputBytes(), l.width * pixelBytes)]);
    // The row two preview rows share stays in input for the second.
    int64_t lastRow = -1;
    bool lastRead = false;
    for (uint32_t y = 0; y < l.outHeight; ++y) {
        scan.begin(rows);
        for (uint32_t k = 0; k < scan.area().rows().count(y); ++k) {
            const uint32_t r = scan.area().rows().first(y) + k;
            if (static_cast<int64_t>(r) != lastRow) {
                lastRow = r;
                uint8_t* px = input.get();
                lastRead = reader.readRow(r, px) || !reader.lost().empty();
                if (lastRead) {
                    l.fixup.apply(px, l.width);
                    for (const auto& lost : reader.lost()) {
                        std::memset(px + lost.first * pixelBytes, 0, (lost.second - lost.first) * pixelBytes);
                    }
                }
            }
            scan.add(rows, y, k, lastRead ? input.get() : nullptr, reader.lost());
        }
        scan.finish(rows, y);
    }
    return scan.take();
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(ProofPage, DefaultPreviewStaysByteForByteWithThePageBeside) {
    Workspace ws;
    writeTiff(ws.path("in.tif"), noiseImage(30, 20, 6, 8, 5));
    const std::vector<std::string> args = {"-i", ws.path("in.tif"), "-s", ws.cmyk, "--size", "15"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = args;
        all.insert(all.end(), more.begin(), more.end());
        return run(all);
    };
    ASSERT_EQ(with({"-o", ws.path("alone.tif")}).status, 0);
    const RunResult both = with({"-o", ws.path("both.tif"), "--proof", ws.path("page.html")});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(readFile(ws.path("alone.tif")), readFile(ws.path("both.tif")));
    const std::string page = readText(ws.path("page.html"));
    EXPECT_NE(page.find("data:image/png;base64,"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos);
}

TEST(ProofPage, AViewTheInputCannotSupportIsMissingUnlessAskedForByItsOwnOption) {
    Workspace ws;
    writeTiff(ws.path("cmyk.tif"), noiseImage(20, 10, 4, 8, 1));
    Image rgb = noiseImage(20, 10, 3, 8, 2);
    rgb.photometric = PHOTOMETRIC_RGB;
    writeTiff(ws.path("rgb.tif"), rgb);
    struct Case {
        std::vector<std::string> args;
        std::string missing;  // said in the legend; empty: the run fails
    };
    const Case cases[] = {
        {{"-i", ws.path("cmyk.tif"), "-s", ws.cmyk}, "--gamut-warning: 没有可检查的印刷 ICC"},
        {{"-i", ws.path("cmyk.tif"), "-s", ws.cmyk, "--gamut-warning"}, ""},
        {{"-i", ws.path("rgb.tif")}, "源 ICC 的颜色空间不是油墨"},
        {{"-i", ws.path("rgb.tif"), "--ink-limit-warning", "300"}, ""},
        {{"-i", ws.path("cmyk.tif"), "-s", ws.cmyk, "--show-spots"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--size", "10", "--proof", ws.path("page.html")});
        std::remove(ws.path("page.html").c_str());
        const RunResult r = run(args);
        if (c.missing.empty()) {
            EXPECT_EQ(r.status, 1) << args.back();
            EXPECT_FALSE(exists(ws.path("page.html")));
        } else {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(readText(ws.path("page.html")).find(c.missing), std::string::npos) << c.missing;
        }
    }
}

TEST(ProofPage, NeverReplacesAnInputAndPlatesAreChecked) {
    Workspace ws;
    writeTiff(ws.path("in.tif"), noiseImage(20, 10, 4, 8, 3));
    const std::vector<uint8_t> before = readFile(ws.path("in.tif"));
    EXPECT_EQ(run({"-i", ws.path("in.tif"), "-s", ws.cmyk, "--proof", ws.path("in.tif")}).status, 1);
    EXPECT_EQ(readFile(ws.path("in.tif")), before);
    const RunResult wrong = run({"-i", ws.path("in.tif"), "-s", ws.cmyk, "-o", ws.path("o.tif"), "--plates", "5"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("--plates: 没有第 5 个油墨"), std::string::npos) << wrong.err;
    EXPECT_EQ(run({"-i", ws.path("in.tif"), "-o", ws.path("o.tif"), "--plates", "1,x"}).status, 1);
    EXPECT_FALSE(exists(ws.path("o.tif")));
}

// Spot plates alone print nothing unless the spots are shown: said, not
// handed back as a blank preview in silence.
TEST(ProofPage, SpotPlatesAloneAreWarnedAboutUnlessShown) {
    Workspace ws;
    writeTiff(ws.path("in.tif"), noiseImage(20, 10, 6, 8, 3));
    const std::string warning = "警告: --plates 只选了专色版";
    struct Case {
        std::vector<std::string> extra;
        bool warned;
    };
    const Case cases[] = {
        {{"--plates", "5"}, true},
        {{"--plates", "5,6"}, true},
        {{"--plates", "5", "--spot-lab", "50,60,40;80,0,0"}, false},
        {{"--plates", "4,5"}, false},
        {{"--plates", "none"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-i", ws.path("in.tif"), "-s", ws.cmyk, "-o", ws.path("o.tif")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned) << c.extra[1] << "\n" << r.err;
    }
}

// A PNG's pixels as 8-bit samples: 16-bit ones rounded to 8 bits as the
// page's pictures are ((v * 255 + 32767) / 65535), so a 16-bit preview
// file and its picture on the page compare exactly.
struct Pixels {
    uint32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;
};

Pixels decodePng(const std::string& bytes) {
    struct Source {
        const std::string& bytes;
        size_t at = 0;
    } source{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Pixels p;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("bad PNG");
    }
    png_set_read_fn(png, &source, [](png_structp s, png_bytep out, png_size_t n) {
        auto* src = static_cast<Source*>(png_get_io_ptr(s));
        if (src->at + n > src->bytes.size()) png_error(s, "short");
        std::memcpy(out, src->bytes.data() + src->at, n);
        src->at += n;
    });
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    p.width = png_get_image_width(png, info);
    p.height = png_get_image_height(png, info);
    p.channels = png_get_channels(png, info);
    const bool wide = png_get_bit_depth(png, info) == 16;
    png_bytepp rows = png_get_rows(png, info);
    for (uint32_t y = 0; y < p.height; ++y) {
        for (size_t i = 0; i < static_cast<size_t>(p.width) * p.channels; ++i) {
            const uint32_t v = wide ? (rows[y][2 * i] << 8 | rows[y][2 * i + 1]) : rows[y][i];
            p.samples.push_back(static_cast<uint8_t>(wide ? (v * 255u + 32767u) / 65535u : v));
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return p;
}

// An image whose footprints hold full black alone, rich black (K 100 %
// over other ink) and plain ink side by side, so that every plate set
// changes which pixels the K100 rule takes.
Image blackPatches(uint16_t samples, uint16_t bits, uint32_t seed) {
    Image im = noiseImage(37, 23, samples, bits, seed);
    const uint32_t full = bits == 16 ? 65535 : 255;
    for (uint32_t y = 0; y < im.height; ++y) {
        for (uint32_t x = 0; x < im.width; ++x) {
            if ((x + y) % 3 == 0) continue;
            im.set(x, y, 3, full);
            if ((x * 7 + y) % 5 < 2) {
                for (uint16_t s = 0; s < 3; ++s) im.set(x, y, s, 0);
            }
        }
    }
    return im;
}

// Every picture of the page (composite, process, paper, each ink alone and
// all but one) is the preview a run with --resample area and that --plates
// writes, to the byte: those pictures and the ink maps are made in one pass
// over the input and must not drift from the single runs the page's
// switches stand for.
TEST(ProofPage, EveryPlatePictureIsThePreviewOfThatPlateSetAlone) {
    Workspace ws;
    struct Case {
        std::string name;
        uint16_t samples, bits;
        std::vector<std::string> chain;
    };
    // K100 needs a last destination with a black channel the page can
    // show: gray, its one channel named black.
    const std::string grayBlack = ws.path("gray-black.icc");
    {
        tiffproof::ProfilePtr gray = makeGrayProfile();
        cmsNAMEDCOLORLIST* names = cmsAllocNamedColorList(nullptr, 1, 0, "", "");
        cmsUInt16Number pcs[3] = {0, 0, 0};
        cmsAppendNamedColor(names, "black", pcs, nullptr);
        cmsWriteTag(gray.get(), cmsSigColorantTableTag, names);
        cmsFreeNamedColorList(names);
        saveProfile(gray.get(), grayBlack);
    }
    const std::string spotLab = "50,70,55;60,-40,-40";
    const std::vector<Case> cases = {
        {"cmyk8-srgb", 4, 8, {}},
        {"cmyk8-k100-any", 4, 8, {"-d", grayBlack}},
        {"cmyk8-k100-pure", 4, 8, {"-d", grayBlack, "--k100", "pure"}},
        {"cmyk8-k100-off", 4, 8, {"-d", grayBlack, "-k", "0"}},
        {"cmyk16-k100-pure", 4, 16, {"-d", grayBlack, "--k100", "pure", "-j", "2"}},
        {"spots8-k100-pure", 6, 8, {"-d", grayBlack, "--k100", "pure", "--spot-lab", spotLab}},
        {"spots16-k100-any", 6, 16, {"-d", grayBlack, "--spot-lab", spotLab, "-j", "3"}},
        {"spots8-srgb", 6, 8, {"--spot-lab", spotLab}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = ws.path(c.name + ".tif");
        writeTiff(in, blackPatches(c.samples, c.bits, c.samples * c.bits));
        std::vector<std::string> args = {"-i", in, "-s", ws.cmyk, "--size", "11"};
        args.insert(args.end(), c.chain.begin(), c.chain.end());

        std::vector<std::string> pageArgs = args;
        pageArgs.insert(pageArgs.end(), {"--proof", ws.path("page.html")});
        const tiffproof::ScanResult scan = tiffproof::scanOptions(pageArgs);
        ASSERT_EQ(scan.outcome, tiffproof::ScanResult::Run) << scan.message;
        tiffproof::RunSummary summary;
        tiffproof::ProofPage page;
        {
            CapturedMessages quiet;
            page = tiffproof::buildProofPage(scan.settings, &summary, {}, "test");
        }

        std::vector<std::string> plates;  // per picture: the --plates value, empty for every ink
        std::vector<std::string> process, all;
        for (uint16_t i = 1; i <= c.samples; ++i) all.push_back(std::to_string(i));
        auto join = [](const std::vector<std::string>& list) {
            std::string text;
            for (const std::string& s : list) text += (text.empty() ? "" : ",") + s;
            return list.empty() ? std::string("none") : text;
        };
        size_t compared = 0;
        for (const auto& [name, png] : page.pictures) {
            std::string value;
            if (name == "gamut") continue;
            if (name == "process") {
                value = "1,2,3,4";
            } else if (name == "none") {
                value = "none";
            } else if (name.rfind("only:", 0) == 0) {
                value = std::to_string(std::stoi(name.substr(5)) + 1);
            } else if (name.rfind("without:", 0) == 0) {
                std::vector<std::string> others = all;
                others.erase(others.begin() + std::stoi(name.substr(8)));
                value = join(others);
            }
            std::vector<std::string> single = args;
            single.insert(single.end(), {"-o", ws.path("single.png"), "--resample", "area"});
            if (c.samples > 4) single.push_back("--show-spots");
            if (!value.empty()) single.insert(single.end(), {"--plates", value});
            const RunResult r = run(single);
            ASSERT_EQ(r.status, 0) << name << ": " << r.err;
            const std::vector<uint8_t> file = readFile(ws.path("single.png"));
            const Pixels want = decodePng(std::string(file.begin(), file.end()));
            const Pixels got = decodePng(png);
            ASSERT_EQ(got.width, want.width) << name;
            ASSERT_EQ(got.height, want.height) << name;
            ASSERT_EQ(got.channels, want.channels) << name;
            EXPECT_EQ(got.samples, want.samples) << name << " (--plates " << value << ")";
            ++compared;
        }
        // all, the inks alone and without each, paper, and process beside spots
        EXPECT_EQ(compared, 2 + 2 * c.samples + (c.samples > 4 ? 1 : 0));

        // The ink maps read from the same rows are those a scan of the
        // input on its own makes.
        tiffproof::Settings own = scan.settings;
        own.proofPath.clear();
        own.resample = tiffproof::Resample::Area;
        tiffproof::Raster unused;
        own.previewTo = [&unused](const tiffproof::PreviewFormat& f) {
            return std::make_unique<tiffproof::MemoryPreview>(f, unused);
        };
        CapturedMessages quiet;
        const tiffproof::InkLayout layout = tiffproof::PreviewPass(own).inkLayout();
        const tiffproof::InkMaps maps = scanInks(layout);
        ASSERT_EQ(page.inks.size(), maps.coverage.size());
        for (size_t i = 0; i < page.inks.size(); ++i) {
            std::vector<uint8_t> film = maps.coverage[i].pixels;
            for (uint8_t& v : film) v = static_cast<uint8_t>(255 - v);
            EXPECT_EQ(decodePng(page.inks[i].coverage).samples, film) << "ink " << i;
        }
        const Pixels total = decodePng(page.totalMap);
        ASSERT_EQ(total.samples.size(), maps.largestTotal.size() * 3);
        for (size_t p = 0; p < maps.largestTotal.size(); ++p) {
            const uint32_t v = total.samples[3 * p] << 16 | total.samples[3 * p + 1] << 8 | total.samples[3 * p + 2];
            ASSERT_EQ(v, maps.largestTotal[p]) << "pixel " << p;
        }
    }
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The page's pictures of the whole job (all inks, process, paper) are the
// previews of single runs with those plates, to the byte.
void expectPicturesOfSingleRuns(const Workspace& ws, const std::vector<std::string>& args,
                                const std::vector<std::string>& pageArgs) {
    const tiffproof::ScanResult scan = tiffproof::scanOptions(pageArgs);
    ASSERT_EQ(scan.outcome, tiffproof::ScanResult::Run) << scan.message;
    tiffproof::RunSummary summary;
    tiffproof::ProofPage page;
    {
        CapturedMessages quiet;
        page = tiffproof::buildProofPage(scan.settings, &summary, {}, "test");
    }
    const std::map<std::string, std::string> plates = {{"all", ""}, {"process", "1,2,3,4"}, {"none", "none"}};
    size_t compared = 0;
    for (const auto& [name, png] : page.pictures) {
        const auto found = plates.find(name);
        if (found == plates.end()) continue;
        std::vector<std::string> single = args;
        single.insert(single.end(), {"-o", ws.path("single.png"), "--resample", "area"});
        if (!found->second.empty()) single.insert(single.end(), {"--plates", found->second});
        const RunResult one = run(single);
        ASSERT_EQ(one.status, 0) << name << ": " << one.err;
        const std::vector<uint8_t> file = readFile(ws.path("single.png"));
        EXPECT_EQ(decodePng(png).samples, decodePng(std::string(file.begin(), file.end())).samples) << name;
        ++compared;
    }
    EXPECT_EQ(compared, plates.size());
}

// Past 16 inks, each ink alone and all but one have no pictures of their
// own (each picture goes through every ink, so these would cost the
// square of the inks): the page is still written, with every ink's
// separation and the views of the whole job, and says why in the legend;
// the pictures it has stay those of single runs. One file of more than 64
// extra channels is refused before anything is written; a job of that many
// plates, one file each, gets its page.
TEST(ProofPage, PastSixteenInksOnlyThePicturesOfEachInkAreLeftOut) {
    Workspace ws;
    enum Outcome { OwnPictures, NoOwnPictures, Refused };
    struct Case {
        uint16_t spots;
        bool plates;  // one file per ink, else one file of every ink
        Outcome outcome;
    };
    const Case cases[] = {
        {12, false, OwnPictures}, {13, false, NoOwnPictures}, {60, false, NoOwnPictures},
        {250, false, Refused},    {250, true, NoOwnPictures},
    };
    const std::string reason = "单个油墨和去掉一个油墨的精确图片: 输入有 ";
    for (const Case& c : cases) {
        SCOPED_TRACE(tiffproof::concat(c.spots, c.plates ? " spot plates" : " spots"));
        const auto inks = static_cast<uint16_t>(4 + c.spots);
        std::vector<std::string> args = {"-i", ws.path("spots.tif")};
        if (c.plates) {
            for (uint16_t i = 0; i < inks; ++i) {
                const std::string ink = i < 4 ? std::string("CMYK").substr(i, 1) : tiffproof::concat("Spot ", i - 3);
                writeTiff(ws.path("job(" + ink + ").tif"), noiseImage(8, 6, 1, 8, i));
            }
            args = {"--separations", ws.path("job")};
        } else {
            writeTiff(args[1], noiseImage(8, 6, inks, 8, c.spots));
        }
        std::string labs;
        for (uint16_t s = 0; s < c.spots; ++s) {
            labs += tiffproof::concat(s ? ";" : "", 30 + s % 60, ",", s % 41 - 20, ",", 20 - s % 37);
        }
        // A press profile, for the gamut view.
        args.insert(args.end(), {"-s", ws.cmyk, "-m", ws.cmyk, "--spot-lab", labs, "--size", "8"});
        std::vector<std::string> pageArgs = args;
        pageArgs.insert(pageArgs.end(), {"--proof", ws.path("page.html")});
        std::remove(ws.path("page.html").c_str());
        const RunResult r = run(pageArgs);
        if (c.outcome == Refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(tiffproof::concat("输入 TIFF 的额外通道过多: ", c.spots, " 个")), std::string::npos)
                << r.err;
            EXPECT_FALSE(exists(ws.path("page.html")));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string html = readText(ws.path("page.html"));
        EXPECT_EQ(occurrences(html, "\"coverage\":\"data:image/png;base64,"), inks);
        for (const char* view : {"all", "process", "none", "gamut"}) {
            EXPECT_EQ(occurrences(html, tiffproof::concat("\"", view, "\":\"data:image/png;base64,")), 1u) << view;
        }
        size_t own = 0;
        for (uint16_t i = 0; i < inks; ++i) {
            for (const char* set : {"only:", "without:"}) {
                own += occurrences(html, tiffproof::concat("\"", set, i, "\":\"data:image/png;base64,"));
            }
        }
        EXPECT_EQ(own, c.outcome == OwnPictures ? 2u * inks : 0u);
        EXPECT_EQ(occurrences(html, reason + std::to_string(inks) + " 个油墨"), c.outcome == OwnPictures ? 0u : 1u);
        // The pictures it has, in the case of most inks.
        if (c.plates) expectPicturesOfSingleRuns(ws, args, pageArgs);
    }
}

}  // namespace

// The page's pictures are encoded while the pass hands their rows in, row
// y of every picture in turn, on however many threads the run has.
TEST(PageEncoding, StreamedPicturesAreTheirRowsOnAnyThreadCount) {
    struct Shape {
        uint32_t width, height;
        uint16_t channels;
    };
    const std::vector<Shape> shapes = {{7, 5, 3}, {1, 9, 1}, {33, 2, 4}, {640, 40, 3}, {5, 1, 1}};
    std::vector<std::vector<uint8_t>> rasters;
    uint32_t seed = 12345;
    for (const Shape& s : shapes) {
        std::vector<uint8_t> r(static_cast<size_t>(s.width) * s.height * s.channels);
        for (uint8_t& v : r) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        rasters.push_back(std::move(r));
    }
    for (const unsigned threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(threads);
        tiffproof::PngStreams streams(threads);
        for (const Shape& s : shapes) streams.add(s.width, s.height, s.channels);
        for (uint32_t y = 0; y < 40; ++y) {
            for (size_t i = 0; i < shapes.size(); ++i) {
                const size_t rowBytes = static_cast<size_t>(shapes[i].width) * shapes[i].channels;
                if (y < shapes[i].height) streams.addRow(i, &rasters[i][y * rowBytes]);
            }
        }
        const std::vector<std::string> pngs = streams.finish();
        ASSERT_EQ(pngs.size(), shapes.size());
        for (size_t i = 0; i < shapes.size(); ++i) {
            const Pixels got = decodePng(pngs[i]);
            EXPECT_EQ(got.width, shapes[i].width);
            EXPECT_EQ(got.channels, shapes[i].channels);
            EXPECT_EQ(got.samples, rasters[i]) << "picture " << i;
        }
    }
}

TEST(PageEncoding, APictureShortOfRowsFailsAndAnAbandonedRunStops) {
    const std::vector<uint8_t> row(300 * 3, 128);
    for (const unsigned threads : {1u, 2u}) {
        tiffproof::PngStreams streams(threads);
        streams.add(300, 4, 3);
        streams.add(300, 4, 3);
        for (uint32_t y = 0; y < 4; ++y) streams.addRow(0, row.data());
        streams.addRow(1, row.data());
        try {
            streams.finish();
            ADD_FAILURE() << "a picture with rows missing was finished";
        } catch (const tiffproof::TiffproofError& e) {
            EXPECT_STREQ(e.what(), "校样页图片编码失败");
        }
    }
    // A run that fails mid-pass drops its streams with rows still queued.
    tiffproof::PngStreams abandoned(2);
    for (int i = 0; i < 4; ++i) abandoned.add(300, 1000, 3);
    for (uint32_t y = 0; y < 500; ++y) {
        for (size_t i = 0; i < 4; ++i) abandoned.addRow(i, row.data());
    }
}
