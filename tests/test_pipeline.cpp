/*
 * Tests the preview pipeline end to end. PreviewPass streaming output is compared byte for byte
 * with its full-resolution reference, and command-line runs are compared with a preview rebuilt
 * pixel by pixel through Little CMS transforms and bilinearInterpolate. Other tests cover
 * black-channel detection and the K100 messages, the pure K100 mode, and that only the rows and
 * columns the SamplingPlan needs are converted, each colour once. They also check that an
 * unreadable strip counts as zeros and that a failed write leaves the old output and no temporary
 * file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "convert/run/preview_pass.h"
#include "fixtures.h"
#include "imaging/interpolation.h"

using namespace fixtures;
using tiffproof::PreviewPass;

namespace {

// Cases list only the leading fields in aggregate initialisation; intents stay empty and
// black-point compensation and K100 preservation stay on unless a case gives the trailing fields.
struct Chain {
    std::string src, mid, second;
    std::vector<std::string> dst = {};
    std::vector<uint32_t> intents = {};
    bool bpc = true, k100 = true;
};

// Messages are captured while the converter is built, so setup output stays out of the test log.
std::unique_ptr<PreviewPass> makeConverter(const std::string& in, const std::string& out, const Chain& c) {
    CapturedMessages quiet;
    tiffproof::Settings s;
    s.inputPath = in;
    s.outputPath = out;
    s.srcIccPath = c.src;
    s.midIccPath = c.mid;
    s.secondSrcIccPath = c.second;
    s.dstIccPaths = c.dst;
    s.intents = c.intents;
    s.blackPointCompensation = c.bpc;
    s.preserveK100 = c.k100;
    // One worker: its colour memo and counts are the ones checked here.
    s.threads = 1;
    return std::make_unique<PreviewPass>(s);
}

// Streams the input into a file, and computes the same preview through the
// full-resolution image; both must agree byte for byte.
void expectStreamingMatchesReference(const std::string& in, const Chain& chain, const Workspace& ws) {
    std::vector<uint8_t> reference;
    {
        // The reference run gets its own output name, so the stat check below can show that
        // referencePreview wrote nothing there.
        auto conv = makeConverter(in, ws.path("reference.tif"), chain);
        CapturedMessages quiet;
        reference = conv->referencePreview();
    }
    const std::string out = ws.path("streamed.tif");
    {
        auto conv = makeConverter(in, out, chain);
        CapturedMessages quiet;
        conv->convert();
    }
    const Image streamed = readTiff(out);
    // Sizes are asserted first, so a mismatch reports lengths instead of comparing vectors of
    // different size.
    ASSERT_EQ(streamed.data.size(), reference.size());
    EXPECT_TRUE(streamed.data == reference) << "streamed preview differs from the reference";
    struct stat st;
    // stat fails when the file does not exist, which is what is required here.
    EXPECT_NE(stat(ws.path("reference.tif").c_str(), &st), 0) << "the reference run must write nothing";
}

// Sets the fourth sample to full scale where x + 3y is a multiple of every; with every 7 that
// marks (0,0), (7,0), (4,1) and (1,2). The image is taken by value, changed and returned.
Image withFullBlack(Image img, uint32_t every) {
    const uint32_t full = img.bits == 8 ? 255 : 65535;
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            if ((x + 3 * y) % every == 0) img.set(x, y, 3, full);
        }
    }
    return img;
}

// The streaming table's inputs, each its own test so they run side by side.
// Profiles are named as Workspace::expand names them (@cmyk).
struct StreamingCase {
    const char* id;  // the test's name
    const char* name;
    uint32_t w, h;
    uint16_t samples, bits;
    Chain chain;
    bool fullBlack;
};

// Lets gtest print a case by its readable name instead of its raw bytes.
void PrintTo(const StreamingCase& c, std::ostream* os) { *os << c.name; }

// Chains read {src, mid, second, dst}; an empty chain passes empty paths, and the last case also
// clears intents, black-point compensation and K100 preservation.
const StreamingCase kStreamingCases[] = {
    {"CmykSpotsDownPressK100",
     "cmyk+2 down, press simulation, K100",
     1500,
     900,
     6,
     8,
     {"@cmyk", "@cmykPlain", "", {"@cmyk"}},
     true},
    {"CmykSpots16BitToSrgb", "cmyk+2 16 bit to sRGB", 1100, 1300, 6, 16, {"@cmyk", "@cmyk", "", {}}, true},
    {"Rgb16BitEnlarged", "rgb 16 bit enlarged", 37, 23, 3, 16, {}, false},
    {"OnePixelWide", "one pixel wide", 1, 1500, 3, 8, {}, false},
    {"OnePixelHighK100", "one pixel high, K100", 1700, 1, 6, 16, {"@cmyk", "", "", {"@cmyk"}}, true},
    {"FiveSampleRgb", "5-sample rgb", 640, 480, 5, 8, {"@srgb", "", "", {"@cmyk", "@srgb"}}, false},
    {"Rgba16Bit", "rgba 16 bit", 1200, 1300, 4, 16, {"@srgb", "", "", {}}, false},
    {"GrayAlpha", "gray + alpha", 333, 1999, 2, 8, {}, false},
    {"DeviceLinkLastK100Off",
     "device link last, K100 off",
     900,
     700,
     5,
     8,
     {"@cmyk", "", "", {"@cmyk", "@link"}, {}, false, false},
     true},
};

class StreamingTable : public ::testing::TestWithParam<StreamingCase> {};

TEST_P(StreamingTable, MatchesTheFullResolutionReference) {
    const StreamingCase& c = GetParam();
    Workspace ws;
    Chain chain = c.chain;
    // Every path, empty ones included, goes through ws.expand, which turns placeholders such as
    // @cmyk into profiles in this workspace.
    for (std::string* path : {&chain.src, &chain.mid, &chain.second}) *path = ws.expand(*path);
    for (std::string& path : chain.dst) path = ws.expand(path);
    // Seeding with w + h gives each case different noise.
    Image img = noiseImage(c.w, c.h, c.samples, c.bits, c.w + c.h);
    if (c.fullBlack) img = withFullBlack(img, 7);
    const std::string in = ws.path("in.tif");
    writeTiff(in, img, TiffOptions{{}, 1, 7});
    expectStreamingMatchesReference(in, chain, ws);
}

// The case id becomes the test name, so each case runs and reports as its own test.
INSTANTIATE_TEST_SUITE_P(Pipeline, StreamingTable, ::testing::ValuesIn(kStreamingCases),
                         [](const ::testing::TestParamInfo<StreamingCase>& p) { return std::string(p.param.id); });

// The preview is the resampled full-resolution image that a plain per-pixel
// reading of the rules gives: colour through the chain, samples from the
// fifth on inverted, extra channels carried, full black made pure black.
TEST(Pipeline, PreviewIsTheResampledConvertedImage) {
    Workspace ws;
    struct Case {
        const char* name;
        uint16_t samples, bits;
        std::string src, dst;  // empty: built-in sRGB
        int black;             // black colorant index of dst, -1 none
        bool k100;
        std::string mid = "";     // intermediate profile
        bool fewColours = false;  // four levels per sample: colours repeat
    } cases[] = {
        {"rgb through built-in sRGB", 3, 8, "", "", -1, true},
        {"rgb 16 bit", 3, 16, "", "", -1, true},
        {"rgba keeps alpha", 4, 8, "", "", -1, true},
        {"5 samples: fourth carried, fifth inverted", 5, 16, ws.srgb, "", -1, true},
        {"cmyk+2: spots inverted", 6, 8, ws.cmyk, "", -1, true},
        {"cmyk+2 to cmyk with K100", 6, 8, ws.cmyk, ws.cmyk, 3, true},
        {"cmyk+2 16 bit to cmyk with K100", 6, 16, ws.cmyk, ws.cmykLowerK, 3, true},
        {"K100 off", 6, 8, ws.cmyk, ws.cmyk, 3, false},
        {"cmyk+2 16 bit through a press simulation, K100", 6, 16, ws.cmyk, ws.cmykLowerK, 3, true, ws.cmykPlain},
        {"rgb, few colours", 3, 8, "", "", -1, true, "", true},
        {"cmyk+2 16 bit, few colours, press simulation, K100", 6, 16, ws.cmyk, ws.cmykLowerK, 3, true, ws.cmykPlain,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t w = 300, h = 170;
        Image img = noiseImage(w, h, c.samples, c.bits, 99);
        // Quantises each sample: with 8 bits step is 85, so 200 becomes 200 / 86 * 85 = 170, and
        // colours repeat across the image.
        if (c.fewColours) {
            const uint32_t step = (c.bits == 8 ? 255 : 65535) / 3;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    for (uint16_t k = 0; k < c.samples; ++k) img.set(x, y, k, img.at(x, y, k) / (step + 1) * step);
        }
        // Only CMYK sources get full-black pixels, every fifth on the diagonal, so the K100 rule
        // has pixels to act on.
        if (c.samples >= 4 && c.src == ws.cmyk) img = withFullBlack(img, 5);
        if (c.src.empty() || c.src == ws.srgb) img.photometric = PHOTOMETRIC_RGB;  // RGB and extra channels
        const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
        writeTiff(in, img);
        std::vector<std::string> args = {"-i", in, "-o", out, "-k", c.k100 ? "1" : "0"};
        if (!c.src.empty()) {
            args.insert(args.end(), {"-s", c.src});
        }
        if (!c.dst.empty()) {
            args.insert(args.end(), {"-d", c.dst});
        }
        if (!c.mid.empty()) {
            args.insert(args.end(), {"-m", c.mid});
        }
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;

        // Opens the same profiles the run was given, built-in sRGB standing in for an empty path.
        tiffproof::ProfilePtr src(c.src.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(c.src.c_str(), "r"));
        tiffproof::ProfilePtr dst(c.dst.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(c.dst.c_str(), "r"));
        const uint32_t s = cmsChannelsOf(cmsGetColorSpace(src.get()));
        const uint32_t n = cmsChannelsOf(cmsGetColorSpace(dst.get()));
        const uint32_t bytes = c.bits / 8, full = c.bits == 8 ? 255 : 65535;
        // With a press simulation the colour goes source -> press, then press -> destination.
        tiffproof::ProfilePtr mid(c.mid.empty() ? nullptr : cmsOpenProfileFromFile(c.mid.c_str(), "r"));
        const uint32_t m = mid ? cmsChannelsOf(cmsGetColorSpace(mid.get())) : s;
        // Intent 1 (relative colorimetric) with black-point compensation in both steps; the format
        // flags give only channel count and byte depth.
        tiffproof::TransformPtr first(mid ? cmsCreateTransform(src.get(), CHANNELS_SH(s) | BYTES_SH(bytes), mid.get(),
                                                               CHANNELS_SH(m) | BYTES_SH(bytes), 1,
                                                               cmsFLAGS_BLACKPOINTCOMPENSATION)
                                          : nullptr);
        tiffproof::TransformPtr t(cmsCreateTransform(mid ? mid.get() : src.get(), CHANNELS_SH(m) | BYTES_SH(bytes),
                                                     dst.get(), CHANNELS_SH(n) | BYTES_SH(bytes), 1,
                                                     cmsFLAGS_BLACKPOINTCOMPENSATION));
        // For cmyk+2 to sRGB: s = 4, n = 3, extras = 2 and outSamples = 5.
        const uint32_t extras = c.samples - s, outSamples = n + extras;
        Image expected = makeImage(w, h, static_cast<uint16_t>(outSamples), c.bits);
        std::vector<uint8_t> colourIn(s * bytes), colourMid(m * bytes), colourOut(n * bytes);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // index gives a sample position, so it is scaled by the byte depth to reach the
                // byte offset.
                std::memcpy(colourIn.data(), &img.data[img.index(x, y, 0) * bytes], s * bytes);
                if (first) {
                    cmsDoTransform(first.get(), colourIn.data(), colourMid.data(), 1);
                    cmsDoTransform(t.get(), colourMid.data(), colourOut.data(), 1);
                } else {
                    cmsDoTransform(t.get(), colourIn.data(), colourOut.data(), 1);
                }
                std::memcpy(&expected.data[expected.index(x, y, 0) * bytes], colourOut.data(), n * bytes);
                // Extra channels follow the colour channels in order; those at source index 4 or
                // above are inverted, so for 5-sample RGB index 3 is carried and index 4 inverted.
                for (uint32_t e = 0; e < extras; ++e) {
                    const uint32_t v = img.at(x, y, static_cast<uint16_t>(s + e));
                    expected.set(x, y, static_cast<uint16_t>(n + e), s + e >= 4 ? full - v : v);
                }
                // The K100 test reads the source's sample 3 before conversion; where it is full,
                // every output colour channel is zeroed except the black colorant, which goes
                // full.
                if (c.k100 && c.black >= 0 && img.at(x, y, 3) == full) {
                    for (uint32_t ch = 0; ch < n; ++ch) {
                        expected.set(x, y, static_cast<uint16_t>(ch), static_cast<int>(ch) == c.black ? full : 0);
                    }
                }
            }
        }
        const Image preview = readTiff(out);
        ASSERT_EQ(preview.samples, outSamples);
        std::vector<uint8_t> resampled;
        // Resamples with the program's own interpolator to the preview's size, so the comparison
        // can be exact.
        tiffproof::bilinearInterpolate(expected.data, w, h, resampled, preview.width, preview.height,
                                       static_cast<uint16_t>(outSamples), c.bits);
        EXPECT_TRUE(preview.data == resampled);
    }
}

TEST(Pipeline, BlackChannelDetection) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    // Four-sample noise, converted from the CMYK profile below, holds full-K pixels mixed with
    // other ink.
    writeTiff(in, noiseImage(20, 20, 4, 8, 1));
    const std::string warning = "警告: 最后一个目标 ICC 未定义黑通道，K100 保留将不可用\n";
    // The noise holds K100 pixels with other ink; where the rule runs it says
    // how many it flattened.
    const std::string flattened =
        "警告: K100 保留把 0.75% 的已读像素 (K 为 100% 且带其他油墨，如四色黑、套版黑) "
        "变成了纯黑，印刷时更浅；只让纯 K100 变成纯黑请用 --k100 pure\n";
    // found is the detection line expected on stdout; warned and ruleRuns choose which of the two
    // messages, in that order, must make up stderr exactly.
    struct Case {
        std::string dst, k;
        std::string found;  // expected detection line, or ""
        bool warned, ruleRuns;
    } cases[] = {
        {ws.cmyk, "1", "检测到黑通道: Black 在索引 3\n", false, true},
        {ws.cmykLowerK, "1", "检测到黑通道: k 在索引 3\n", false, true},
        {ws.cmykLowerK, "0", "检测到黑通道: k 在索引 3\n", false, false},
        {ws.cmykPlain, "1", "", true, false},
        {ws.cmykPlain, "0", "", false, false},
        {ws.srgb, "1", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dst + " -k " + c.k);
        const RunResult r = run({"-i", in, "-o", out, "-s", ws.cmyk, "-d", c.dst, "-k", c.k});
        EXPECT_EQ(r.status, 0);
        // The detection marker must appear only for destinations that define a black channel,
        // whether or not K100 is on.
        EXPECT_EQ(r.out.find("检测到黑通道") != std::string::npos, !c.found.empty());
        if (!c.found.empty()) {
            EXPECT_NE(r.out.find(c.found), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.err, std::string(c.warned ? warning : "") + (c.ruleRuns ? flattened : ""));
    }
}

// --k100 pure: only K100 without other process ink becomes pure black; rich
// and registration black keep the chain's colour (as with -k 0). The default
// flattens all three and says how many carried other ink. Both resamplers.
TEST(Pipeline, K100PureKeepsRichAndRegistrationBlack) {
    Workspace ws;
    // Three 10-pixel patches: K alone, K with other inks, and all four inks full.
    const uint32_t patches[3][4] = {{0, 0, 0, 255}, {153, 102, 102, 255}, {255, 255, 255, 255}};
    Image img = makeImage(30, 4, 4, 8);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 30; ++x) {
            for (uint16_t c = 0; c < 4; ++c) img.set(x, y, c, patches[x / 10][c]);
        }
    }
    writeTiff(ws.path("in.tif"), img);
    for (const char* resample : {"bilinear", "area"}) {
        SCOPED_TRACE(resample);
        auto preview = [&](const std::vector<std::string>& extra, std::string* err = nullptr) {
            std::vector<std::string> args = {
                "-i",    ws.path("in.tif"), "-o", ws.path("out.tif"), "-s",    ws.cmyk, "-d",
                ws.cmyk, "--size",          "30", "--resample",       resample};
            args.insert(args.end(), extra.begin(), extra.end());
            const RunResult r = run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            if (err) *err = r.err;
            return readTiff(ws.path("out.tif"));
        };
        std::string defaultErr, pureErr;
        const Image chain = preview({"-k", "0"}), any = preview({}, &defaultErr),
                    pure = preview({"--k100", "pure"}, &pureErr);
        for (uint32_t patch = 0; patch < 3; ++patch) {
            SCOPED_TRACE(patch);
            // The middle pixel of each patch, on row 2, is away from the edges where resampling
            // blends neighbouring patches.
            const uint32_t x = patch * 10 + 5;
            for (uint16_t c = 0; c < 4; ++c) {
                const uint32_t pureBlack = c == 3 ? 255 : 0;
                EXPECT_EQ(any.at(x, 2, c), pureBlack);
                // Pure mode flattens only the K-only patch; the others must match the run with
                // K100 off.
                EXPECT_EQ(pure.at(x, 2, c), patch == 0 ? pureBlack : chain.at(x, 2, c));
            }
        }
        // Two of the three patches carry other ink with full K, so the default reports 20 of 30
        // pixels, 66.67%.
        EXPECT_NE(defaultErr.find("警告: K100 保留把 66.67% 的已读像素"), std::string::npos) << defaultErr;
        // Pure mode must print no warning at all.
        EXPECT_EQ(pureErr, "");
    }
}

TEST(Pipeline, ConvertsOnlyTheSamplesThePreviewReads) {
    Workspace ws;
    const std::string in = ws.path("in.tif");
    writeTiff(in, noiseImage(3000, 2000, 3, 8, 4), TiffOptions{{}, 1, 1});
    auto conv = makeConverter(in, ws.path("out.tif"), {});
    {
        CapturedMessages quiet;
        conv->convert();
    }
    // The plan for a 1000 by 667 preview gives the rows and columns that must be converted; the
    // counts must match it exactly.
    const tiffproof::SamplingPlan plan(3000, 2000, 1000, 667);
    EXPECT_EQ(conv->convertedRows(), plan.neededRows.size());
    EXPECT_EQ(conv->convertedPixels(), plan.neededRows.size() * plan.neededColumns.size());
    // An upper bound well below the 6,000,000 source pixels.
    EXPECT_LE(conv->convertedPixels(), 2000u * 1334u);

    // Each colour goes through the engine once, however often it is read.
    Image flat = makeImage(3000, 2000, 3, 8);
    for (uint32_t y = 0; y < 2000; ++y)
        for (uint32_t x = 0; x < 3000; ++x) flat.set(x, y, 0, x < 1500 ? 40 : 200 + (y & 1));
    writeTiff(in, flat, TiffOptions{{}, 1, 1});
    conv = makeConverter(in, ws.path("out.tif"), {});
    {
        CapturedMessages quiet;
        conv->convert();
    }
    EXPECT_EQ(conv->convertedPixels(), plan.neededRows.size() * plan.neededColumns.size());
    // With one worker, its colour memo sends only the three distinct colours through the chain.
    EXPECT_EQ(conv->chainPixels(), 3u);
}

// A strip whose compressed data is damaged fails to read: its rows count as
// zeros, the run goes on, and both paths still agree.
TEST(Pipeline, UnreadableRowsCountAsZeros) {
    Workspace ws;
    const std::string in = ws.path("in.tif");
    // One row per strip, so strip 10 holds row 10, which the error message below names.
    writeTiff(in, noiseImage(40, 30, 3, 8, 2), TiffOptions{{}, COMPRESSION_ADOBE_DEFLATE, 1});
    uint64_t offset = 0;
    {
        TIFF* tif = TIFFOpen(in.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint64_t* offsets = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
        // libtiff hands strip offsets back as 64-bit values.
        offset = offsets[10];
        TIFFClose(tif);
    }
    {
        std::fstream f(in, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        // Overwrites the start of strip 10's compressed data so decoding it fails.
        f.write("\xff\xff\xff\xff", 4);
    }
    const RunResult r = run({"-i", in, "-o", ws.path("out.tif")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("读取第 10 行失败\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("转换成功完成！"), std::string::npos);
    expectStreamingMatchesReference(in, {}, ws);
    // A preview row that reads source row 10 with nearly all its weight is nearly black.
    const Image preview = readTiff(ws.path("out.tif"));
    const tiffproof::SamplingPlan plan(40, 30, preview.width, preview.height);
    // Looks for the preview row whose lower source row is 10 with the smallest fraction f, that
    // is, the most weight on row 10.
    size_t best = plan.rows.size();
    for (size_t y = 0; y < plan.rows.size(); ++y) {
        if (plan.rows[y].i0 == 10 && (best == plan.rows.size() || plan.rows[y].f < plan.rows[best].f)) best = y;
    }
    ASSERT_LT(best, plan.rows.size());
    ASSERT_EQ(plan.rows[best].i0, 10u);
    // f below 0.05 puts over 95% of the weight on the zeroed row.
    ASSERT_LT(plan.rows[best].f, 0.05f);
    // At most 5% from a neighbouring value of up to 255 gives 12.75, so no sample may exceed 13.
    for (uint32_t x = 0; x < preview.width; ++x) EXPECT_LE(preview.at(x, static_cast<uint32_t>(best), 0), 13u);
}

// Runs the real binary with a file-size limit, as a full disk would behave.
TEST(Pipeline, AFailedWriteFailsTheRunAndLeavesNoFile) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    writeTiff(in, noiseImage(300, 200, 3, 8, 2));
    writeFile(out, "old");
    const RunResult r = runChild(TIFFPROOF_BINARY, {"-i", in, "-o", out}, 120, 0, {}, 200000);
    // Exit status 1 marks the failed write.
    EXPECT_EQ(r.status, 1);
    const std::string& err = r.err;
    EXPECT_NE(err.find("写入第 "), std::string::npos) << err;
    const std::string tail = "错误: 写入输出 TIFF 失败\n";
    ASSERT_GE(err.size(), tail.size());
    // The run must end with the output-failure line, after the message about the failed row write.
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    // The earlier output file must keep its old content.
    EXPECT_EQ(readFile(out), std::vector<uint8_t>({'o', 'l', 'd'}));
    // Any entry beyond the expected count is taken as a temporary file the run left behind.
    EXPECT_EQ(ws.dir.entries().size(), 13u) << "a temporary file was left behind";
}

}  // namespace
