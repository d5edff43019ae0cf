// The preview describes itself: embedded profile of its colour space,
// orientation, print size, ink names, extra-sample kinds, software.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

#include "fixtures.h"

using namespace fixtures;
using tiffproof::ProfilePtr;

namespace {

struct Tags {
    uint16_t photometric = 0;
    std::vector<uint8_t> icc;
    bool hasOrientation = false;
    uint16_t orientation = 0;
    bool hasResolution = false;
    float xResolution = 0, yResolution = 0;
    uint16_t resolutionUnit = 0;
    std::vector<std::string> inkNames;
    std::string software;
    std::vector<uint16_t> extraSamples;
};

Tags readTags(const std::string& path) {
    Tags t;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) throw std::runtime_error("cannot read " + path);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    uint32_t size = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data)) {
        t.icc.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }
    t.hasOrientation = TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation) != 0;
    t.hasResolution = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xResolution) &&
                      TIFFGetField(tif, TIFFTAG_YRESOLUTION, &t.yResolution);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &t.resolutionUnit);
    const char* names = nullptr;
    uint16_t inks = 0;
    if (TIFFGetField(tif, TIFFTAG_INKNAMES, &names) && TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks)) {
        for (uint16_t i = 0; i < inks; ++i) {
            t.inkNames.emplace_back(names);
            names += t.inkNames.back().size() + 1;
        }
    }
    const char* software = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SOFTWARE, &software)) t.software = software;
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds)) t.extraSamples.assign(kinds, kinds + count);
    TIFFClose(tif);
    return t;
}

std::string description(cmsHPROFILE p) {
    char text[256] = {0};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    return text;
}

std::vector<std::string> colorantNames(cmsHPROFILE p) {
    std::vector<std::string> names;
    auto* table = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(p, cmsSigColorantTableTag));
    for (cmsUInt32Number i = 0; table && i < cmsNamedColorCount(table); ++i) {
        char name[256] = {0};
        cmsNamedColorInfo(table, i, name, nullptr, nullptr, nullptr, nullptr);
        names.push_back(name);
    }
    return names;
}

cmsCIEXYZ colorant(cmsHPROFILE p, cmsTagSignature sig) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, sig));
    return xyz ? *xyz : cmsCIEXYZ{-1, -1, -1};
}

ProfilePtr fromBytes(const std::vector<uint8_t>& b) {
    return ProfilePtr(cmsOpenProfileFromMem(b.data(), static_cast<cmsUInt32Number>(b.size())));
}

// A wide-gamut RGB with its own description: a preview made for it must not
// be taken for sRGB.
ProfilePtr wideRgb() {
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    tiffproof::ToneCurvePtr gamma(cmsBuildGamma(nullptr, 2.2));
    cmsToneCurve* curves[3] = {gamma.get(), gamma.get(), gamma.get()};
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    ProfilePtr p(cmsCreateRGBProfile(&d65, &primaries, curves));
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", "Wide test RGB");
    cmsWriteTag(p.get(), cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return p;
}

std::string inkNamesString(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += n + '\0';
    return s;
}

TEST(PreviewTags, EmbeddedProfileIsTheDestinations) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    saveProfile(wideRgb().get(), ws.path("wide.icc"));
    writeTiff(in, noiseImage(30, 20, 3, 8, 1));

    // Built-in sRGB as the destination: the built-in sRGB.
    ASSERT_EQ(run({"-i", in, "-o", out}).status, 0);
    Tags t = readTags(out);
    ProfilePtr embedded = fromBytes(t.icc);
    ASSERT_TRUE(embedded);
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    EXPECT_EQ(description(embedded.get()), description(srgb.get()));
    EXPECT_EQ(cmsGetColorSpace(embedded.get()), cmsSigRgbData);
    // A fixed creation date: the same run gives the same file at any time.
    struct tm created {};
    ASSERT_TRUE(cmsGetHeaderCreationDateTime(embedded.get(), &created));
    EXPECT_EQ(created.tm_year + 1900, 2000);
    EXPECT_EQ(t.software, "tiffproof " TIFFPROOF_VERSION);
    EXPECT_FALSE(t.hasOrientation);
    EXPECT_FALSE(t.hasResolution);

    // A named destination is embedded as its file.
    ASSERT_EQ(run({"-i", in, "-o", out, "-d", ws.path("wide.icc")}).status, 0);
    t = readTags(out);
    EXPECT_TRUE(t.icc == readFile(ws.path("wide.icc")));
    embedded = fromBytes(t.icc);
    ProfilePtr wide = wideRgb();
    EXPECT_EQ(description(embedded.get()), "Wide test RGB");
    for (cmsTagSignature sig : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
        const cmsCIEXYZ a = colorant(embedded.get(), sig), b = colorant(wide.get(), sig);
        EXPECT_NEAR(a.X, b.X, 1e-4);
        EXPECT_NEAR(a.Y, b.Y, 1e-4);
        EXPECT_NEAR(a.Z, b.Z, 1e-4);
    }

    // Only the last destination counts.
    ASSERT_EQ(run({"-i", in, "-o", out, "-d", ws.path("wide.icc") + "," + ws.cmyk}).status, 0);
    t = readTags(out);
    embedded = fromBytes(t.icc);
    EXPECT_EQ(colorantNames(embedded.get()), (std::vector<std::string>{"Cyan", "Magenta", "Yellow", "Black"}));
    EXPECT_EQ(t.photometric, PHOTOMETRIC_SEPARATED);

    // Lab output: ICCLab, described by the built-in Lab profile.
    ASSERT_EQ(run({"-i", in, "-o", out, "-d", ws.lab}).status, 0);
    t = readTags(out);
    EXPECT_EQ(t.photometric, PHOTOMETRIC_ICCLAB);
    embedded = fromBytes(t.icc);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(cmsGetColorSpace(embedded.get()), cmsSigLabData);

    // A device link last says nothing of its output side: no profile, and the run says so.
    const RunResult r = run({"-i", in, "-o", out, "-d", ws.cmyk + "," + ws.cmykLink});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(readTags(out).icc.empty());
    EXPECT_TRUE(containsInOrder(r.out, {"预览不嵌入 ICC: 设备链接的输出侧没有已知的 ICC\n"}));
}

