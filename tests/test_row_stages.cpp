// The display row stages on 4-pixel rows: ink flags, warning paint, gamut
// flags and the spot overprint, each against a plain computation.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/handles.h"
#include "common/profile_sides.h"
#include "convert/chain/spot_overprint.h"
#include "convert/stages/gamut_check.h"
#include "convert/stages/warning_overlay.h"
#include "press_profiles.h"

using fixtures::kNoPressProfiles;
using fixtures::kPress39;
using tiffproof::ProfilePtr;
using tiffproof::TransformPtr;
using tiffproof::WarningOverlay;

namespace {

// Samples given on the 8-bit scale, stored at the given depth.
std::vector<uint8_t> packed(const std::vector<uint32_t>& samples8, uint16_t bits) {
    std::vector<uint8_t> out;
    for (uint32_t v : samples8) {
        if (bits == 8) {
            out.push_back(static_cast<uint8_t>(v));
        } else {
            const auto w = static_cast<uint16_t>(v * 257);
            uint8_t b[2];
            std::memcpy(b, &w, 2);
            out.insert(out.end(), b, b + 2);
        }
    }
    return out;
}

uint32_t sampleAt(const std::vector<uint8_t>& row, size_t i, uint16_t bits) {
    if (bits == 8) return row[i];
    uint16_t w;
    std::memcpy(&w, &row[i * 2], 2);
    return w;
}

}  // namespace

TEST(InkFlags, TotalOfProcessAndSpotInksAgainstTheLimit) {
    // CMYK + two spots; the second spot stores full ink as 0.
    const std::vector<std::vector<uint32_t>> pixels = {
        {255, 255, 255, 255, 0, 255},  // 400 %: flagged
        {200, 200, 200, 0, 0, 255},    // 235 %
        {255, 255, 0, 0, 255, 255},    // exactly 300 %: not above the limit
        {255, 0, 0, 0, 255, 0},        // 100 + 100 + 100 (flipped spot) = 300 %
    };
    struct Case {
        const char* name;
        std::vector<WarningOverlay::SpotSample> spots;
        double limit;
    } cases[] = {
        {"process only", {}, 300},
        {"with spots", {{4, false}, {5, true}}, 300},
        {"with spots, lower limit", {{4, false}, {5, true}}, 250},
    };
    for (const uint16_t bits : {8, 16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");
            std::vector<uint32_t> flat;
            for (const auto& p : pixels) flat.insert(flat.end(), p.begin(), p.end());
            const std::vector<uint8_t> row = packed(flat, bits);
            ProfilePtr srgb(cmsCreate_sRGBProfile());
            const WarningOverlay overlay({0, 255, 255}, srgb.get(), 3, bits, c.limit, 4, c.spots);
            // The gamut bit already set on a pixel must survive.
            uint8_t flags[4] = {0, WarningOverlay::Gamut, 0, 0};
            WarningOverlay::Tally tally;
            overlay.markInk(row.data(), 4, 6, flags, tally);
            double largest = 0;
            for (size_t j = 0; j < 4; ++j) {
                double total = 0;
                for (size_t ch = 0; ch < 4; ++ch) total += pixels[j][ch] / 255.0 * 100.0;
                for (const auto& spot : c.spots) {
                    const uint32_t v = pixels[j][spot.sample];
                    total += (spot.flip ? 255 - v : v) / 255.0 * 100.0;
                }
                largest = std::max(largest, total);
                const uint8_t expected =
                    (j == 1 ? WarningOverlay::Gamut : 0) | (total > c.limit + 1e-9 ? WarningOverlay::Ink : 0);
                EXPECT_EQ(flags[j], expected) << "pixel " << j << ", total " << total;
            }
            EXPECT_NEAR(tally.largestInk, largest, 1e-9);
        }
    }
}

