#include "dynamic_icc.h"

#include <Eigen/Dense>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include "../common/error.h"
#include "../common/messages.h"
#include "../common/worker_threads.h"

namespace tiffproof {

bool readColorSamples(const std::string& path, int channels, std::vector<ColorSample>& samples) {
    std::ifstream file(path);
    if (!file) return false;
    if (channels < 1 || channels > ColorSample::kMaxChannels) return true;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        ColorSample sample;
        double v;
        while (sample.channels < channels && in >> v) {
            sample.deviceValues[sample.channels++] = static_cast<float>(v / 100.0);
        }
        while (sample.labCount < 3 && in >> v) sample.lab[sample.labCount++] = static_cast<float>(v);
        if (sample.channels == channels) samples.push_back(sample);
    }
    return true;
}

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

constexpr int kGridPoints = 17;         // A2B0: points per device axis
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing needs runs per second, not accuracy: the inversion of 33^3 nodes
// takes minutes under the sanitizers.
constexpr int kInverseGridPoints = 9;
#else
constexpr int kInverseGridPoints = 33;  // B2A0: points per Lab axis
#endif

struct Weight {
    size_t node;
    double w;
};

// A grid of g points per axis over [0,1]^n, first input varying slowest, as
// Little CMS lays out its lookup tables.
struct DeviceGrid {
    int n;
    int g;

    size_t nodes() const {
        size_t m = 1;
        for (int i = 0; i < n; ++i) m *= static_cast<size_t>(g);
        return m;
    }
    size_t stride(int axis) const {
        size_t s = 1;
        for (int i = n - 1; i > axis; --i) s *= static_cast<size_t>(g);
        return s;
    }

    // The nodes and weights Little CMS interpolates from at device value d:
    // linear in 1-D, tetrahedral in 3-D, and in 4-D linear along the first
    // input between two tetrahedral lookups. Fitting with the same weights
    // makes the table reproduce the measurements as the engine evaluates it.
    void weights(const double* d, std::vector<Weight>& out) const {
        out.clear();
        size_t base = 0;
        double r[4] = {0, 0, 0, 0};
        size_t st[4] = {0, 0, 0, 0};
        for (int a = 0; a < n; ++a) {
            double v = d[a];
            if (!(v > 0.0)) v = 0.0;
            if (v > 1.0) v = 1.0;
            const double p = v * (g - 1);
            int i0 = static_cast<int>(std::floor(p));
            if (i0 >= g - 1) {
                i0 = g - 1;
                r[a] = 0.0;
            } else {
                r[a] = p - i0;
            }
            st[a] = stride(a);
            base += static_cast<size_t>(i0) * st[a];
        }
        auto tetra = [&](size_t origin, int first, double scale) {
            int o[3] = {first, first + 1, first + 2};
            std::sort(o, o + 3, [&](int x, int y) { return r[x] > r[y]; });
            size_t node = origin;
            out.push_back({node, scale * (1.0 - r[o[0]])});
            double prev = r[o[0]];
            for (int k = 0; k < 3 && prev > 0.0; ++k) {
                node += st[o[k]];
                const double next = k < 2 ? r[o[k + 1]] : 0.0;
                out.push_back({node, scale * (prev - next)});
                prev = next;
            }
        };
        if (n == 1) {
            out.push_back({base, 1.0 - r[0]});
            if (r[0] > 0.0) out.push_back({base + st[0], r[0]});
        } else if (n == 3) {
            tetra(base, 0, 1.0);
        } else {
            tetra(base, 1, 1.0 - r[0]);
            if (r[0] > 0.0) tetra(base + st[0], 1, r[0]);
        }
    }

    // Device value of a node.
    void position(size_t node, double* d) const {
        for (int a = n - 1; a >= 0; --a) {
            d[a] = static_cast<double>(node % static_cast<size_t>(g)) / (g - 1);
            node /= static_cast<size_t>(g);
        }
    }
};

using Lab3 = std::array<double, 3>;

struct Measurement {
    std::array<double, 4> device{};
    Lab3 lab{};
};

std::array<double, 4> deviceOf(const ColorSample& s) {
    return {s.deviceValues[0], s.deviceValues[1], s.deviceValues[2], s.deviceValues[3]};
}

Lab3 evaluate(const DeviceGrid& grid, const std::vector<double>& table, const double* d,
              std::vector<Weight>& scratch) {
    grid.weights(d, scratch);
    Lab3 v{0, 0, 0};
    for (const Weight& w : scratch) {
        for (int c = 0; c < 3; ++c) v[c] += w.w * table[w.node * 3 + c];
    }
    return v;
}

