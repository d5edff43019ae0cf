#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tiffproof {

struct Weight {
    size_t node;
    double w;
};

// A grid of g points per axis over [0,1]^n (n = 1, 3 or 4), first input
// varying slowest, as Little CMS lays out its lookup tables.
struct DeviceGrid {
    int n;
    int g;

    size_t nodes() const;
    size_t stride(int axis) const;

    // The nodes and weights Little CMS interpolates from at device value d:
    // linear in 1-D, tetrahedral in 3-D, and in 4-D linear along the first
    // input between two tetrahedral lookups. Fitting with the same weights
    // makes the table reproduce the measurements as the engine evaluates it.
    void weights(const double* d, std::vector<Weight>& out) const;

    // Device value of a node.
    void position(size_t node, double* d) const;
};

using Lab3 = std::array<double, 3>;

// The table (three values per node) interpolated at device value d.
Lab3 evaluate(const DeviceGrid& grid, const std::vector<double>& table, const double* d, std::vector<Weight>& scratch);

// The least-squares system of one grid, gathered from the samples once:
// the data term Σ w wᵀ over each sample's interpolation weights, its
// right-hand sides Σ w·Lab and the weight each node carries. Node pairs that
// one sample can join lie at a fixed set of offsets, so the data term is
// held per node and offset (one half of the symmetric matrix): memory
// follows the grid, never the number of samples, which need not be kept.
class GridFit {
public:
    explicit GridFit(const DeviceGrid& grid);

    const DeviceGrid& grid() const { return grid_; }

    void add(const std::array<double, 4>& device, const Lab3& lab, std::vector<Weight>& scratch);

    // The table minimising Σ (sample − table at sample)² plus a second-
    // difference penalty along every axis (smoothness × samples) and a pull
    // toward the mean Lab (ridge × samples). Conjugate gradients, started
    // from guess (three values per node) or, when empty, the mean.
    std::vector<double> solve(const std::vector<double>& guess, double smoothness, double ridge) const;

    // The same with the samples replaced by what base leaves over at each
    // of them (sample − base at sample), started from zero.
    std::vector<double> solveResiduals(const std::vector<double>& base, double smoothness, double ridge) const;

private:
    std::vector<double> solveFor(const std::vector<double>& rhs, const Lab3& mean, const std::vector<double>& guess,
                                 double smoothness, double ridge) const;
    std::vector<double> preconditioner(double lambda, double ridge) const;
    void conjugateGradients(std::vector<double>& x, std::vector<double>& r, double bb,
                            const std::vector<double>& inverse, double lambda, double ridge) const;
    // y = (data term + lambda Σ second differences² + ridge) x, one channel.
    void apply(const std::vector<double>& x, std::vector<double>& y, double lambda, double ridge) const;
    bool interior(size_t node, int axis) const;

    DeviceGrid grid_;
    size_t m_;
    std::vector<ptrdiff_t> offsets_;  // ascending, > 0
    std::vector<double> pairs_;       // node × offset
    std::vector<double> diagonal_;
    std::vector<double> rhs_;        // node × 3
    std::vector<double> mass_;       // Σ w per node
    std::vector<uint8_t> paired_;    // whether the node's row of pairs_ holds anything
    std::vector<uint8_t> interior_;  // bit a: not on an edge along axis a
    Lab3 labSum_{0, 0, 0};
    size_t count_ = 0;
};

}  // namespace tiffproof
