#include "dynamic_icc.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "../common/error.h"
#include "../common/messages.h"
#include "../common/worker_threads.h"
#include "grid_fit.h"

namespace tiffproof {

bool plausibleSample(const ColorSample& s) {
    // Written so that NaN fails every test.
    for (int a = 0; a < s.channels; ++a) {
        if (!(s.deviceValues[a] >= 0.0f && s.deviceValues[a] <= 1.0f)) return false;
    }
    return s.labCount == 3 && s.lab[0] >= 0.0f && s.lab[0] <= 100.0f && std::fabs(s.lab[1]) <= 200.0f &&
           std::fabs(s.lab[2]) <= 200.0f;
}

namespace {

// The paper: the sample with the least ink (CMYK values are ink; gray and
// RGB values are light, so their ink is 1 - v).
const ColorSample& paperOf(const std::vector<ColorSample>& samples, int n) {
    auto ink = [n](const ColorSample& s) {
        double sum = 0;
        for (int a = 0; a < n; ++a) sum += n == 4 ? s.deviceValues[a] : 1.0 - s.deviceValues[a];
        return sum;
    };
    const ColorSample* paper = &samples.front();
    for (const ColorSample& s : samples) {
        if (ink(s) < ink(*paper)) paper = &s;
    }
    return *paper;
}

}  // namespace

std::string whyNoProfile(const std::vector<ColorSample>& samples, int n) {
    // Fewer than n + 1 samples cannot tell n channels apart.
    if (samples.size() < static_cast<size_t>(n) + 1) {
        return concat("样本过少: ", samples.size(), " 个，至少需要 ", n + 1, " 个");
    }
    // Media-relative colour divides by the paper; a dark "paper" is no white.
    constexpr float kLightestPaper = 50.0f;
    const ColorSample& paper = paperOf(samples, n);
    if (paper.lab[0] < kLightestPaper) {
        return concat("没有可作纸白的浅色样本: 墨量最少的样本 L* = ", paper.lab[0]);
    }
    // Every channel and the lightness have to vary, or the table is flat.
    constexpr float kSpread = 0.01f;  // 1 %
    for (int a = 0; a < n; ++a) {
        float lo = 1.0f, hi = 0.0f;
        for (const ColorSample& s : samples) {
            lo = std::min(lo, s.deviceValues[a]);
            hi = std::max(hi, s.deviceValues[a]);
        }
        if (hi - lo < kSpread) return concat("设备值在第 ", a + 1, " 通道上没有变化");
    }
    float lo = 100.0f, hi = 0.0f;
    for (const ColorSample& s : samples) {
        lo = std::min(lo, s.lab[0]);
        hi = std::max(hi, s.lab[0]);
    }
    if (hi - lo < 1.0f) return "L* 没有变化";
    return std::string();
}

namespace {

constexpr int kGridPoints = 17;  // A2B0: points per device axis
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing needs runs per second, not accuracy: the inversion of 33^3 nodes
// takes minutes under the sanitizers.
constexpr int kInverseGridPoints = 9;
#else
constexpr int kInverseGridPoints = 33;  // B2A0: points per Lab axis
#endif

struct Measurement {
    std::array<double, 4> device{};
    Lab3 lab{};
};

std::array<double, 4> deviceOf(const ColorSample& s) {
    return {s.deviceValues[0], s.deviceValues[1], s.deviceValues[2], s.deviceValues[3]};
}

// Coarse-to-fine: each level starts from the previous one's result, which
// the conjugate-gradient solver needs far fewer iterations to refine. A
// strongly smoothed fit carries the shape between the measurements; a
// second, lightly smoothed fit of its residuals, pulled to zero away from
// the data, follows the measurements closely where they are.
// Empties data once the systems are gathered from it.
std::vector<double> fitA2B(int n, std::vector<ColorSample>& data) {
    // Tuned on press characterisation data (FOGRA39L): the first keeps the
    // error on left-out samples low, the second two bring the fit at the
    // samples well under 1 ΔE on average.
    constexpr double kSmoothness = 2e-4;
    constexpr double kDetail = 1e-6;
    constexpr double kRidge = 1e-4;
    constexpr double kPull = 1e-7;
    // Every level's system gathered in one pass; then the samples go.
    std::vector<GridFit> levels;
    for (int g : {5, 9, kGridPoints}) levels.emplace_back(DeviceGrid{n, g});
    std::vector<Weight> w;
    for (const ColorSample& s : data) {
        const std::array<double, 4> device = deviceOf(s);
        const Lab3 lab{s.lab[0], s.lab[1], s.lab[2]};
        for (GridFit& level : levels) level.add(device, lab, w);
    }
    std::vector<ColorSample>().swap(data);

    std::vector<double> table;
    const GridFit* previous = nullptr;
    for (const GridFit& level : levels) {
        const DeviceGrid& grid = level.grid();
        std::vector<double> guess;
        if (previous) {
            guess.resize(grid.nodes() * 3);
            double d[4];
            for (size_t j = 0; j < grid.nodes(); ++j) {
                grid.position(j, d);
                const Lab3 v = evaluate(previous->grid(), table, d, w);
                for (int c = 0; c < 3; ++c) guess[j * 3 + c] = v[c];
            }
        }
        table = level.solve(guess, kSmoothness, kPull);
        previous = &level;
    }
    const std::vector<double> detail = levels.back().solveResiduals(table, kDetail, kRidge);
    for (size_t j = 0; j < table.size(); ++j) table[j] += detail[j];
    return table;
}

// Euclidean projection onto the unit box, and for four or more channels
// onto total ink at most limit as well.
void project(double* d, int n, double limit) {
    for (int a = 0; a < n; ++a) d[a] = std::min(1.0, std::max(0.0, d[a]));
    double sum = 0;
    for (int a = 0; a < n; ++a) sum += d[a];
    if (sum <= limit) return;
    double lo = 0.0, hi = 1.0;
    for (int it = 0; it < 60; ++it) {
        const double tau = 0.5 * (lo + hi);
        double s = 0;
        for (int a = 0; a < n; ++a) s += std::min(1.0, std::max(0.0, d[a] - tau));
        (s > limit ? lo : hi) = tau;
    }
    for (int a = 0; a < n; ++a) d[a] = std::min(1.0, std::max(0.0, d[a] - hi));
}

// Inverts the fitted A2B table: for a Lab target, the device value whose
// colour is closest (ΔE76), within the ink limit. For CMYK, black follows
// the target's lightness (none above L* 65, rising to full black at the
// darkest colour the press makes); the colour match takes precedence.
class Inverter {
public:
    Inverter(const DeviceGrid& grid, const std::vector<double>& table, double inkTotal)
        : grid_(grid), table_(table), limit_(inkTotal) {
        const int n = grid.n;
        const int per = n == 1 ? 65 : n == 3 ? 17 : 7;
        const DeviceGrid cand{n, per};
        darkestL_ = 100.0;
        for (size_t j = 0; j < cand.nodes(); ++j) {
            std::array<double, 4> d{};
            cand.position(j, d.data());
            project(d.data(), n, limit_);
            const Lab3 lab = evaluate(grid_, table_, d.data(), scratch_);
            candidates_.push_back({d, lab});
            darkestL_ = std::min(darkestL_, lab[0]);
        }
    }