// Least-squares grid through the measurements, with a second-difference
// penalty along every axis so the table is smooth where no sample lies.
std::vector<double> fitGrid(const DeviceGrid& grid, const std::vector<ColorSample>& data,
                            const std::vector<double>& guess, double smoothness, double ridgeWeight = 1e-7) {
    const size_t m = grid.nodes();
    Eigen::SparseMatrix<double> h(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
    std::vector<Eigen::Triplet<double>> triplets;
    // Terms are summed into the matrix a batch at a time, and a sample's
    // pair already in the matrix is added in place: one triplet per pair of
    // every sample would take memory in proportion to the samples.
    constexpr size_t kBatch = 1 << 18;
    auto flush = [&] {
        Eigen::SparseMatrix<double> part(h.rows(), h.cols());
        part.setFromTriplets(triplets.begin(), triplets.end());
        h += part;
        triplets.clear();
    };
    auto add = [&](size_t row, size_t col, double v) {
        const int* inner = h.innerIndexPtr();
        const int* begin = inner + h.outerIndexPtr()[col];
        const int* end = inner + h.outerIndexPtr()[col + 1];
        const int* at = std::lower_bound(begin, end, static_cast<int>(row));
        if (at != end && *at == static_cast<int>(row)) {
            h.valuePtr()[at - inner] += v;
        } else {
            triplets.emplace_back(row, col, v);
            if (triplets.size() >= kBatch) flush();
        }
    };
    Lab3 mean{0, 0, 0};
    for (const ColorSample& s : data) {
        for (int c = 0; c < 3; ++c) mean[c] += s.lab[c] / data.size();
    }
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(m), 3);
    // The smoothness penalty and the ridge first: they lay out most of the
    // matrix, so that the samples mostly add to entries already there.
    const double lambda = smoothness * static_cast<double>(data.size());
    double d[4];
    for (size_t j = 0; j < m; ++j) {
        grid.position(j, d);
        for (int a = 0; a < grid.n; ++a) {
            const int idx = static_cast<int>(std::lround(d[a] * (grid.g - 1)));
            if (idx == 0 || idx == grid.g - 1) continue;
            const size_t st = grid.stride(a);
            const size_t nodes[3] = {j - st, j, j + st};
            const double coef[3] = {1.0, -2.0, 1.0};
            for (int p = 0; p < 3; ++p) {
                for (int q = 0; q < 3; ++q) triplets.emplace_back(nodes[p], nodes[q], lambda * coef[p] * coef[q]);
            }
        }
        if (triplets.size() >= kBatch) flush();
    }
    // A faint pull toward the mean keeps the system well posed with few samples.
    const double ridge = ridgeWeight * static_cast<double>(data.size());
    for (size_t j = 0; j < m; ++j) {
        triplets.emplace_back(j, j, ridge);
        for (int c = 0; c < 3; ++c) rhs(static_cast<Eigen::Index>(j), c) += ridge * mean[c];
    }
    flush();
    std::vector<Weight> w;
    for (const ColorSample& s : data) {
        const std::array<double, 4> device = deviceOf(s);
        grid.weights(device.data(), w);
        for (const Weight& a : w) {
            for (const Weight& b : w) add(a.node, b.node, a.w * b.w);
            for (int c = 0; c < 3; ++c) rhs(static_cast<Eigen::Index>(a.node), c) += a.w * s.lab[c];
        }
    }
    flush();
    triplets.shrink_to_fit();

    Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper> cg;
    cg.setTolerance(1e-7);
    cg.setMaxIterations(4000);
    cg.compute(h);
    std::vector<double> table(m * 3);
    // L*, a* and b* share the matrix and are solved side by side.
    auto solveChannel = [&](int c) {
        Eigen::VectorXd x0(static_cast<Eigen::Index>(m));
        for (size_t j = 0; j < m; ++j) x0(static_cast<Eigen::Index>(j)) = guess.empty() ? mean[c] : guess[j * 3 + c];
        const Eigen::VectorXd x = cg.solveWithGuess(rhs.col(c), x0);
        for (size_t j = 0; j < m; ++j) table[j * 3 + c] = x(static_cast<Eigen::Index>(j));
    };
    runWorkers(3, [&](unsigned c) { solveChannel(static_cast<int>(c)); });
    return table;
}

