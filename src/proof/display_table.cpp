#include "display_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../convert/chain/chain.h"
#include "../convert/chain/spot_overprint.h"

namespace tiffproof {

namespace {

using AxisValues = std::vector<std::vector<uint32_t>>;  // per ink, each node's sample value

// Nodes per process ink: as fine as the tables Little CMS builds for a
// step of the chain (23 for four inks; coarser grids, 17 or 18 nodes, were
// measured up to CIEDE2000 1.2 at the 99th percentile on the test sheet);
// every sample value for one or two inks. 23^4 nodes are 1.7 MB, 2.2 MB on
// the page.
uint32_t nodesFor(uint16_t inputs) {
    switch (inputs) {
        case 1:
        case 2:
            return 256;
        case 3:
            return 49;
        case 4:
            return 23;
        default:
            return 0;
    }
}

// Node i's sample value: the whole value nearest to its place on an even
// grid (the chain reads whole values only).
uint32_t nodeValue(uint32_t i, uint32_t nodes, uint32_t full) {
    return static_cast<uint32_t>(std::lround(double(i) * full / (nodes - 1)));
}

// Where the colour bends along each ink, the nodes crowd: a profile's
// curves may put much of an ink's effect into its last few percent (a
// perceptual table darkening to black near full black, say), which an even
// grid would step over. Each ink is run alone and over 80 % of the others;
// half the nodes follow the colour's change along it, half sit evenly.
// Sample number at as the chain reads it: one byte, or two in this
// machine's order.
void putSample(std::vector<uint8_t>& samples, size_t at, uint32_t v, uint16_t bytes) {
    if (bytes == 1) {
        samples[at] = static_cast<uint8_t>(v);
    } else {
        const auto v16 = static_cast<uint16_t>(v);
        std::memcpy(&samples[at * 2], &v16, 2);
    }
}

// Ink d alone, then over 80 % of the others, in steps samples each, as
// the chain reads them.
std::vector<uint8_t> inkLine(uint16_t d, uint16_t inputs, uint32_t steps, uint32_t full, uint16_t bytes) {
    std::vector<uint8_t> samples(2 * steps * inputs * bytes);
    for (uint32_t i = 0; i < 2 * steps; ++i) {
        for (uint16_t c = 0; c < inputs; ++c) {
            const uint32_t v = c == d ? nodeValue(i % steps, steps, full) : i < steps ? 0 : full * 4 / 5;
            putSample(samples, static_cast<size_t>(i) * inputs + c, v, bytes);
        }
    }
    return samples;
}

// The colour's change (in cube roots of XYZ) summed along both lines up to
// each step.
std::vector<double> changeAlong(const std::vector<double>& xyz, uint32_t steps) {
    std::vector<double> along(steps, 0.0);
    for (uint32_t i = 1; i < steps; ++i) {
        double change = 0;
        for (const uint32_t from : {0u, steps}) {
            for (int c = 0; c < 3; ++c) {
                change += std::abs(std::cbrt(xyz[(from + i) * 3 + c]) - std::cbrt(xyz[(from + i - 1) * 3 + c]));
            }
        }
        along[i] = along[i - 1] + change;
    }
    return along;
}

// Node values rising strictly from 0 to full: each where half the colour's
// change plus half the even share reaches the node's share.
std::vector<uint32_t> nodesAlong(const std::vector<double>& along, uint32_t nodes, uint32_t full) {
    const auto steps = static_cast<uint32_t>(along.size());
    const double total = along[steps - 1] > 0 ? along[steps - 1] : 1.0;
    std::vector<uint32_t> values;
    for (uint32_t n = 0; n < nodes; ++n) {
        const double target = double(n) / (nodes - 1);
        uint32_t i = 0;
        while (i + 1 < steps && 0.5 * along[i] / total + 0.5 * i / (steps - 1) < target - 1e-12) ++i;
        uint32_t v = nodeValue(i, steps, full);
        if (!values.empty() && v <= values.back()) v = values.back() + 1;
        values.push_back(std::min(v, full));
    }
    values.back() = full;
    for (size_t n = values.size() - 1; n > 0; --n) {
        if (values[n - 1] >= values[n]) values[n - 1] = values[n] - 1;
    }
    return values;
}

AxisValues placedNodes(const Chain& chain, uint32_t nodes, uint16_t bytes) {
    const uint16_t inputs = chain.sourceChannels;
    const uint32_t full = bytes == 1 ? 255u : 65535u;
    const uint32_t steps = 256;
    AxisValues axes(inputs);
    for (uint16_t d = 0; d < inputs; ++d) {
        const std::vector<uint8_t> samples = inkLine(d, inputs, steps, full, bytes);
        std::vector<uint8_t> out;
        std::vector<double> xyz;
        sampleChain(chain, samples.data(), 2 * steps, out, xyz);
        axes[d] = nodesAlong(changeAlong(xyz, steps), nodes, full);
    }
    return axes;
}

// CIELAB's f, per X, Y and Z over D50: Lab is linear in these, so a grid
// of them reads between its nodes as a profile's Lab table does.
double labF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : t * 841.0 / 108.0 + 4.0 / 29.0; }

uint16_t to16(double v) { return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0))); }

// Every node's samples, the first ink slowest.
std::vector<uint8_t> gridSamples(const AxisValues& axes, uint16_t bytes) {
    const auto inputs = static_cast<uint16_t>(axes.size());
    const auto nodes = static_cast<uint32_t>(axes[0].size());
    size_t count = 1;
    for (uint16_t i = 0; i < inputs; ++i) count *= nodes;
    std::vector<uint8_t> samples(count * inputs * bytes);
    for (size_t p = 0; p < count; ++p) {
        size_t rest = p;
        for (int c = inputs - 1; c >= 0; --c) {
            const uint32_t v = axes[static_cast<size_t>(c)][rest % nodes];
            rest /= nodes;
            putSample(samples, p * inputs + static_cast<size_t>(c), v, bytes);
        }
    }
    return samples;
}