    // The candidate that comes closest to target: where the search starts.
    std::array<double, 4> nearestCandidate(const Lab3& target) const {
        std::array<double, 4> best{};
        double bestCost = std::numeric_limits<double>::infinity();
        for (const Measurement& c : candidates_) {
            const double cost = costOf(c.lab, c.device.data(), target);
            if (cost < bestCost) {
                bestCost = cost;
                best = c.device;
            }
        }
        return best;
    }

    // Lab's change per unit of each ink at d (where Lab is f), by forward
    // differences (backward at the solid).
    using Jacobian = Eigen::Matrix<double, 3, Eigen::Dynamic, 0, 3, 4>;
    Jacobian jacobianAt(const std::array<double, 4>& d, const Lab3& f) {
        const int n = grid_.n;
        Jacobian jac(3, n);
        for (int a = 0; a < n; ++a) {
            std::array<double, 4> p = d;
            double step = 1e-3;
            if (p[a] + step > 1.0) step = -step;
            p[a] += step;
            const Lab3 fp = evaluate(grid_, table_, p.data(), scratch_);
            for (int c = 0; c < 3; ++c) jac(c, a) = (fp[c] - f[c]) / step;
        }
        return jac;
    }

    std::array<double, 4> solve(const Lab3& target) {
        const int n = grid_.n;
        using Small = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 4, 4>;
        using SmallVec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 4, 1>;
        double damping = 1e-3;
        std::array<double, 4> d = nearestCandidate(target);
        Lab3 f = evaluate(grid_, table_, d.data(), scratch_);
        double cost = costOf(f, d.data(), target);
        for (int it = 0; it < 60 && damping < 1e8; ++it) {
            const Jacobian jac = jacobianAt(d, f);
            Eigen::Vector3d r(f[0] - target[0], f[1] - target[1], f[2] - target[2]);
            Small a = jac.transpose() * jac;
            SmallVec grad = jac.transpose() * r;
            if (n == 4) {
                a(3, 3) += kBlackWeight;
                grad(3) += kBlackWeight * (d[3] - blackFor(target[0]));
            }
            bool improved = false;
            while (damping < 1e8) {
                Small m = a;
                for (int k = 0; k < n; ++k) m(k, k) += damping * (1.0 + a(k, k));
                const SmallVec delta = m.ldlt().solve(-grad);
                std::array<double, 4> next = d;
                for (int k = 0; k < n; ++k) next[k] += delta(k);
                project(next.data(), n, limit_);
                const Lab3 fn = evaluate(grid_, table_, next.data(), scratch_);
                const double nc = costOf(fn, next.data(), target);
                if (nc < cost) {
                    double moved = 0;
                    for (int k = 0; k < n; ++k) moved += std::fabs(next[k] - d[k]);
                    d = next;
                    f = fn;
                    cost = nc;
                    damping = std::max(1e-6, damping / 4);
                    improved = moved > 1e-9;
                    break;
                }
                damping *= 4;
            }
            if (!improved) break;
        }
        return d;
    }

private:
    static constexpr double kBlackWeight = 4.0;  // ΔE² per unit of black off the rule

