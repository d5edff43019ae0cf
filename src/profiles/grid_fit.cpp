/*
 * Fits a regular grid of Lab values over a device cube of one, three or four axes by regularised
 * least squares. DeviceGrid turns a device point into interpolation weights over grid nodes, with
 * the last axis varying fastest, and turns a node index back into coordinates; evaluate sums table
 * rows with those weights. GridFit::add builds the sparse normal equations of those weights one
 * sample at a time. solve and solveResiduals then add a second-difference smoothness term and a
 * ridge pull toward a mean. They solve L*, a* and b* apart by Jacobi-preconditioned conjugate
 * gradients, with apply as the matrix product.
 */
#include "grid_fit.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "../common/worker_threads.h"

namespace tiffproof {

// g to the power n, e.g. 17 points on 4 axes give 83521 nodes.
size_t DeviceGrid::nodes() const {
    size_t m = 1;
    for (int i = 0; i < n; ++i) m *= static_cast<size_t>(g);
    return m;
}

// Product of g over the axes after axis, so the last axis has stride 1; for n = 3, g = 17 the
// strides are 289, 17, 1.
size_t DeviceGrid::stride(int axis) const {
    size_t s = 1;
    for (int i = n - 1; i > axis; --i) s *= static_cast<size_t>(g);
    return s;
}

// Example, n = 3, g = 17, d = (0.5, 0.25, 0.1): p = 8, 4, 1.6, so base = 8·289 + 4·17 + 1 = 2381
// and r = (0, 0, 0.6); tetra then yields node 2381 with weight 0.4 and node 2382 with weight 0.6.
void DeviceGrid::weights(const double* d, std::vector<Weight>& out) const {
    out.clear();
    size_t base = 0;
    double r[4] = {0, 0, 0, 0};
    size_t st[4] = {0, 0, 0, 0};
    for (int a = 0; a < n; ++a) {
        double v = d[a];
        // Negative values and NaN both become 0, because the test fails for NaN.
        if (!(v > 0.0)) v = 0.0;
        if (v > 1.0) v = 1.0;
        const double p = v * (g - 1);
        int i0 = static_cast<int>(std::floor(p));
        // At v = 1 the point sits on the last node with fraction 0, so no node past the grid is
        // referenced.
        if (i0 >= g - 1) {
            i0 = g - 1;
            r[a] = 0.0;
        } else {
            r[a] = p - i0;
        }
        st[a] = stride(a);
        base += static_cast<size_t>(i0) * st[a];
    }
    // Tetrahedral interpolation over three axes from first on: it steps from origin along axes in
    // falling order of fraction, and each node gets the drop in fraction, so the weights sum to
    // scale.
    auto tetra = [&](size_t origin, int first, double scale) {
        int o[3] = {first, first + 1, first + 2};
        std::sort(o, o + 3, [&](int x, int y) { return r[x] > r[y]; });
        size_t node = origin;
        out.push_back({node, scale * (1.0 - r[o[0]])});
        double prev = r[o[0]];
        // Stops once the remaining fraction is 0, so points on faces or edges list fewer nodes.
        for (int k = 0; k < 3 && prev > 0.0; ++k) {
            node += st[o[k]];
            const double next = k < 2 ? r[o[k + 1]] : 0.0;
            out.push_back({node, scale * (prev - next)});
            prev = next;
        }
    };
    // One axis is linear. Three axes use one tetrahedron. Otherwise axis 0 is blended linearly
    // between tetrahedra in the two slices at base and base + stride(0).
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

// Inverse of the index layout: peels off the last axis first and maps index i to i / (g − 1).
void DeviceGrid::position(size_t node, double* d) const {
    for (int a = n - 1; a >= 0; --a) {
        d[a] = static_cast<double>(node % static_cast<size_t>(g)) / (g - 1);
        node /= static_cast<size_t>(g);
    }
}

// Weighted sum of the three table values stored per node at node·3.
Lab3 evaluate(const DeviceGrid& grid, const std::vector<double>& table, const double* d, std::vector<Weight>& scratch) {
    grid.weights(d, scratch);
    Lab3 v{0, 0, 0};
    for (const Weight& w : scratch) {
        for (int c = 0; c < 3; ++c) v[c] += w.w * table[w.node * 3 + c];
    }
    return v;
}

// Example for n = 3, g = 17: the offsets are 1, 17, 18, 289, 290, 306 and 307. For n = 1, first is
// 1 and no sums arise, so only stride(0) = 1 is kept below.
GridFit::GridFit(const DeviceGrid& grid) : grid_(grid), m_(grid.nodes()) {
    // The nodes of one tetrahedron differ by a sum of distinct axis steps,
    // all of one sign; in 4-D the two tetrahedra also differ by one step
    // along the first axis. Only positive offsets are kept (symmetry).
    const int first = grid.n == 3 ? 0 : 1;
    std::vector<ptrdiff_t> sums;
    for (int set = 1; set < (1 << (grid.n - first)); ++set) {
        ptrdiff_t s = 0;
        for (int a = first; a < grid.n; ++a) {
            if (set & (1 << (a - first))) s += static_cast<ptrdiff_t>(grid.stride(a));
        }
        sums.push_back(s);
    }
    offsets_ = sums;
    // Nodes in the two slices differ by stride(0) plus or minus a within-slice sum, whichever
    // tetrahedron each comes from.
    if (first == 1) {
        const auto step = static_cast<ptrdiff_t>(grid.stride(0));
        offsets_.push_back(step);
        for (ptrdiff_t s : sums) {
            offsets_.push_back(step + s);
            offsets_.push_back(step - s);
        }
    }
    // Sorted so that add can find a pair's offset by binary search.
    std::sort(offsets_.begin(), offsets_.end());
    // pairs_ holds row j's off-diagonal entries at j·k + offset index, one column per stencil
    // offset.
    pairs_.assign(m_ * offsets_.size(), 0.0);
    diagonal_.assign(m_, 0.0);
    rhs_.assign(m_ * 3, 0.0);
    mass_.assign(m_, 0.0);
    paired_.assign(m_, 0);
    // Which axes each node has a second difference along (not on an edge).
    interior_.assign(m_, 0);
    double d[4];
    for (size_t j = 0; j < m_; ++j) {
        grid.position(j, d);
        for (int a = 0; a < grid.n; ++a) {
            if (d[a] > 0.0 && d[a] < 1.0) interior_[j] |= static_cast<uint8_t>(1 << a);
        }
    }
}

// Adds one sample to WᵀW and Wᵀ·lab, where W is the row of interpolation weights; scratch is
// reused to avoid allocating.
void GridFit::add(const std::array<double, 4>& device, const Lab3& lab, std::vector<Weight>& scratch) {
    grid_.weights(device.data(), scratch);
    const size_t k = offsets_.size();
    for (size_t a = 0; a < scratch.size(); ++a) {
        const Weight& wa = scratch[a];
        diagonal_[wa.node] += wa.w * wa.w;
        for (size_t b = a + 1; b < scratch.size(); ++b) {
            const Weight& wb = scratch[b];
            const size_t lo = std::min(wa.node, wb.node), hi = std::max(wa.node, wb.node);
            // The same node listed twice: the cross term 2·wa·wb belongs on the diagonal.
            if (lo == hi) {
                diagonal_[lo] += 2.0 * wa.w * wb.w;
                continue;
            }
            const auto at = std::lower_bound(offsets_.begin(), offsets_.end(), static_cast<ptrdiff_t>(hi - lo));
            // Any pair that add records must be a stencil offset, or pairs_ would have no slot for
            // it.
            if (at == offsets_.end() || *at != static_cast<ptrdiff_t>(hi - lo)) {
                throw std::logic_error("grid fit: node pair outside the stencil");
            }
            // Each symmetric pair is stored once, in the lower node's row; apply adds both halves.
            pairs_[lo * k + static_cast<size_t>(at - offsets_.begin())] += wa.w * wb.w;
            paired_[lo] = 1;
        }
        for (int c = 0; c < 3; ++c) rhs_[wa.node * 3 + c] += wa.w * lab[c];
        mass_[wa.node] += wa.w;
    }
    // Totals for the mean Lab that the ridge pulls toward.
    for (int c = 0; c < 3; ++c) labSum_[c] += lab[c];
    ++count_;
}

bool GridFit::interior(size_t node, int axis) const { return (interior_[node] >> axis) & 1; }

// y = (WᵀW + ridge·I + lambda·Σ LᵀL)·x, where L is the (1, −2, 1) second difference along each
// axis. y is overwritten, not added to.
void GridFit::apply(const std::vector<double>& x, std::vector<double>& y, double lambda, double ridge) const {
    const size_t k = offsets_.size();
    for (size_t j = 0; j < m_; ++j) y[j] = (diagonal_[j] + ridge) * x[j];
    for (size_t j = 0; j < m_; ++j) {
        if (!paired_[j]) continue;  // most rows, when samples are few
        const double* row = &pairs_[j * k];
        for (size_t o = 0; o < k; ++o) {
            const double v = row[o];
            if (v == 0.0) continue;  // also every pair that would leave the grid
            const size_t i = j + static_cast<size_t>(offsets_[o]);
            y[j] += v * x[i];
            y[i] += v * x[j];
        }
    }
    if (lambda == 0.0) return;
    for (int a = 0; a < grid_.n; ++a) {
        const size_t st = grid_.stride(a);
        for (size_t j = 0; j < m_; ++j) {
            if (!interior(j, a)) continue;
            // The transpose of the stencil spreads lambda times the difference back onto the same
            // three nodes.
            const double t = lambda * (x[j - st] - 2.0 * x[j] + x[j + st]);
            y[j - st] += t;
            y[j] -= 2.0 * t;
            y[j + st] += t;
        }
    }
}

// Minimises |W x − Lab|² + smoothness·count·|L x|² + ridge·count·|x − mean|² for each channel.
std::vector<double> GridFit::solve(const std::vector<double>& guess, double smoothness, double ridge) const {
    Lab3 mean;
    for (int c = 0; c < 3; ++c) mean[c] = count_ ? labSum_[c] / static_cast<double>(count_) : 0.0;
    return solveFor(rhs_, mean, guess, smoothness, ridge);
}

std::vector<double> GridFit::solveResiduals(const std::vector<double>& base, double smoothness, double ridge) const {
    // Σ w (Lab − wᵀ base) = rhs − data term × base; the mean residual
    // likewise from the weight each node carries.
    std::vector<double> rhs(m_ * 3);
    std::vector<double> x(m_), y(m_);
    Lab3 mean = labSum_;
    for (int c = 0; c < 3; ++c) {
        for (size_t j = 0; j < m_; ++j) x[j] = base[j * 3 + c];
        apply(x, y, 0.0, 0.0);
        for (size_t j = 0; j < m_; ++j) {
            rhs[j * 3 + c] = rhs_[j * 3 + c] - y[j];
            // Σ over samples of wᵀ base equals Σ over nodes of mass · base, so this leaves the
            // summed residual.
            mean[c] -= mass_[j] * x[j];
        }
    }
    for (int c = 0; c < 3; ++c) mean[c] = count_ ? mean[c] / static_cast<double>(count_) : 0.0;
    return solveFor(rhs, mean, std::vector<double>(m_ * 3, 0.0), smoothness, ridge);
}

std::vector<double> GridFit::solveFor(const std::vector<double>& dataRhs, const Lab3& mean,
                                      const std::vector<double>& guess, double smoothness, double ridgeWeight) const {
    // Scaled by the sample count to keep pace with the data term, which grows per sample: 1000
    // samples with smoothness 2e-4 give lambda 0.2.
    const double lambda = smoothness * static_cast<double>(count_);
    const double ridge = ridgeWeight * static_cast<double>(count_);
    const std::vector<double> inverse = preconditioner(lambda, ridge);

    // L*, a* and b* share the matrix and are solved side by side, each in
    // one thread of its own (so the result does not depend on the number of
    // cores).
    std::vector<double> table(m_ * 3);
    auto solveChannel = [&](int c) {
        std::vector<double> x(m_), r(m_);
        double bb = 0.0;
        for (size_t j = 0; j < m_; ++j) {
            // With no guess, every node starts at the channel mean.
            x[j] = guess.empty() ? mean[c] : guess[j * 3 + c];
            // The ridge term pulls toward mean, so it moves to the right-hand side.
            r[j] = dataRhs[j * 3 + c] + ridge * mean[c];
            bb += r[j] * r[j];
        }
        if (bb == 0.0) {  // nothing to fit: zero is exact
            std::fill(x.begin(), x.end(), 0.0);
        } else {
            conjugateGradients(x, r, bb, inverse, lambda, ridge);
        }
        for (size_t j = 0; j < m_; ++j) table[j * 3 + c] = x[j];
    };
    // All three channels share inverse, dataRhs and mean read-only, and each writes only its own
    // column of table.
    runWorkers(3, [&](unsigned c) { solveChannel(static_cast<int>(c)); });
    return table;
}

// Jacobi preconditioner: the inverse of the diagonal of
// A = data term + λ Σ second differences² + ridge.
std::vector<double> GridFit::preconditioner(double lambda, double ridge) const {
    std::vector<double> inverse(m_);
    // The diagonal of A: the data term and ridge, plus 1, 4, 1 times lambda for the squared
    // stencil entries at j − st, j and j + st.
    for (size_t j = 0; j < m_; ++j) inverse[j] = diagonal_[j] + ridge;
    for (int a = 0; a < grid_.n; ++a) {
        const size_t st = grid_.stride(a);
        for (size_t j = 0; j < m_; ++j) {
            if (!interior(j, a)) continue;
            inverse[j - st] += lambda;
            inverse[j] += 4.0 * lambda;
            inverse[j + st] += lambda;
        }
    }
    for (double& v : inverse) v = 1.0 / v;
    return inverse;
}

// Preconditioned conjugate gradients from x, whose right-hand side is r
// (bb its squared length); r is used up.
void GridFit::conjugateGradients(std::vector<double>& x, std::vector<double>& r, double bb,
                                 const std::vector<double>& inverse, double lambda, double ridge) const {
    constexpr double kTolerance = 1e-7;
    constexpr int kMaxIterations = 4000;
    std::vector<double> z(m_), p(m_), q(m_);
    // Relative test: for bb = 1e4 the loop stops once |r|² falls below 1e-10.
    const double threshold = kTolerance * kTolerance * bb;
    apply(x, q, lambda, ridge);
    double rz = 0.0, rr = 0.0;
    for (size_t j = 0; j < m_; ++j) {
        // r changes from the right-hand side b to the residual b − A x of the start point.
        r[j] -= q[j];
        z[j] = inverse[j] * r[j];
        p[j] = z[j];
        rz += r[j] * z[j];
        rr += r[j] * r[j];
    }
    for (int it = 0; it < kMaxIterations && rr >= threshold; ++it) {
        apply(p, q, lambda, ridge);
        double pq = 0.0;
        for (size_t j = 0; j < m_; ++j) pq += p[j] * q[j];
        // A zero curvature along p would make alpha a division by zero.
        if (pq == 0.0) break;
        const double alpha = rz / pq;
        double rzNext = 0.0;
        rr = 0.0;
        for (size_t j = 0; j < m_; ++j) {
            x[j] += alpha * p[j];
            r[j] -= alpha * q[j];
            z[j] = inverse[j] * r[j];
            rr += r[j] * r[j];
            rzNext += r[j] * z[j];
        }
        // Fletcher–Reeves style update on the preconditioned residual keeps the search directions
        // A-conjugate.
        const double beta = rzNext / rz;
        rz = rzNext;
        for (size_t j = 0; j < m_; ++j) p[j] = z[j] + beta * p[j];
    }
}

}  // namespace tiffproof
