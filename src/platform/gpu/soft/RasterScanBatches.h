// The batch scan's one source, a template over a vector level's lanes: each
// level's source (RasterScanSse2.cpp, RasterScanAvx2.cpp,
// RasterScanAvx512.cpp) defines its lanes type, includes this and is
// compiled for that level alone. Everything here has internal linkage, so
// that no function built for one level stands in for another's at link
// time.
//
// A lanes type L holds a batch's eight lanes of doubles in the level's
// registers (L::V) and a mask of them (L::M), with these static functions:
//   V Set1(double), V Load(const double[8]), V Zero(),
//   V Add(V, V), V Mul(V, V), V Div(V, V) (IEEE double arithmetic per lane,
//   nothing fused),
//   M Ge(V, V) (a >= b, ordered), M GeAnd(M, V, V) (the same, and m),
//   M NonZero(V), M Or(M, M), bool Any(M, M) (a lane set in both),
//   uint32_t Bits(M) (lane i: bit i),
//   bool AllEqual(V, double), bool AllNear(V, double x, double d) (every
//   |a - x| <= d), M All() (every lane),
//   bool AnyNearFloatBoundary(V, V, V, M) (a lane set in the mask where the
//   low 29 bits of one of the three are within 16 of 2^28),
//   M InBand(V, double lo, double hi) (lo <= |a| < hi),
//   void Store(float[8], V), void StoreWhere(float[8], V, M) (each lane
//   rounded to float; zero where the mask is clear);
// and for one double in every lane (L::C, one register: what the lanes
// share costs no more), C Splat(double), V AddC(V, C), M GeC(V, C),
// M GeAndC(M, V, C).
//
// The scan gives the very batches of the plain scan: the same edge values
// (exact integers in doubles), the same weight and depth arithmetic in the
// same order, nothing fused. One difference of method, shown exact below:
// the weights' quotients come from one reciprocal per batch.
#pragma once
#include <algorithm>
#include <cstdint>

#include "platform/gpu/soft/RasterScan.h"
#include "platform/gpu/soft/Rasterizer.h"