// Coarse-to-fine: each level starts from the previous one's result, which
// the conjugate-gradient solver needs far fewer iterations to refine. A
// strongly smoothed fit carries the shape between the measurements; a
// second, lightly smoothed fit of its residuals, pulled to zero away from
// the data, follows the measurements closely where they are.
// Fits data, whose Lab values are replaced by what the fit leaves over.
std::vector<double> fitA2B(int n, std::vector<ColorSample>& data) {
    // Tuned on press characterisation data (FOGRA39L): the first keeps the
    // error on left-out samples low, the second two bring the fit at the
    // samples well under 1 ΔE on average.
    constexpr double kSmoothness = 2e-4;
    constexpr double kDetail = 1e-6;
    constexpr double kRidge = 1e-4;
    std::vector<double> table;
    DeviceGrid previous{n, 0};
    for (int g : {5, 9, kGridPoints}) {
        const DeviceGrid grid{n, g};
        std::vector<double> guess;
        if (!table.empty()) {
            guess.resize(grid.nodes() * 3);
            std::vector<Weight> w;
            double d[4];
            for (size_t j = 0; j < grid.nodes(); ++j) {
                grid.position(j, d);
                const Lab3 v = evaluate(previous, table, d, w);
                for (int c = 0; c < 3; ++c) guess[j * 3 + c] = v[c];
            }
        }
        table = fitGrid(grid, data, guess, kSmoothness);
        previous = grid;
    }
    std::vector<Weight> w;
    for (ColorSample& s : data) {
        const std::array<double, 4> device = deviceOf(s);
        const Lab3 v = evaluate(previous, table, device.data(), w);
        for (int c = 0; c < 3; ++c) s.lab[c] = static_cast<float>(s.lab[c] - v[c]);
    }
    const std::vector<double> detail =
        fitGrid(previous, data, std::vector<double>(table.size(), 0.0), kDetail, kRidge);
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

    std::array<double, 4> solve(const Lab3& target) {
        const int n = grid_.n;
        std::array<double, 4> best{};
        double bestCost = std::numeric_limits<double>::infinity();
        for (const Measurement& c : candidates_) {
            const double cost = costOf(c.lab, c.device.data(), target);
            if (cost < bestCost) {
                bestCost = cost;
                best = c.device;
            }
        }
        using Small = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 4, 4>;
        using SmallVec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 4, 1>;
        double damping = 1e-3;
        std::array<double, 4> d = best;
        Lab3 f = evaluate(grid_, table_, d.data(), scratch_);
        double cost = costOf(f, d.data(), target);
        for (int it = 0; it < 60 && damping < 1e8; ++it) {
            Eigen::Matrix<double, 3, Eigen::Dynamic, 0, 3, 4> jac(3, n);
            for (int a = 0; a < n; ++a) {
                std::array<double, 4> p = d;
                double step = 1e-3;
                if (p[a] + step > 1.0) step = -step;
                p[a] += step;
                const Lab3 fp = evaluate(grid_, table_, p.data(), scratch_);
                for (int c = 0; c < 3; ++c) jac(c, a) = (fp[c] - f[c]) / step;
            }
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
              cmsPipelineInsertStage(forward.get(), cmsAT_END, cmsStageAllocCLut16bit(nullptr, kGridPoints, n, 3, a2b.data())) &&
              cmsPipelineInsertStage(forward.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) &&
              cmsPipelineInsertStage(reverse.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) &&
              cmsPipelineInsertStage(reverse.get(), cmsAT_END, cmsStageAllocCLut16bit(nullptr, kInverseGridPoints, 3, n, b2a.data())) &&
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
    const unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    runWorkers(workers, [&](unsigned w) {
        Inverter inverter(grid, fitted, limit);
        double t[3];
        for (size_t j = w; j < labGrid.nodes(); j += workers) {
            labGrid.position(j, t);
            const std::array<double, 4> d =
                inverter.solve({100.0 * t[0], 255.0 * t[1] - 128.0, 255.0 * t[2] - 128.0});
            for (int a = 0; a < n; ++a) b2a[j * n + a] = tableWord(d[a]);
        }
    });

    return assembleProfile(n, paperXYZ, a2b, b2a, inkLimit);
}

}  // namespace

ProfilePtr createDynamicICC(const std::string& path, int channels, double inkLimit) {
    // Only gray, RGB and CMYK are modelled; a table of 17^N entries for other
    // channel counts is never allocated.
    if (channels != 1 && channels != 3 && channels != 4) {
        warn("警告：动态 ICC 不支持 ", channels, " 通道的样本数据");
        return nullptr;
    }
    std::vector<ColorSample> samples;
    try {
        if (!readColorSamples(path, channels, samples)) {
            warn("警告：无法打开动态 ICC 数据文件: ", path);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        throw TiffproofError("内存不足");
    }
    // Lines without all of L*, a*, b* are left out silently, as lines of
    // other lengths are; complete lines out of range are counted.
    size_t skipped = 0;
    samples.erase(std::remove_if(samples.begin(), samples.end(),
                                 [&](const ColorSample& s) {
                                     if (s.labCount < 3) return true;
                                     const bool bad = !plausibleSample(s);
                                     skipped += bad;
                                     return bad;
                                 }),
                  samples.end());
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