TEST(WarningPaint, FlaggedPixelsTakeTheColourAndAreCounted) {
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    // A CMYK -> CMYK device link: its output side has no profile, so the
    // warning colour is the plain complement of the RGB.
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[4] = {linear, linear, linear, linear};
    ProfilePtr link(cmsCreateLinearizationDeviceLink(cmsSigCmykData, curves));
    cmsFreeToneCurve(linear);
    struct Case {
        const char* name;
        cmsHPROFILE destination;
        uint16_t channels, stride;  // stride: samples per preview pixel, an alpha after the colour
        std::vector<uint32_t> warning8, warning16;
    } cases[] = {
        {"RGB", srgb.get(), 3, 4, {255, 0, 128}, {65535, 0, 32896}},
        // 65535 - 128 * 257 = 32639, which is 127.0 on the 8-bit scale.
        {"CMYK link", link.get(), 4, 5, {0, 255, 127, 0}, {0, 65535, 32639, 0}},
    };
    const uint8_t flags[4] = {0, WarningOverlay::Gamut, WarningOverlay::Ink,
                              WarningOverlay::Gamut | WarningOverlay::Ink};
    for (const uint16_t bits : {8, 16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");
            const WarningOverlay overlay({255, 0, 128}, c.destination, c.channels, bits, 0, 4);
            std::vector<uint32_t> before(4 * c.stride);
            for (size_t i = 0; i < before.size(); ++i) before[i] = (i * 37) % 251;
            std::vector<uint8_t> row = packed(before, bits);
            WarningOverlay::Tally tally;
            overlay.paint(row.data(), flags, 4, c.stride, tally);
            const uint32_t scale = bits == 8 ? 1 : 257;
            for (size_t j = 0; j < 4; ++j) {
                for (size_t s = 0; s < c.stride; ++s) {
                    uint32_t want = before[j * c.stride + s] * scale;
                    if (flags[j] && s < c.channels) want = bits == 8 ? c.warning8[s] : c.warning16[s];
                    EXPECT_EQ(sampleAt(row, j * c.stride + s, bits), want) << "pixel " << j << " sample " << s;
                }
            }
            EXPECT_EQ(tally.previewPixels, 4u);
            EXPECT_EQ(tally.gamutPixels, 2u);
            EXPECT_EQ(tally.inkPixels, 2u);
        }
    }
}

TEST(GamutFlags, ScreenPrimariesOutsideTheCoatedPressPaperColoursInside) {
    if (!kPress39) GTEST_SKIP() << kNoPressProfiles;
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    ProfilePtr press(cmsOpenProfileFromFile(kPress39, "r"));
    ASSERT_TRUE(press);
    // Known answers for FOGRA39: pure screen blue and green cannot be
    // printed; a mid grey and a skin tone can.
    const std::vector<uint32_t> pixels = {0, 0, 255, 0, 255, 0, 128, 128, 128, 200, 150, 130};
    const uint8_t expected[4] = {1, 1, 0, 0};
    for (const uint16_t bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        tiffproof::GamutCheck check(srgb.get(), 3, press.get(), static_cast<uint16_t>(bits / 8),
                                    INTENT_RELATIVE_COLORIMETRIC, false);
        const std::vector<uint8_t> row = packed(pixels, bits);
        uint8_t flags[4] = {9, 9, 9, 9};
        check.check(row.data(), 4, flags);
        for (size_t j = 0; j < 4; ++j) EXPECT_EQ(flags[j], expected[j]) << "pixel " << j;
    }
}

