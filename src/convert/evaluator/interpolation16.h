#pragma once

// Little CMS 2.14's 16-bit interpolations (cmsintrp.c: LinLerp1D,
// TetrahedralInterp16, TrilinearInterp16, Eval4Inputs) written out with the
// same integer arithmetic, so the evaluator can inline them. Where the
// engine's 32-bit int sums overflow (a cell whose corners span nearly the
// whole range), they wrap as the engine's do; the sums are therefore made in
// uint32_t and read back as int32_t. Outputs, when given, is the table's
// number of outputs, known when compiled.
#include <lcms2_plugin.h>

#include <cstdint>

namespace tiffproof::interp16 {

inline int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t add(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t mul(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// 0..0xffff * domain to 16.16 fixed point of the grid position.
inline int32_t toFixedDomain(int32_t a) { return add(a, add(a, 0x7fff) / 0xffff); }
inline int32_t roundFixedToInt(int32_t x) { return add(x, 0x8000) >> 16; }

// Between l and h at a / 65536, rounded.
inline uint16_t linear(int32_t a, int32_t l, int32_t h) {
    uint32_t dif = static_cast<uint32_t>(h - l) * static_cast<uint32_t>(a) + 0x8000u;
    dif = (dif >> 16) + static_cast<uint32_t>(l);
    return static_cast<uint16_t>(dif);
}

// A 1-D table of domain + 1 entries (a tone curve's 16-bit table).
inline uint16_t lerp1(const uint16_t* table, uint32_t domain, uint16_t v) {
    if (v == 0xffff || domain == 0) return table[domain];
    const int32_t f = toFixedDomain(static_cast<int32_t>(domain * v));
    return linear(f & 0xffff, table[f >> 16], table[(f >> 16) + 1]);
}

// Where an input falls in the grid along one axis: the cell's offset in the
// table, the step to the next node (none at the last code) and the rest.
struct Axis {
    int32_t base, next, rest;
};
inline Axis axis(uint16_t v, uint32_t domain, uint32_t opta) {
    const int32_t f = toFixedDomain(static_cast<int32_t>(v) * static_cast<int32_t>(domain));
    return {static_cast<int32_t>(opta) * (f >> 16), v == 0xffff ? 0 : static_cast<int32_t>(opta), f & 0xffff};
}

// The tetrahedron of a 3-D cell the rests fall in: the offsets of its three
// far corners (from the cell's first corner) in the order the rests are
// multiplied, and the rests in that order. Which tetrahedron is taken where
// rests are equal does not change the sum.
struct Tetra {
    int32_t a, b, c;     // offsets of the corners reached after 1, 2, 3 steps
    int32_t r1, r2, r3;  // the rests, largest first
};
inline Tetra tetra(const Axis& x, const Axis& y, const Axis& z) {
    const int32_t rx = x.rest, ry = y.rest, rz = z.rest;
    if (rx >= ry && ry >= rz) return {x.next, x.next + y.next, x.next + y.next + z.next, rx, ry, rz};
    if (rx >= rz && rz >= ry) return {x.next, x.next + z.next, x.next + y.next + z.next, rx, rz, ry};
    if (rz >= rx && rx >= ry) return {z.next, x.next + z.next, x.next + y.next + z.next, rz, rx, ry};
    if (ry >= rx && rx >= rz) return {y.next, x.next + y.next, x.next + y.next + z.next, ry, rx, rz};
    if (ry >= rz && rz >= rx) return {y.next, y.next + z.next, x.next + y.next + z.next, ry, rz, rx};
    return {z.next, y.next + z.next, x.next + y.next + z.next, rz, ry, rx};
}
// The weighted sum of the differences along the tetrahedron's edges.
inline int32_t tetraSum(const uint16_t* t, const Tetra& k) {
    const int32_t c0 = t[0], c1 = t[k.a], c2 = t[k.b], c3 = t[k.c];
    return add(add(mul(c1 - c0, k.r1), mul(c2 - c1, k.r2)), mul(c3 - c2, k.r3));
}

// TetrahedralInterp16's rounding: t = sum + 0x8001, (t + (t >> 16)) >> 16.
template <uint32_t Outputs = 0>
inline void tetrahedral3(const uint16_t in[3], uint16_t* out, const cmsInterpParams& p) {
    const Axis x = axis(in[0], p.Domain[0], p.opta[2]), y = axis(in[1], p.Domain[1], p.opta[1]),
               z = axis(in[2], p.Domain[2], p.opta[0]);
    const Tetra k = tetra(x, y, z);
    const uint16_t* t = static_cast<const uint16_t*>(p.Table) + x.base + y.base + z.base;
    for (uint32_t o = 0; o < (Outputs ? Outputs : p.nOutputs); ++o, ++t) {
        const int32_t rest = add(tetraSum(t, k), 0x8001);
        out[o] = static_cast<uint16_t>(t[0] + (add(rest, rest >> 16) >> 16));
    }
}

// Eval4Inputs: the tetrahedral value in the two cubes either side of the
// first input, each rounded as c0 + round(toFixedDomain(sum)), then linear
// between them.
template <uint32_t Outputs = 0>
inline void tetrahedral4(const uint16_t in[4], uint16_t* out, const cmsInterpParams& p) {
    const Axis k = axis(in[0], p.Domain[0], p.opta[3]);
    const Axis x = axis(in[1], p.Domain[1], p.opta[2]), y = axis(in[2], p.Domain[2], p.opta[1]),
               z = axis(in[3], p.Domain[3], p.opta[0]);
    const Tetra s = tetra(x, y, z);
    const uint16_t* t0 = static_cast<const uint16_t*>(p.Table) + k.base + x.base + y.base + z.base;
    const uint16_t* t1 = t0 + k.next;
    for (uint32_t o = 0; o < (Outputs ? Outputs : p.nOutputs); ++o, ++t0, ++t1) {
        const auto v0 = static_cast<uint16_t>(t0[0] + roundFixedToInt(toFixedDomain(tetraSum(t0, s))));
        const auto v1 = static_cast<uint16_t>(t1[0] + roundFixedToInt(toFixedDomain(tetraSum(t1, s))));
        out[o] = linear(k.rest, v0, v1);
    }
}

// TrilinearInterp16: three rounds of l + round((h - l) * a), each kept as a
// 16-bit value.
inline uint16_t lerpRounded(int32_t a, int32_t l, int32_t h) {
    return static_cast<uint16_t>(l + roundFixedToInt(mul(h - l, a)));
}
template <uint32_t Outputs = 0>
inline void trilinear3(const uint16_t in[3], uint16_t* out, const cmsInterpParams& p) {
    const Axis x = axis(in[0], p.Domain[0], p.opta[2]), y = axis(in[1], p.Domain[1], p.opta[1]),
               z = axis(in[2], p.Domain[2], p.opta[0]);
    const uint16_t* t = static_cast<const uint16_t*>(p.Table) + x.base + y.base + z.base;
    const int32_t X = x.next, Y = y.next, Z = z.next;
    for (uint32_t o = 0; o < (Outputs ? Outputs : p.nOutputs); ++o, ++t) {
        const uint16_t dx00 = lerpRounded(x.rest, t[0], t[X]);
        const uint16_t dx01 = lerpRounded(x.rest, t[Z], t[X + Z]);
        const uint16_t dx10 = lerpRounded(x.rest, t[Y], t[X + Y]);
        const uint16_t dx11 = lerpRounded(x.rest, t[Y + Z], t[X + Y + Z]);
        const uint16_t dxy0 = lerpRounded(y.rest, dx00, dx10);
        const uint16_t dxy1 = lerpRounded(y.rest, dx01, dx11);
        out[o] = lerpRounded(z.rest, dxy0, dxy1);
    }
}

}  // namespace tiffproof::interp16