    double blackFor(double lightness) const {
        const double start = 65.0;
        if (lightness >= start) return 0.0;
        const double span = std::max(1.0, start - darkestL_);
        const double t = std::min(1.0, (start - lightness) / span);
        return std::pow(t, 1.5);
    }

    double costOf(const Lab3& lab, const double* d, const Lab3& target) const {
        double e = 0;
        for (int c = 0; c < 3; ++c) e += (lab[c] - target[c]) * (lab[c] - target[c]);
        if (grid_.n == 4) {
            const double k = d[3] - blackFor(target[0]);
            e += kBlackWeight * k * k;
        }
        return e;
    }

    const DeviceGrid& grid_;
    const std::vector<double>& table_;
    double limit_;
    double darkestL_ = 0.0;
    std::vector<Measurement> candidates_;
    std::vector<Weight> scratch_;
};

// Lab to XYZ and back, D50, XYZ with Y = 1 for the perfect diffuser.
cmsCIEXYZ toXYZ(const Lab3& lab) {
    cmsCIELab l{lab[0], lab[1], lab[2]};
    cmsCIEXYZ xyz;
    cmsLab2XYZ(cmsD50_XYZ(), &xyz, &l);
    return xyz;
}

Lab3 toLab(const cmsCIEXYZ& xyz) {
    cmsCIELab l;
    cmsXYZ2Lab(cmsD50_XYZ(), &l, &xyz);
    return {l.L, l.a, l.b};
}

cmsColorSpaceSignature spaceFor(int channels) {
    return channels == 1 ? cmsSigGrayData : channels == 3 ? cmsSigRgbData : cmsSigCmykData;
}

// The profile around the two tables. The tables are 16-bit: Little CMS 2.14
// can store no floating-point table in lutAtoBType / lutBtoAType, and its
// floating-point 4-input interpolation reads past the table for inputs just
// below 1.0. 16-bit tables behave the same in memory and in a file.
ProfilePtr assembleProfile(int n, const cmsCIEXYZ& paperXYZ, const std::vector<cmsUInt16Number>& a2b,
                           const std::vector<cmsUInt16Number>& b2a, double inkLimit) {
    ProfilePtr profile(cmsCreateProfilePlaceholder(nullptr));
    if (!profile) return nullptr;
    cmsHPROFILE p = profile.get();
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, spaceFor(n));
    cmsSetPCS(p, cmsSigLabData);
    cmsSetHeaderRenderingIntent(p, INTENT_RELATIVE_COLORIMETRIC);