// The overprint model in the connection space, computed here through the
// engine's own XYZ transforms: paper shows the colour under the inks, full
// transparent ink on paper is the ink, an opaque ink covers, half a
// transparent ink multiplies by half its filter.
TEST(SpotOverprintStage, InksOverTheColourFollowTheModel) {
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    ProfilePtr xyz(cmsCreateXYZProfile());
    const std::vector<cmsCIELab> inks = {{50, 70, 50}, {95, 0, 0}};  // a transparent red, an opaque white
    const std::vector<double> opacities = {0.0, 1.0};
    const tiffproof::SpotOverprint overprint(srgb.get(), 3, srgb.get(), 3, INTENT_RELATIVE_COLORIMETRIC, 0, 1, inks,
                                             opacities);
    const uint8_t under[4][3] = {{255, 255, 255}, {255, 255, 255}, {0, 160, 220}, {0, 160, 220}};
    const uint8_t coverage[4][2] = {{0, 0}, {255, 0}, {0, 255}, {128, 0}};
    std::vector<double> scratch;
    uint8_t out[4][3];
    overprint.apply(&under[0][0], &coverage[0][0], 4, &out[0][0], scratch);

    TransformPtr toXyz(
        cmsCreateTransform(srgb.get(), TYPE_RGB_8, xyz.get(), TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    TransformPtr fromXyz(
        cmsCreateTransform(xyz.get(), TYPE_XYZ_DBL, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
    const cmsCIEXYZ* white = cmsD50_XYZ();
    for (size_t j = 0; j < 4; ++j) {
        cmsCIEXYZ v;
        cmsDoTransform(toXyz.get(), under[j], &v, 1);
        double* vs[3] = {&v.X, &v.Y, &v.Z};
        const double ws[3] = {white->X, white->Y, white->Z};
        for (size_t k = 0; k < inks.size(); ++k) {
            cmsCIEXYZ ink;
            cmsLab2XYZ(white, &ink, &inks[k]);
            const double is[3] = {ink.X, ink.Y, ink.Z};
            const double t = coverage[j][k] / 255.0;
            for (int c = 0; c < 3; ++c) {
                const double transparent = *vs[c] * (1 - t * (1 - is[c] / ws[c]));
                const double opaque = *vs[c] * (1 - t) + t * is[c];
                *vs[c] = (1 - opacities[k]) * transparent + opacities[k] * opaque;
            }
        }
        uint8_t want[3];
        cmsDoTransform(fromXyz.get(), &v, want, 1);
        // One step of tolerance: the stage and this computation round the
        // connection values in a different order.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[j][c], want[c], 1) << "pixel " << j << " sample " << c;
    }
}

// Each ink's folded layer against the model written out here, for a dark
// and a light ink at opacity 0, 1 and between, coverage 0, 1 and between,
// over paper, a mid and a dark colour; then the same through apply on 16-bit
// XYZ rows (XYZ in and out, so nothing but the model moves the colour), one
// ink at a time and two in channel order.
TEST(SpotOverprintStage, LayersFollowTheModelForEveryOpacityAndCoverage) {
    const cmsCIEXYZ white = *cmsD50_XYZ();
    const cmsCIELab dark = {20, 10, -40}, light = {92, -4, 12};
    const std::vector<cmsCIELab> labs = {dark, dark, dark, light, light, light};
    const std::vector<double> opacities = {0, 1, 0.35, 0, 1, 0.35};
    const size_t inks = labs.size();
    ProfilePtr xyz(cmsCreateXYZProfile());
    const tiffproof::SpotOverprint overprint(xyz.get(), 3, xyz.get(), 3, INTENT_RELATIVE_COLORIMETRIC, 0, 2, labs,
                                             opacities);
    ASSERT_EQ(overprint.inkCount(), inks);
    // (1 - s) of the transparent product plus s of the cover, per X, Y, Z.
    auto model = [&](cmsCIEXYZ v, size_t k, double t) {
        cmsCIEXYZ ink;
        cmsLab2XYZ(&white, &ink, &labs[k]);
        double* vs[3] = {&v.X, &v.Y, &v.Z};
        const double is[3] = {ink.X, ink.Y, ink.Z}, ws[3] = {white.X, white.Y, white.Z};
        const double s = opacities[k];
        for (int c = 0; c < 3; ++c) {
            const double transparent = *vs[c] * (1 - t * (1 - is[c] / ws[c]));
            const double opaque = *vs[c] * (1 - t) + t * is[c];
            *vs[c] = (1 - s) * transparent + s * opaque;
        }
        return v;
    };
    const uint16_t coverages[] = {0, 26214, 65535};  // t = 0, 0.4, 1
    const cmsCIEXYZ unders[] = {white, {0.30, 0.25, 0.10}, {0.02, 0.018, 0.03}};

    // Pixels of the row: (ink, coverage) pairs over one colour.
    struct Pixel {
        size_t under;
        std::vector<std::pair<size_t, uint16_t>> layers;
    };
    std::vector<Pixel> row;
    for (size_t u = 0; u < 3; ++u) {
        for (size_t k = 0; k < inks; ++k) {
            for (const uint16_t w : coverages) {
                const double t = w / 65535.0;
                const tiffproof::SpotOverprint::Layer l = overprint.layer(k);
                const cmsCIEXYZ want = model(unders[u], k, t);
                const double v[3] = {unders[u].X, unders[u].Y, unders[u].Z}, ws[3] = {want.X, want.Y, want.Z};
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(v[c] * (1 - t * l.darken[c]) + t * l.add[c], ws[c], 1e-12)
                        << "under " << u << ", ink " << k << ", coverage " << w << ", component " << c;
                }
                row.push_back({u, {{k, w}}});
            }
        }
        // Order matters once an ink covers: opaque dark then transparent
        // light, and a light filter then an opaque light over it.
        row.push_back({u, {{1, 65535}, {3, 65535}}});
        row.push_back({u, {{3, 26214}, {4, 65535}}});
        row.push_back({u, {{2, 26214}, {5, 26214}}});
    }

    const uint32_t format = tiffproof::pixelFormat(3, 2);
    TransformPtr encode(
        cmsCreateTransform(xyz.get(), TYPE_XYZ_DBL, xyz.get(), format, INTENT_RELATIVE_COLORIMETRIC, 0));
    TransformPtr decode(
        cmsCreateTransform(xyz.get(), format, xyz.get(), TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    const size_t n = row.size();
    std::vector<uint16_t> in(n * 3), coverage(n * inks, 0), out(n * 3);
    for (size_t j = 0; j < n; ++j) {
        cmsDoTransform(encode.get(), &unders[row[j].under], &in[j * 3], 1);
        for (const auto& [k, w] : row[j].layers) coverage[j * inks + k] = w;
    }
    std::vector<double> scratch;
    overprint.apply(reinterpret_cast<const uint8_t*>(in.data()), reinterpret_cast<const uint8_t*>(coverage.data()), n,
                    reinterpret_cast<uint8_t*>(out.data()), scratch);
    for (size_t j = 0; j < n; ++j) {
        cmsCIEXYZ v;  // the colour as the stage reads it
        cmsDoTransform(decode.get(), &in[j * 3], &v, 1);
        for (const auto& [k, w] : row[j].layers) v = model(v, k, w / 65535.0);
        uint16_t want[3];
        cmsDoTransform(encode.get(), &v, want, 1);
        // Exactly: the fold and the model part at most in a double's last
        // bit, which none of these colours brings to a step of the engine's
        // 1/32768 XYZ encoding.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[j * 3 + c], want[c]) << "pixel " << j << " component " << c;
    }
}

// With black point compensation the engine maps a profile's detected black
// point to the connection space's zero, so the darkest colours of some
// profiles (here rich magenta-black on Ghostscript's CMYK) land below it,
// and some dark yellows keep a Y above 0 with a Z below.
// The stage must still show them as the whole chain in one floating-point
// transform does, not as black; ordinary colours stay as they were.
TEST(SpotOverprintStage, ColoursBelowTheBlackPointKeepTheirColour) {
    ProfilePtr cmyk(cmsOpenProfileFromFile("/usr/share/color/icc/ghostscript/default_cmyk.icc", "r"));
    ASSERT_TRUE(cmyk) << "libgs-common's default_cmyk.icc";
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    const cmsUInt32Number bpc = cmsFLAGS_BLACKPOINTCOMPENSATION;
    const tiffproof::SpotOverprint overprint(cmyk.get(), 4, srgb.get(), 3, INTENT_RELATIVE_COLORIMETRIC, bpc, 1,
                                             {{50, 70, 50}});
    const uint8_t in[][4] = {{88, 212, 0, 244}, {60, 240, 0, 250}, {0, 255, 0, 255},  {255, 255, 255, 255},
                             {0, 0, 204, 255},  {0, 0, 187, 250},  {40, 30, 20, 200}, {0, 0, 0, 0}};
    const size_t n = sizeof in / sizeof in[0];
    const std::vector<uint8_t> coverage(n, 0);
    std::vector<double> scratch;
    std::vector<uint8_t> out(n * 3);
    overprint.apply(&in[0][0], coverage.data(), n, out.data(), scratch);

    TransformPtr direct(cmsCreateTransform(cmyk.get(), CHANNELS_SH(4) | BYTES_SH(1), srgb.get(), TYPE_RGB_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, bpc));
    bool belowBlackPoint = false, bluesBelowZero = false;
    for (size_t j = 0; j < n; ++j) {
        double want[3];
        cmsDoTransform(direct.get(), in[j], want, 1);
        // One step: the stage goes through the connection space in two
        // transforms, the reference in one.
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(out[j * 3 + c], std::lround(std::clamp(want[c], 0.0, 1.0) * 255), 1)
                << "pixel " << j << " sample " << c;
        }
        belowBlackPoint = belowBlackPoint || scratch[j * 3 + 1] <= 0;
        bluesBelowZero = bluesBelowZero || (scratch[j * 3 + 1] > 0 && scratch[j * 3 + 2] < 0);
    }
    EXPECT_TRUE(belowBlackPoint && bluesBelowZero) << "the fixture must reach below the black point";
}