TEST(PreviewTags, OrientationPrintSizeInksAndExtraKindsCarryOver) {
    Workspace ws;
    const std::string in = ws.path("in.tif"), out = ws.path("out.tif");
    Image img = noiseImage(150, 100, 6, 8, 3);
    img.extraSamples = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA};
    TiffOptions o;
    o.orientation = ORIENTATION_RIGHTTOP;
    o.xResolution = 300;
    o.yResolution = 150;
    o.resolutionUnit = RESUNIT_CENTIMETER;
    o.inkNames = inkNamesString({"Cyan", "Magenta", "Yellow", "Black", "PANTONE 185 C", "Opacity"});
    writeTiff(in, img, o);

    const RunResult r = run({"-i", in, "-o", out, "-s", ws.cmyk, "-d", ws.cmykLowerK});
    ASSERT_EQ(r.status, 0) << r.err;
    // libtiff must find nothing to warn about; the noise's K100 pixels with
    // other ink are flattened by the default rule, which says so.
    EXPECT_EQ(r.err,
              "警告: K100 保留把 0.39% 的已读像素 (K 为 100% 且带其他油墨，如四色黑、套版黑) 变成了纯黑，"
              "印刷时更浅；只让纯 K100 变成纯黑请用 --k100 pure\n");
    Tags t = readTags(out);
    EXPECT_EQ(t.photometric, PHOTOMETRIC_SEPARATED);
    EXPECT_TRUE(t.hasOrientation);
    EXPECT_EQ(t.orientation, ORIENTATION_RIGHTTOP);
    // 150 x 100 becomes 1000 x 667: the print size stays.
    ASSERT_TRUE(t.hasResolution);
    EXPECT_FLOAT_EQ(t.xResolution, 300.0f * 1000 / 150);
    EXPECT_FLOAT_EQ(t.yResolution, 150.0f * 667 / 100);
    EXPECT_EQ(t.resolutionUnit, RESUNIT_CENTIMETER);
    // Colour inks from the destination's colorant table, the rest from the input.
    EXPECT_EQ(t.inkNames, (std::vector<std::string>{"c", "m", "y", "k", "PANTONE 185 C", "Opacity"}));
    EXPECT_EQ(t.extraSamples, (std::vector<uint16_t>{EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA}));

    // No colorant table and no input names: C, M, Y, K and numbered spots.
    img.extraSamples = {};
    writeTiff(in, img);
    ASSERT_EQ(run({"-i", in, "-o", out, "-s", ws.cmyk, "-d", ws.cmykPlain}).status, 0);
    t = readTags(out);
    EXPECT_EQ(t.inkNames, (std::vector<std::string>{"C", "M", "Y", "K", "Spot 1", "Spot 2"}));
    EXPECT_EQ(t.extraSamples, (std::vector<uint16_t>{EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED}));

    // Names the Photoshop resources give reach InkNames without
    // --show-spots; the InkNames tag, when present, still comes first.
    o = TiffOptions();
    o.photoshop = joined({unicodeNamesResource({u"Gold", u"Varnish"})});
    writeTiff(in, img, o);
    ASSERT_EQ(run({"-i", in, "-o", out, "-s", ws.cmyk, "-d", ws.cmykPlain}).status, 0);
    EXPECT_EQ(readTags(out).inkNames, (std::vector<std::string>{"C", "M", "Y", "K", "Gold", "Varnish"}));
    o.inkNames = inkNamesString({"C", "M", "Y", "K", "PANTONE 185 C", ""});
    writeTiff(in, img, o);
    ASSERT_EQ(run({"-i", in, "-o", out, "-s", ws.cmyk, "-d", ws.cmykPlain}).status, 0);
    EXPECT_EQ(readTags(out).inkNames, (std::vector<std::string>{"C", "M", "Y", "K", "PANTONE 185 C", "Varnish"}));
    writeTiff(in, img);

    // An RGB preview names no inks but keeps the kinds.
    ASSERT_EQ(run({"-i", in, "-o", out, "-s", ws.cmyk}).status, 0);
    t = readTags(out);
    EXPECT_TRUE(t.inkNames.empty());
    EXPECT_EQ(t.photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(t.extraSamples.size(), 2u);
}

}  // namespace