double sampleAt(const std::vector<uint8_t>& out, size_t at, uint16_t bytes) {
    if (bytes == 1) return out[at] * 257.0;
    uint16_t s;
    std::memcpy(&s, &out[at * 2], 2);
    return s;
}

// The destination's tone curve per sample when it has one (a matrix and
// curves display profile): the table then holds light, which the matrix
// makes linear in XYZ, and the page applies the curve.
std::vector<const cmsToneCurve*> toneCurves(cmsHPROFILE profile, uint16_t outputs) {
    const std::vector<cmsTagSignature> tags =
        outputs == 1 ? std::vector<cmsTagSignature>{cmsSigGrayTRCTag}
                     : std::vector<cmsTagSignature>{cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    std::vector<const cmsToneCurve*> curves;
    for (const cmsTagSignature tag : tags) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag));
        if (!curve) return {};
        curves.push_back(curve);
    }
    return curves;
}

// XYZ to the display through the last step, on an even grid in XYZ.
void sampleDisplay(const SpotOverprint& last, uint16_t outputs, DisplayTable& table) {
    const uint32_t n = table.xyzNodes;
    std::vector<double> xyz(static_cast<size_t>(n) * n * n * 3);
    size_t at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) {
            for (uint32_t k = 0; k < n; ++k) {
                for (const uint32_t u : {i, j, k}) xyz[at++] = double(u) / (n - 1) * table.xyzMax;
            }
        }
    }
    const size_t count = xyz.size() / 3;
    std::vector<double> out = last.fromConnectionUnclipped(xyz.data(), count);
    const std::vector<const cmsToneCurve*> curves = toneCurves(last.destination(), outputs);
    if (!curves.empty()) {
        const uint32_t points = 4096;
        table.encode.resize(static_cast<size_t>(outputs) * points);
        for (uint16_t c = 0; c < outputs; ++c) {
            const ToneCurvePtr reversed(cmsReverseToneCurve(curves[c]));
            if (!reversed) return;
            for (size_t s = c; s < out.size(); s += outputs) {
                out[s] = cmsEvalToneCurveFloat(curves[c], static_cast<cmsFloat32Number>(out[s]));
            }
            for (uint32_t i = 0; i < points; ++i) {
                const double light = std::pow(double(i) / (points - 1), 3.0);
                table.encode[c * points + i] =
                    to16(cmsEvalToneCurveFloat(reversed.get(), static_cast<cmsFloat32Number>(light)) * 65535.0);
            }
        }
    }
    table.display.resize(count * outputs);
    for (size_t s = 0; s < table.display.size(); ++s) table.display[s] = to16((out[s] + 0.5) * 32768.0);
}

}  // namespace

DisplayTable sampleDisplayTable(const Chain& chain) {
    DisplayTable table;
    const uint16_t inputs = chain.sourceChannels;
    const uint32_t nodes = nodesFor(inputs);
    const uint16_t outputs = chain.finalChannels;
    if (nodes == 0 || (outputs != 1 && outputs != 3)) return table;
    const uint16_t bytes = chain.bytes;
    const uint32_t full = bytes == 1 ? 255u : 65535u;
    AxisValues axes(inputs);
    if (chain.overprint.get()) {
        axes = placedNodes(chain, nodes, bytes);
    } else {
        // Straight to the display, the chain is one of Little CMS's own even
        // grids; nodes where its nodes are read between the same.
        for (auto& values : axes) {
            for (uint32_t i = 0; i < nodes; ++i) values.push_back(nodeValue(i, nodes, full));
        }
    }
    const std::vector<uint8_t> samples = gridSamples(axes, bytes);
    const size_t count = samples.size() / (static_cast<size_t>(inputs) * bytes);
    std::vector<uint8_t> out;
    std::vector<double> xyz;
    sampleChain(chain, samples.data(), count, out, xyz);

    table.inputs = inputs;
    table.nodes = nodes;
    for (const auto& values : axes) {
        table.positions.emplace_back();
        for (const uint32_t v : values) table.positions.back().push_back(v * 255.0 / full);
    }
    table.outputs = outputs;
    const SpotOverprint* last = chain.overprint.get();
    table.connection = last != nullptr;
    if (!last) {
        table.process.resize(count * outputs);
        for (size_t i = 0; i < table.process.size(); ++i) table.process[i] = to16(sampleAt(out, i, bytes));
        return table;
    }
    table.process.resize(count * 3);
    const cmsCIEXYZ* white = cmsD50_XYZ();
    const double whites[3] = {white->X, white->Y, white->Z};
    double largest = 1.0;
    for (size_t i = 0; i < xyz.size(); ++i) {
        table.process[i] = to16(labF(xyz[i] / whites[i % 3]) * 32768.0);
        largest = std::max(largest, xyz[i]);
    }
    for (size_t k = 0; k < last->inkCount(); ++k) {
        const SpotOverprint::Layer l = last->layer(k);
        DisplayTable::Spot spot{};
        for (int c = 0; c < 3; ++c) {
            spot.darken[c] = l.darken[c];
            spot.add[c] = l.add[c];
            largest = std::max(largest, l.add[c]);
        }
        table.spots.push_back(spot);
    }
    table.xyzNodes = 33;
    table.xyzMax = std::min(largest, 2.0);
    sampleDisplay(*last, outputs, table);
    return table;
}

}  // namespace tiffproof