    cmsMLU* desc = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(desc, "en", "US", "tiffproof dynamic profile");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
    cmsMLUfree(desc);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, &paperXYZ);

    // lutAtoBType and lutBtoAType carry curves on both sides of the table;
    // identity curves keep the pipelines storable without changing them.
    PipelinePtr forward(cmsPipelineAlloc(nullptr, n, 3));
    PipelinePtr reverse(cmsPipelineAlloc(nullptr, 3, n));
    if (!forward || !reverse) return nullptr;
    bool ok = cmsPipelineInsertStage(forward.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, n, nullptr)) &&
              cmsPipelineInsertStage(forward.get(), cmsAT_END,
                                     cmsStageAllocCLut16bit(nullptr, kGridPoints, n, 3, a2b.data())) &&
              cmsPipelineInsertStage(forward.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) &&
              cmsPipelineInsertStage(reverse.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) &&
              cmsPipelineInsertStage(reverse.get(), cmsAT_END,
                                     cmsStageAllocCLut16bit(nullptr, kInverseGridPoints, 3, n, b2a.data())) &&
              cmsPipelineInsertStage(reverse.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, n, nullptr));
    ok = ok && cmsWriteTag(p, cmsSigAToB0Tag, forward.get()) && cmsWriteTag(p, cmsSigBToA0Tag, reverse.get());
    if (ok && inkLimit > 0 && n >= 4) ok = cmsLinkTag(p, cmsSigAToB1Tag, cmsSigAToB0Tag);
    if (!ok) return nullptr;
    return profile;
}

// A table value in [0, 1] as a 16-bit table entry.
cmsUInt16Number tableWord(double v) {
    return static_cast<cmsUInt16Number>(std::lround(std::min(1.0, std::max(0.0, v)) * 65535.0));
}

// Builds the profile from plausible samples that can define one.
ProfilePtr fitProfile(std::vector<ColorSample>& data, int n, double inkLimit);

}  // namespace

ProfilePtr buildDynamicProfile(std::vector<ColorSample> samples, int channels, double inkLimit) {
    if (channels != 1 && channels != 3 && channels != 4) return nullptr;
    const int n = channels;
    samples.erase(std::remove_if(samples.begin(), samples.end(),
                                 [n](const ColorSample& s) { return s.channels != n || !plausibleSample(s); }),
                  samples.end());
    if (!whyNoProfile(samples, n).empty()) return nullptr;
    try {
        return fitProfile(samples, n, inkLimit);
    } catch (const std::bad_alloc&) {
        throw TiffproofError("内存不足");
    } catch (const std::system_error&) {
        throw TiffproofError("内存不足");  // a worker thread that could not start
    }
}

