#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>

#include "profiles/grid_fit.h"

using tiffproof::DeviceGrid;
using tiffproof::GridFit;
using tiffproof::Lab3;
using tiffproof::Weight;

namespace {

struct Sample {
    std::array<double, 4> device;
    Lab3 lab;
};

// The same least-squares problem written out as one dense matrix:
// Σ w wᵀ + λ Σ over interior nodes and axes of c cᵀ (c = 1, -2, 1 along the
// axis) + ridge I, right-hand side Σ w·Lab + ridge·mean, solved directly.
std::vector<double> denseFit(const DeviceGrid& grid, const std::vector<Sample>& samples, double smoothness,
                             double ridgeWeight) {
    const auto m = static_cast<Eigen::Index>(grid.nodes());
    Eigen::MatrixXd h = Eigen::MatrixXd::Zero(m, m);
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(m, 3);
    Eigen::RowVector3d mean = Eigen::RowVector3d::Zero();
    std::vector<Weight> w;
    for (const Sample& s : samples) {
        grid.weights(s.device.data(), w);
        for (const Weight& a : w) {
            for (const Weight& b : w) h(a.node, b.node) += a.w * b.w;
            for (int c = 0; c < 3; ++c) rhs(a.node, c) += a.w * s.lab[c];
        }
        for (int c = 0; c < 3; ++c) mean(c) += s.lab[c] / samples.size();
    }
    const double lambda = smoothness * samples.size(), ridge = ridgeWeight * samples.size();
    double d[4];
    for (Eigen::Index j = 0; j < m; ++j) {
        grid.position(j, d);
        for (int a = 0; a < grid.n; ++a) {
            if (d[a] == 0.0 || d[a] == 1.0) continue;
            const auto st = static_cast<Eigen::Index>(grid.stride(a));
            const Eigen::Index at[3] = {j - st, j, j + st};
            const double coef[3] = {1, -2, 1};
            for (int p = 0; p < 3; ++p) {
                for (int q = 0; q < 3; ++q) h(at[p], at[q]) += lambda * coef[p] * coef[q];
            }
        }
        h(j, j) += ridge;
        rhs.row(j) += ridge * mean;
    }
    const Eigen::MatrixXd x = h.ldlt().solve(rhs);
    std::vector<double> table(static_cast<size_t>(m) * 3);
    for (Eigen::Index j = 0; j < m; ++j) {
        for (int c = 0; c < 3; ++c) table[j * 3 + c] = x(j, c);
    }
    return table;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

}  // namespace

// The fit gathers its system per node and offset and solves it iteratively;
// it has to give what the plainly written dense system gives, for the
// smooth fit and for the fit of what that one leaves over.
TEST(GridFit, EqualsTheDenseLeastSquaresSolution) {
    struct Case {
        int n, g;
        size_t samples;
    };
    for (const Case& k : {Case{1, 17, 40}, Case{3, 5, 300}, Case{3, 9, 1500}, Case{4, 5, 600}}) {
        SCOPED_TRACE("n=" + std::to_string(k.n) + " g=" + std::to_string(k.g));
        const DeviceGrid grid{k.n, k.g};
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<Sample> samples(k.samples);
        GridFit fit(grid);
        std::vector<Weight> scratch;
        for (size_t i = 0; i < samples.size(); ++i) {
            Sample& s = samples[i];
            s.device = {0, 0, 0, 0};
            // Some samples on the grid's faces and corners, where pairs
            // would leave the grid if the offsets were wrong.
            for (int a = 0; a < k.n; ++a) s.device[a] = i % 5 == 0 ? std::round(unit(rng)) : unit(rng);
            double ink = 0;
            for (int a = 0; a < k.n; ++a) ink += s.device[a];
            s.lab = {100.0 - 25.0 * ink + 3.0 * unit(rng), 40.0 * (s.device[0] - 0.5) * (s.device[0] - 0.5),
                     20.0 * std::sin(3.0 * ink)};
            fit.add(s.device, s.lab, scratch);
        }
        // CG stops at a relative residual of 1e-7, which on these nearly
        // singular systems (the ridge is faint) leaves up to ~2e-4 in Lab:
        // the tables must agree within 1e-3, below one step of a 16-bit Lab
        // table (0.0015 in L*, 0.0039 in a* and b*).
        const std::vector<double> smooth = fit.solve({}, 2e-4, 1e-7);
        EXPECT_LT(largestDifference(smooth, denseFit(grid, samples, 2e-4, 1e-7)), 1e-3);

        std::vector<Sample> residuals = samples;
        for (Sample& s : residuals) {
            const Lab3 v = tiffproof::evaluate(grid, smooth, s.device.data(), scratch);
            for (int c = 0; c < 3; ++c) s.lab[c] -= v[c];
        }
        EXPECT_LT(largestDifference(fit.solveResiduals(smooth, 1e-6, 1e-4), denseFit(grid, residuals, 1e-6, 1e-4)),
                  1e-3);
    }
}