namespace platform::gpu::soft {
namespace {

// The lanes of a batch whose row is in [lo, hi] (offsets from its y), and
// whose pixel column is in [lo, hi] (offsets from its x).
inline uint32_t ScanRowMask(int64_t lo, int64_t hi) {
    return (lo <= 0 && hi >= 0 ? 0x33u : 0u) | (lo <= 1 && hi >= 1 ? 0xCCu : 0u);
}
inline uint32_t ScanColumnMask(int64_t lo, int64_t hi) {
    uint32_t mask = 0;
    for (uint32_t lane = 0; lane < 8; ++lane) {
        const int64_t dx = (lane >> 2) * 2 + (lane & 1);
        if (dx >= lo && dx <= hi) mask |= 1u << lane;
    }
    return mask;
}

// The lanes set in an 8-bit coverage (no library call where the level has
// no population count instruction).
inline uint32_t ScanLanesSet(uint32_t coverage) {
#if defined(__POPCNT__)
    return static_cast<uint32_t>(__builtin_popcount(coverage));
#else
    coverage -= coverage >> 1 & 0x55u;
    coverage = (coverage & 0x33u) + (coverage >> 2 & 0x33u);
    return (coverage + (coverage >> 4)) & 0x0Fu;
#endif
}

// The quads of a batch (bit 0: lanes 0-3, bit 1: lanes 4-7) with a lane
// set in an 8-bit coverage.
struct ScanQuadsTable {
    uint8_t quads[256];
    constexpr ScanQuadsTable() : quads() {
        for (uint32_t c = 0; c < 256; ++c) quads[c] = static_cast<uint8_t>((c & 0x0Fu ? 1u : 0u) | (c & 0xF0u ? 2u : 0u));
    }
};
constexpr ScanQuadsTable kScanQuads;

// Where a row's batches stop lying wholly outside one edge. With the
// edge's value at the origin of the row's first batch column o, its step
// per column (four pixels right) s and the most a lane adds to its batch's
// value a, batch k of the row lies wholly outside when
// o + a + k * s < threshold. With m = o + a - threshold and c = |s| that
// is k < -m / c for a rising edge (s > 0: batches from -floor(m / c) on
// are not), k > m / c for a falling one (s < 0: batches up to
// floor(m / c) are not), and m < 0 for a level one (s = 0: the whole row
// is, or none of it). Each row adds the same integer to m, so
// floor(m / c) and the remainder step exactly by that sum's quotient and
// remainder, with a carry: no division per row, no branch.
struct ScanEdge {
    int64_t quotient, remainder;  // floor(m / c) and m - c * floor(m / c) (c = 1 on a level edge)
    int64_t rowQuotient, rowRemainder, divisor;
    // Which of the three: all ones or zero, and kFar or zero.
    int64_t rising, falling, levelFar, notFallingFar;
    int64_t origin, rowStep, columnStep;  // the edge's value at the row's first column, its steps
};

constexpr int64_t kScanFar = int64_t(1) << 60;

// floor(a / b) and the remainder, for b = 1 or b >= 1024 and |a| < 2^53,
// with perB = 1 / b rounded: the product's relative error is below 2^-52,
// so with a / b below 2^43 the estimate is off by at most one, either way,
// and the remainder's range settles it (no branches). The estimate's floor
// is taken by conversion, exact in that range (no library call where the
// level has no rounding instruction).
inline void ScanFloorDiv(int64_t a, int64_t b, double perB, int64_t& q, int64_t& r) {
    const double estimate = static_cast<double>(a) * perB;
    q = static_cast<int64_t>(estimate);
    q -= static_cast<double>(q) > estimate ? 1 : 0;
    r = a - q * b;
    const int64_t under = r >> 63;  // all ones when r < 0
    q += under;
    r += b & under;
    const int64_t over = ~((r - b) >> 63);  // all ones when r >= b
    q -= over;
    r -= b & over;
}

__attribute__((always_inline)) inline void ScanSetEdge(ScanEdge& e, int64_t origin, int64_t down, int64_t right, int64_t threshold) {
    e.origin = origin;
    e.rowStep = 2 * down;
    e.columnStep = 4 * right;
    const int64_t m = origin + std::max<int64_t>(0, down) + std::max<int64_t>(0, 3 * right) - threshold;
    e.rising = right > 0 ? -1 : 0;
    e.falling = right < 0 ? -1 : 0;
    e.levelFar = right == 0 ? kScanFar : 0;
    e.notFallingFar = right < 0 ? 0 : kScanFar;
    e.divisor = right == 0 ? 1 : (right > 0 ? e.columnStep : -e.columnStep);
    const double perDivisor = 1.0 / static_cast<double>(e.divisor);
    ScanFloorDiv(m, e.divisor, perDivisor, e.quotient, e.remainder);
    ScanFloorDiv(e.rowStep, e.divisor, perDivisor, e.rowQuotient, e.rowRemainder);
}

// Narrows [first, last] to the batches this row that are not wholly
// outside the edge, then steps the edge to the next row; no branches (the
// kind of edge changes from one triangle to the next).
inline void ScanNarrow(ScanEdge& e, int64_t& first, int64_t& last) {
    const int64_t q = e.quotient;
    const int64_t from = (-q & e.rising) | ((q >> 63) & e.levelFar);  // a level edge below zero: none
    const int64_t to = (q & e.falling) | e.notFallingFar;
    first = first > from ? first : from;
    last = last < to ? last : to;
    const int64_t r = e.remainder + e.rowRemainder - e.divisor;
    const int64_t noCarry = r >> 63;  // all ones when the sum stayed below the divisor
    e.remainder = r + (e.divisor & noCarry);
    e.quotient = q + e.rowQuotient + 1 + noCarry;
}

// The weights' quotients by one reciprocal per batch. The weights are
// w / iw rounded to double, then to float. Here q' = w * r, r = 1 / iw
// rounded: q' is within 2.01 u |w / iw| of the quotient (u = 2^-53), the
// rounded quotient within u, so they are less than 3.02 units in the last
// place of q' apart, as long as r and q' are normal doubles, which they
// are: every term of a sum is a product of an edge value's share (at
// least 2^-53 when not zero, at most 2^53: edge values are integers below
// 2^53, areas at least one) and floats (1 / w, and a clipped vertex's
// weights: at least 2^-149 when not zero, below 2^128), so a nonzero w or
// iw lies between 2^-403 and 2^311. Rounding to float changes only across a boundary half-way between
// two floats (low 29 bits 2^28; none near a power of two, and above the
// largest float everything rounds to infinity) where the quotient is a
// normal float; where q' lies 16 or more units from one, both round to the
// same float. Below 2^-151 both round to a zero of the same sign. Lanes
// near a boundary (about one in 2^24), and lanes in between (a float
// subnormal, or close), take the division. That band needs no check when
// every vertex weighs one original vertex and the largest 1 / w is at
// most 2^16 times the least: a term is then at least invArea * min(1 / w),
// the sum at most 3 * 2^53 * invArea * max(1 / w), and every nonzero
// quotient above 2^-71.
//
// With w = 1 the terms of iw sum to one but for rounding, and where every
// lane's sum lies within 4 u of one (iw - 1 is exact there), the
// reciprocal is left out too: q' = w itself. |w - w / iw| =
// |w| |iw - 1| / iw < 4.01 u |w|, below 4.01 units in the last place of
// q'; the rounded quotient adds half a unit of its own, at most one of
// q''s (w / iw is within a factor 1 + 4.01 u of w), so it is less than
// 5.01 units from q': inside the same margin. Where every lane's sum is
// exactly one (most batches of a draw with w = 1), each quotient is its
// weight, exactly, and no lane needs looking at.
constexpr double kScanBandLow = 0x1p-151, kScanBandHigh = 0x1p-125;

// Each lane's pixel offset from its batch's.
alignas(64) constexpr double kScanLaneDx[8] = {0, 1, 0, 1, 2, 3, 2, 3};
alignas(64) constexpr double kScanLaneDy[8] = {0, 0, 1, 1, 0, 0, 1, 1};

// kWeights false: the batches' weights are left as they are (nothing reads
// them), which spares the division. kUnitW: every 1 / w is one. kUnitBary:
// each vertex weighs one original vertex (t.weightOf), else t.bary.
// kBand: quotients between kScanBandLow and kScanBandHigh may occur.
template <class L, bool kWeights, bool kUnitW, bool kUnitBary, bool kBand>
uint32_t ScanBatches(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink) {
    using V = typename L::V;
    using M = typename L::M;
    constexpr int64_t kOne = 256;
    const int64_t startX = t.minX & ~int64_t(1), startY = t.minY & ~int64_t(1);
    const int64_t columns = (t.maxX - startX) / 4 + 1;
    ScanEdge edge[3];
    V laneStep[3];
    typename L::C columnStep[3], threshold[3];
    for (int i = 0; i < 3; ++i) {
        const int64_t down = t.ex[i] * kOne, right = -t.ey[i] * kOne;
        ScanSetEdge(edge[i], t.ex[i] * (startY * kOne - t.y[i]) - t.ey[i] * (startX * kOne - t.x[i]), down, right,
                    -t.bias[i]);
        // Lane offsets: x 0 1 0 1 2 3 2 3, y 0 0 1 1 0 0 1 1. Exact
        // integers in doubles (down and right below 2^35), and never -0:
        // the zero added last makes lane 0's a +0 where both products are -0.
        laneStep[i] = L::Add(L::Add(L::Mul(L::Set1(static_cast<double>(down)), L::Load(kScanLaneDy)),
                                    L::Mul(L::Set1(static_cast<double>(right)), L::Load(kScanLaneDx))),
                             L::Zero());
        columnStep[i] = L::Splat(static_cast<double>(edge[i].columnStep));
        threshold[i] = L::Splat(static_cast<double>(-t.bias[i]));
    }
    const int64_t lastY = startY + (t.maxY - startY) / 2 * 2;
    const uint32_t firstRowMask = ScanRowMask(t.minY - startY, t.maxY - startY);
    const uint32_t lastRowMask = ScanRowMask(t.minY - lastY, t.maxY - lastY);
    // Columns cut by the bounds: only the first and the last.
    const uint32_t firstColumnMask = ScanColumnMask(t.minX - startX, t.maxX - startX);
    const int64_t lastX = startX + (columns - 1) * 4;
    const uint32_t lastColumnMask = ScanColumnMask(t.minX - lastX, t.maxX - lastX);

    const V zero = L::Zero(), invArea = L::Set1(t.invArea);
    const V invW0 = L::Set1(t.invW[0]), invW1 = L::Set1(t.invW[1]), invW2 = L::Set1(t.invW[2]);
    // Depth is zero plus l * z in vertex order in the plain scan. That sum
    // is never -0 and so does not change when a z of -0 is +0 instead; and
    // with no z of -0 the sum without the zero is the same: it differs only
    // where every product is -0, and every lane has an l above zero (the
    // edge values sum to twice the area), whose product is not.
    const V z0 = L::Set1(t.z[0] + 0.0), z1 = L::Set1(t.z[1] + 0.0), z2 = L::Set1(t.z[2] + 0.0);
    // Where each quotient goes: vertex k's term (unit weights), weight j.
    const uint32_t to0 = kUnitBary ? t.weightOf[0] : 0, to1 = kUnitBary ? t.weightOf[1] : 1,
                   to2 = kUnitBary ? t.weightOf[2] : 2;
    const bool wantsDepth = t.wantsDepth, front = t.front;
    uint32_t covered = 0;
    RasterBatch* next = pending;  // the next batch to fill
    RasterBatch* const end = pending + capacity;

    for (int64_t qy = startY; qy <= t.maxY; qy += 2) {
        int64_t first = 0, last = columns - 1;
        ScanNarrow(edge[0], first, last);
        ScanNarrow(edge[1], first, last);
        ScanNarrow(edge[2], first, last);
        if (first > last) {
            for (int i = 0; i < 3; ++i) edge[i].origin += edge[i].rowStep;
            continue;
        }
        const int64_t o0 = edge[0].origin + first * edge[0].columnStep, o1 = edge[1].origin + first * edge[1].columnStep,
                      o2 = edge[2].origin + first * edge[2].columnStep;
        for (int i = 0; i < 3; ++i) edge[i].origin += edge[i].rowStep;
        // Rows cut by the bounds: only the first and the last; columns, only
        // the first and the last (mask: this row's batches but its last).
        uint32_t rowMask = qy == startY ? firstRowMask : 0xFFu;
        rowMask &= qy == lastY ? lastRowMask : 0xFFu;
        uint32_t mask = rowMask & (first == 0 ? firstColumnMask : 0xFFu);
        const uint32_t lastMask = (first == last ? mask : rowMask) & (last == columns - 1 ? lastColumnMask : 0xFFu);
        // Each lane's edge value: its batch's origin value plus its own
        // step, both exact integers (never -0: integers converted, and sums
        // of such), stepped by a whole column per batch.
        V e0 = L::AddC(laneStep[0], L::Splat(static_cast<double>(o0)));
        V e1 = L::AddC(laneStep[1], L::Splat(static_cast<double>(o1)));
        V e2 = L::AddC(laneStep[2], L::Splat(static_cast<double>(o2)));
        for (int64_t k = first; k <= last; ++k) {
            const M inside = L::GeAndC(L::GeAndC(L::GeC(e0, threshold[0]), e1, threshold[1]), e2, threshold[2]);
            const uint32_t coverage = L::Bits(inside) & (k == last ? lastMask : mask);
            mask = rowMask;
            if (coverage) {
                RasterBatch& batch = *next;
                batch.x = static_cast<int32_t>(startX + k * 4);
                batch.y = static_cast<int32_t>(qy);
                batch.coverage = coverage;
                batch.quads = kScanQuads.quads[coverage];
                batch.frontFace = front;
                // Screen-space weights: each vertex's is the edge opposite it.
                const V l0 = L::Mul(e1, invArea), l1 = L::Mul(e2, invArea), l2 = L::Mul(e0, invArea);
                if constexpr (kWeights) {
                    // Each vertex's term l * 1 / w (l itself when w is one:
                    // the product by 1.0 is exact). No term is -0 (l is +0
                    // only where the edge value is, and 1 / w > 0).
                    const V t0 = kUnitW ? l0 : L::Mul(l0, invW0);
                    const V t1 = kUnitW ? l1 : L::Mul(l1, invW1);
                    const V t2 = kUnitW ? l2 : L::Mul(l2, invW2);
                    // The terms' sum (zero first in the plain scan, which
                    // changes only the sign of a zero sum; lanes of a zero
                    // sum weigh nothing).
                    const V iw = L::Add(L::Add(t0, t1), t2);
                    // Each weight: zero plus its terms l * b * 1 / w in
                    // vertex order. With unit weights it is zero plus its
                    // one term (the others are zeros, which leave a sum
                    // that is not -0 as it is), and so that term.
                    V w0, w1, w2;
                    if constexpr (kUnitBary) {
                        w0 = t0, w1 = t1, w2 = t2;
                    } else {
                        auto weight = [&](int j) {
                            const V b0 = L::Set1(t.bary[0][j]), b1 = L::Set1(t.bary[1][j]), b2 = L::Set1(t.bary[2][j]);
                            const V p0 = kUnitW ? L::Mul(l0, b0) : L::Mul(L::Mul(l0, b0), invW0);
                            const V p1 = kUnitW ? L::Mul(l1, b1) : L::Mul(L::Mul(l1, b1), invW1);
                            const V p2 = kUnitW ? L::Mul(l2, b2) : L::Mul(L::Mul(l2, b2), invW2);
                            return L::Add(L::Add(L::Add(zero, p0), p1), p2);
                        };
                        w0 = weight(0), w1 = weight(1), w2 = weight(2);
                    }
                    // The quotients (see kScanBandLow above): each way
                    // stores its estimates at once and stores over them
                    // where the test fails, so that no values are carried
                    // past the test. Where every lane's sum is near one,
                    // none is zero and every lane is stored.
                    float* const out0 = batch.weight[to0];
                    float* const out1 = batch.weight[to1];
                    float* const out2 = batch.weight[to2];
                    auto nearBoundary = [&](V q0, V q1, V q2, M where) {
                        bool check = L::AnyNearFloatBoundary(q0, q1, q2, where);
                        if constexpr (kBand)
                            check = check || L::Any(L::Or(L::Or(L::InBand(q0, kScanBandLow, kScanBandHigh),
                                                                L::InBand(q1, kScanBandLow, kScanBandHigh)),
                                                          L::InBand(q2, kScanBandLow, kScanBandHigh)),
                                                    where);
                        return check;
                    };
                    auto divideAll = [&]() __attribute__((always_inline)) {
                        const M nonZero = L::NonZero(iw);
                        const V r = L::Div(L::Set1(1.0), iw);
                        const V q0 = L::Mul(w0, r), q1 = L::Mul(w1, r), q2 = L::Mul(w2, r);
                        // Stored at once, and stored over near a boundary.
                        L::StoreWhere(out0, q0, nonZero), L::StoreWhere(out1, q1, nonZero), L::StoreWhere(out2, q2, nonZero);
                        if (__builtin_expect(nearBoundary(q0, q1, q2, nonZero), 0))
                            L::StoreWhere(out0, L::Div(w0, iw), nonZero), L::StoreWhere(out1, L::Div(w1, iw), nonZero),
                                L::StoreWhere(out2, L::Div(w2, iw), nonZero);
                    };
                    if constexpr (kUnitW) {
                        // Mostly the weights themselves: stored at once,
                        // and stored over where they are not.
                        L::Store(out0, w0), L::Store(out1, w1), L::Store(out2, w2);
                        if (!L::AllEqual(iw, 1.0)) {
                            if (L::AllNear(iw, 1.0, 0x1p-51)) {
                                if (__builtin_expect(nearBoundary(w0, w1, w2, L::All()), 0))
                                    L::Store(out0, L::Div(w0, iw)), L::Store(out1, L::Div(w1, iw)),
                                        L::Store(out2, L::Div(w2, iw));
                            } else {
                                divideAll();
                            }
                        }
                    } else {
                        divideAll();
                    }
                }
                if (wantsDepth) {
                    const V depth = L::Add(L::Add(L::Mul(l0, z0), L::Mul(l1, z1)), L::Mul(l2, z2));
                    L::Store(batch.depth, depth);
                }
                covered += ScanLanesSet(coverage);
                if (++next == end) {
                    sink->PixelsRun(pending, capacity);
                    next = pending;
                }
            }
            e0 = L::AddC(e0, columnStep[0]);
            e1 = L::AddC(e1, columnStep[1]);
            e2 = L::AddC(e2, columnStep[2]);
        }
    }
    if (next != pending) sink->PixelsRun(pending, static_cast<uint32_t>(next - pending));
    return covered;
}

// The scan of t at level L: the build that fits its weights.
template <class L>
uint32_t ScanTriangle(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink) {
    if (!t.wantsWeights) return ScanBatches<L, false, true, true, false>(t, pending, capacity, sink);
    const double lo = std::min({t.invW[0], t.invW[1], t.invW[2]}), hi = std::max({t.invW[0], t.invW[1], t.invW[2]});
    const bool unitW = lo == 1.0 && hi == 1.0;
    if (t.unitBary) {
        if (unitW) return ScanBatches<L, true, true, true, false>(t, pending, capacity, sink);
        if (hi <= lo * 65536.0) return ScanBatches<L, true, false, true, false>(t, pending, capacity, sink);
        return ScanBatches<L, true, false, true, true>(t, pending, capacity, sink);
    }
    if (unitW) return ScanBatches<L, true, true, false, true>(t, pending, capacity, sink);
    return ScanBatches<L, true, false, false, true>(t, pending, capacity, sink);
}

}  // namespace
}  // namespace platform::gpu::soft