namespace {

ProfilePtr fitProfile(std::vector<ColorSample>& data, int n, double inkLimit) {
    const ColorSample& paper = paperOf(data, n);
    const cmsCIEXYZ paperXYZ = toXYZ({paper.lab[0], paper.lab[1], paper.lab[2]});
    const cmsCIEXYZ* d50 = cmsD50_XYZ();

    // Media-relative colorimetry: XYZ scaled per component by D50 / paper.
    for (ColorSample& s : data) {
        cmsCIEXYZ xyz = toXYZ({s.lab[0], s.lab[1], s.lab[2]});
        xyz.X *= d50->X / paperXYZ.X;
        xyz.Y *= d50->Y / paperXYZ.Y;
        xyz.Z *= d50->Z / paperXYZ.Z;
        const Lab3 lab = toLab(xyz);
        for (int c = 0; c < 3; ++c) s.lab[c] = static_cast<float>(lab[c]);
    }

    const DeviceGrid grid{n, kGridPoints};
    const std::vector<double> fitted = fitA2B(n, data);

    // Tables hold Lab as Little CMS encodes version 4 Lab in its pipelines:
    // L* / 100, (a* + 128) / 255, (b* + 128) / 255.
    std::vector<cmsUInt16Number> a2b(fitted.size());
    for (size_t j = 0; j < grid.nodes(); ++j) {
        const double enc[3] = {fitted[j * 3] / 100.0, (fitted[j * 3 + 1] + 128.0) / 255.0,
                               (fitted[j * 3 + 2] + 128.0) / 255.0};
        for (int c = 0; c < 3; ++c) a2b[j * 3 + c] = tableWord(enc[c]);
    }

    // Total ink stays a little under the limit so that 16-bit storage of the
    // table cannot round a sum above it.
    const double limit = (inkLimit > 0 && n >= 4) ? inkLimit / 100.0 - 1e-4 : std::numeric_limits<double>::infinity();
    const DeviceGrid labGrid{3, kInverseGridPoints};
    std::vector<cmsUInt16Number> b2a(labGrid.nodes() * n);
    // The Lab nodes are independent: share them out over the cores.
    const unsigned workers = std::max(1u, std::min(8u, usableCores()));
    runWorkers(workers, [&](unsigned w) {
        Inverter inverter(grid, fitted, limit);
        double t[3];
        for (size_t j = w; j < labGrid.nodes(); j += workers) {
            labGrid.position(j, t);
            const std::array<double, 4> d = inverter.solve({100.0 * t[0], 255.0 * t[1] - 128.0, 255.0 * t[2] - 128.0});
            for (int a = 0; a < n; ++a) b2a[j * n + a] = tableWord(d[a]);
        }
    });

    return assembleProfile(n, paperXYZ, a2b, b2a, inkLimit);
}

}  // namespace

ProfilePtr createDynamicICC(const std::string& path, const SampleDevice& device, double inkLimit) {
    const int channels = device.channels;
    // Only gray, RGB and CMYK are modelled; a table of 17^N entries for other
    // channel counts is never allocated.
    if (channels != 1 && channels != 3 && channels != 4) {
        warn("警告：动态 ICC 不支持 ", channels, " 通道的样本数据");
        return nullptr;
    }
    std::vector<ColorSample> samples;
    size_t skipped = 0;
    try {
        if (!readUsableSamples(path, device, samples, skipped)) {
            warn("警告：无法打开动态 ICC 数据文件: ", path);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        throw TiffproofError("内存不足");
    }
    if (skipped > 0) {
        warn("警告：在 ", path, " 中跳过 ", skipped,
             " 行超出合理范围的样本 (L* 0…100，a* 与 b* 在 ±200 内，设备值 0…100%)");
    }
    if (samples.empty()) {
        warn("警告：在 ", path, " 中未找到有效样本");
        return nullptr;
    }
    const std::string why = whyNoProfile(samples, channels);
    if (!why.empty()) {
        warn("警告：", path, " 中的样本无法定义动态 ICC: ", why);
        return nullptr;
    }
    return buildDynamicProfile(std::move(samples), channels, inkLimit);
}

}  // namespace tiffproof
