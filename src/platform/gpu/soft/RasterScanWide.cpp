// The triangle scan for processors with AVX-512 (F, DQ and VL): eight
// lanes of doubles a register, coverage by mask compares. Compiled for
// them (see CMakeLists.txt) and run only where the processor has them.
//
// It gives the very batches of the plain scan: the same edge values
// (exact integers in doubles), the same weight and depth arithmetic in the
// same order, nothing fused. One difference of method, shown exact below:
// the weights' quotients come from one reciprocal per batch.
#include "platform/gpu/soft/RasterScan.h"

#include "platform/gpu/soft/Rasterizer.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
#define FE_RASTER_SCAN_WIDE 1
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#endif

namespace platform::gpu::soft {

#ifdef FE_RASTER_SCAN_WIDE

namespace {

// The lanes of a batch whose row is in [lo, hi] (offsets from its y), and
// whose pixel column is in [lo, hi] (offsets from its x).
uint32_t WideScanRowMask(int64_t lo, int64_t hi) {
    return (lo <= 0 && hi >= 0 ? 0x33u : 0u) | (lo <= 1 && hi >= 1 ? 0xCCu : 0u);
}
uint32_t WideScanColumnMask(int64_t lo, int64_t hi) {
    uint32_t mask = 0;
    for (uint32_t lane = 0; lane < 8; ++lane) {
        const int64_t dx = (lane >> 2) * 2 + (lane & 1);
        if (dx >= lo && dx <= hi) mask |= 1u << lane;
    }
    return mask;
}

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
struct WideScanEdge {
    int64_t quotient, remainder;  // floor(m / c) and m - c * floor(m / c) (c = 1 on a level edge)
    int64_t rowQuotient, rowRemainder, divisor;
    // Which of the three: all ones or zero, and kFar or zero.
    int64_t rising, falling, levelFar, notFallingFar;
    int64_t origin, rowStep, columnStep;  // the edge's value at the row's first column, its steps
};

constexpr int64_t kWideScanFar = int64_t(1) << 60;

// floor(a / b) and the remainder, for b = 1 or b >= 1024 and |a| < 2^53,
// with perB = 1 / b rounded: the product's relative error is below 2^-52,
// so with a / b below 2^43 the estimate is off by at most one, either way,
// and the remainder's range settles it (no branches).
inline void WideScanFloorDiv(int64_t a, int64_t b, double perB, int64_t& q, int64_t& r) {
    q = static_cast<int64_t>(std::floor(static_cast<double>(a) * perB));
    r = a - q * b;
    const int64_t under = r >> 63;  // all ones when r < 0
    q += under;
    r += b & under;
    const int64_t over = ~((r - b) >> 63);  // all ones when r >= b
    q -= over;
    r -= b & over;
}

__attribute__((always_inline)) inline void WideScanSetEdge(WideScanEdge& e, int64_t origin, int64_t down, int64_t right,
                                                          int64_t threshold) {
    e.origin = origin;
    e.rowStep = 2 * down;
    e.columnStep = 4 * right;
    const int64_t m = origin + std::max<int64_t>(0, down) + std::max<int64_t>(0, 3 * right) - threshold;
    e.rising = right > 0 ? -1 : 0;
    e.falling = right < 0 ? -1 : 0;
    e.levelFar = right == 0 ? kWideScanFar : 0;
    e.notFallingFar = right < 0 ? 0 : kWideScanFar;
    e.divisor = right == 0 ? 1 : (right > 0 ? e.columnStep : -e.columnStep);
    const double perDivisor = 1.0 / static_cast<double>(e.divisor);
    WideScanFloorDiv(m, e.divisor, perDivisor, e.quotient, e.remainder);
    WideScanFloorDiv(e.rowStep, e.divisor, perDivisor, e.rowQuotient, e.rowRemainder);
}

// Narrows [first, last] to the batches this row that are not wholly
// outside the edge, then steps the edge to the next row; no branches (the
// kind of edge changes from one triangle to the next).
inline void WideScanNarrow(WideScanEdge& e, int64_t& first, int64_t& last) {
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

// Lanes whose quotient q may round to a float other than the exactly
// rounded quotient's: those within 16 units in the last place of a
// float rounding boundary (low 29 bits of the double 2^28).
inline __mmask8 WideScanNearBoundary(__m512d q) {
    const __m512i bits = _mm512_add_epi64(_mm512_castpd_si512(q), _mm512_set1_epi64(16));
    const __m512i low = _mm512_and_si512(bits, _mm512_set1_epi64(0x1FFFFFE0));
    return _mm512_cmpeq_epi64_mask(low, _mm512_set1_epi64(0x10000000));
}

// kWeights false: the batches' weights are left as they are (nothing
// reads them), which spares the division per batch.
template <bool kUnitW, bool kReciprocal, bool kWeights = true>
uint32_t WideScan(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink) {
    constexpr int64_t kOne = 256;
    const int64_t startX = t.minX & ~int64_t(1), startY = t.minY & ~int64_t(1);
    const int64_t columns = (t.maxX - startX) / 4 + 1;
    const __m512d laneDx = _mm512_setr_pd(0, 1, 0, 1, 2, 3, 2, 3), laneDy = _mm512_setr_pd(0, 0, 1, 1, 0, 0, 1, 1);
    WideScanEdge edge[3];
    __m512d laneStep[3], columnStep[3], threshold[3];
    for (int i = 0; i < 3; ++i) {
        const int64_t down = t.ex[i] * kOne, right = -t.ey[i] * kOne;
        WideScanSetEdge(edge[i], t.ex[i] * (startY * kOne - t.y[i]) - t.ey[i] * (startX * kOne - t.x[i]), down, right,
                        -t.bias[i]);
        // Lane offsets: x 0 1 0 1 2 3 2 3, y 0 0 1 1 0 0 1 1; exact
        // integers, the last sum turning a -0 into +0.
        laneStep[i] = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(laneDy, _mm512_set1_pd(static_cast<double>(down))),
                                                  _mm512_mul_pd(laneDx, _mm512_set1_pd(static_cast<double>(right)))),
                                    _mm512_setzero_pd());
        columnStep[i] = _mm512_set1_pd(static_cast<double>(edge[i].columnStep));
        threshold[i] = _mm512_set1_pd(static_cast<double>(-t.bias[i]));
    }
    const int64_t lastY = startY + (t.maxY - startY) / 2 * 2;
    const uint32_t firstRowMask = WideScanRowMask(t.minY - startY, t.maxY - startY);
    const uint32_t lastRowMask = WideScanRowMask(t.minY - lastY, t.maxY - lastY);
    // Columns cut by the bounds: only the first and the last.
    const uint32_t firstColumnMask = WideScanColumnMask(t.minX - startX, t.maxX - startX);
    const int64_t lastX = startX + (columns - 1) * 4;
    const uint32_t lastColumnMask = WideScanColumnMask(t.minX - lastX, t.maxX - lastX);

    const __m512d zero = _mm512_setzero_pd(), invArea = _mm512_set1_pd(t.invArea);
    const __m512d invW0 = _mm512_set1_pd(t.invW[0]), invW1 = _mm512_set1_pd(t.invW[1]), invW2 = _mm512_set1_pd(t.invW[2]);
    const __m512d z0 = _mm512_set1_pd(t.z[0]), z1 = _mm512_set1_pd(t.z[1]), z2 = _mm512_set1_pd(t.z[2]);
    const uint32_t to0 = t.weightOf[0], to1 = t.weightOf[1], to2 = t.weightOf[2];
    const bool wantsDepth = t.wantsDepth, front = t.front;
    uint32_t covered = 0, count = 0;

    for (int64_t qy = startY; qy <= t.maxY; qy += 2) {
        int64_t first = 0, last = columns - 1;
        WideScanNarrow(edge[0], first, last);
        WideScanNarrow(edge[1], first, last);
        WideScanNarrow(edge[2], first, last);
        if (first > last) {
            for (int i = 0; i < 3; ++i) edge[i].origin += edge[i].rowStep;
            continue;
        }
        const int64_t o0 = edge[0].origin + first * edge[0].columnStep, o1 = edge[1].origin + first * edge[1].columnStep,
                      o2 = edge[2].origin + first * edge[2].columnStep;
        for (int i = 0; i < 3; ++i) edge[i].origin += edge[i].rowStep;
        // Rows cut by the bounds: only the first and the last.
        uint32_t rowMask = qy == startY ? firstRowMask : 0xFFu;
        rowMask &= qy == lastY ? lastRowMask : 0xFFu;
        // Each lane's edge value: its batch's origin value plus its own
        // step, both exact integers (never -0: integers converted, and sums
        // of such), stepped by a whole column per batch.
        __m512d e0 = _mm512_add_pd(laneStep[0], _mm512_set1_pd(static_cast<double>(o0)));
        __m512d e1 = _mm512_add_pd(laneStep[1], _mm512_set1_pd(static_cast<double>(o1)));
        __m512d e2 = _mm512_add_pd(laneStep[2], _mm512_set1_pd(static_cast<double>(o2)));
        for (int64_t k = first; k <= last; ++k) {
            __mmask8 inside = _mm512_cmp_pd_mask(e0, threshold[0], _CMP_GE_OQ);
            inside = _mm512_mask_cmp_pd_mask(inside, e1, threshold[1], _CMP_GE_OQ);
            inside = _mm512_mask_cmp_pd_mask(inside, e2, threshold[2], _CMP_GE_OQ);
            uint32_t coverage = _cvtmask8_u32(inside) & rowMask;
            if (k == 0) coverage &= firstColumnMask;
            if (k == columns - 1) coverage &= lastColumnMask;
            if (coverage) {
                RasterBatch& batch = pending[count];
                batch.x = static_cast<int32_t>(startX + k * 4);
                batch.y = static_cast<int32_t>(qy);
                batch.coverage = coverage;
                batch.quads = (coverage & 0x0Fu ? 1u : 0u) | (coverage & 0xF0u ? 2u : 0u);
                batch.frontFace = front;
                // Screen-space weights: each vertex's is the edge opposite it.
                const __m512d l0 = _mm512_mul_pd(e1, invArea), l1 = _mm512_mul_pd(e2, invArea),
                              l2 = _mm512_mul_pd(e0, invArea);
                if constexpr (kWeights) {
                    // Each vertex's term l * 1 / w (l itself when w is one: the
                    // product by 1.0 is exact). No term is -0 (l is +0 only where
                    // the edge value is, and 1 / w > 0), so a weight, zero plus
                    // its one term, is that term.
                    const __m512d t0 = kUnitW ? l0 : _mm512_mul_pd(l0, invW0);
                    const __m512d t1 = kUnitW ? l1 : _mm512_mul_pd(l1, invW1);
                    const __m512d t2 = kUnitW ? l2 : _mm512_mul_pd(l2, invW2);
                    // The terms' sum (zero first in the plain scan, which
                    // changes only the sign of a zero sum; lanes of a zero sum
                    // weigh nothing).
                    const __m512d iw = _mm512_add_pd(_mm512_add_pd(t0, t1), t2);
                    const __mmask8 nonZero = _mm512_cmp_pd_mask(iw, zero, _CMP_NEQ_UQ);
                    __m512d q0, q1, q2;
                    if (kReciprocal) {
                        // The weights are t / iw rounded to double, then to
                        // float. Here q' = t * r, r = 1 / iw rounded: q' is
                        // within 2.01 u |t / iw| of the quotient (u = 2^-53),
                        // the rounded quotient within u, so they are less than
                        // 3.02 units in the last place of q' apart. Rounding to
                        // float changes only across a boundary half-way between
                        // two floats (low 29 bits 2^28; none near a power of
                        // two, and above the largest float everything rounds to
                        // infinity); where q' lies 16 or more units from one,
                        // both round to the same float. The set-up keeps every
                        // nonzero quotient above 2^-71 (no float subnormals) and
                        // every value far inside the double range. Lanes near
                        // a boundary (about one in 2^24) take the division.
                        //
                        // With w = 1 the terms sum to one but for rounding,
                        // and where every lane's sum lies within 4 u of one
                        // (iw - 1 is exact there), the reciprocal is left out
                        // too: q' = t itself. |t - t / iw| = |t| |iw - 1| / iw
                        // < 4.01 u |t|, below 4.01 units in the last place of
                        // q'; the rounded quotient adds half a unit of its
                        // own, at most one of q''s (t / iw is within a factor
                        // 1 + 4.01 u of t), so it is less than 5.01 units from
                        // q': inside the same margin.
                        //
                        // Where every lane's sum is exactly one (most batches
                        // of a draw with w = 1), each quotient is its term,
                        // exactly, and no lane needs looking at.
                        bool unit = false, exact = false;
                        if constexpr (kUnitW) {
                            exact = _cvtmask8_u32(_mm512_cmp_pd_mask(iw, _mm512_set1_pd(1.0), _CMP_EQ_OQ)) == 0xFFu;
                            const __m512d off = _mm512_abs_pd(_mm512_sub_pd(iw, _mm512_set1_pd(1.0)));
                            unit = exact ||
                                   _cvtmask8_u32(_mm512_cmp_pd_mask(off, _mm512_set1_pd(0x1p-51), _CMP_LE_OQ)) == 0xFFu;
                        }
                        if (unit) {
                            q0 = t0, q1 = t1, q2 = t2;
                        } else {
                            const __m512d r = _mm512_div_pd(_mm512_set1_pd(1.0), iw);
                            q0 = _mm512_mul_pd(t0, r), q1 = _mm512_mul_pd(t1, r), q2 = _mm512_mul_pd(t2, r);
                        }
                        if (!exact) {
                            const __mmask8 near = _kor_mask8(
                                _kor_mask8(WideScanNearBoundary(q0), WideScanNearBoundary(q1)), WideScanNearBoundary(q2));
                            if (__builtin_expect((_cvtmask8_u32(near) & _cvtmask8_u32(nonZero)) != 0, 0)) {
                                q0 = _mm512_div_pd(t0, iw), q1 = _mm512_div_pd(t1, iw), q2 = _mm512_div_pd(t2, iw);
                            }
                        }
                    } else {
                        q0 = _mm512_div_pd(t0, iw), q1 = _mm512_div_pd(t1, iw), q2 = _mm512_div_pd(t2, iw);
                    }
                    _mm256_storeu_ps(batch.weight[to0], _mm512_maskz_cvtpd_ps(nonZero, q0));
                    _mm256_storeu_ps(batch.weight[to1], _mm512_maskz_cvtpd_ps(nonZero, q1));
                    _mm256_storeu_ps(batch.weight[to2], _mm512_maskz_cvtpd_ps(nonZero, q2));
                }
                if (wantsDepth) {
                    const __m512d depth = _mm512_add_pd(
                        _mm512_add_pd(_mm512_add_pd(zero, _mm512_mul_pd(l0, z0)), _mm512_mul_pd(l1, z1)),
                        _mm512_mul_pd(l2, z2));
                    // (All lanes: GCC warns of the unmasked form.)
                    _mm256_storeu_ps(batch.depth, _mm512_maskz_cvtpd_ps(0xFF, depth));
                }
                covered += static_cast<uint32_t>(__builtin_popcount(coverage));
                if (++count == capacity) {
                    sink->PixelsRun(pending, count);
                    count = 0;
                }
            }
            e0 = _mm512_add_pd(e0, columnStep[0]);
            e1 = _mm512_add_pd(e1, columnStep[1]);
            e2 = _mm512_add_pd(e2, columnStep[2]);
        }
    }
    if (count) sink->PixelsRun(pending, count);
    return covered;
}

}  // namespace

bool RasterScanWideAvailable() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
               __builtin_cpu_supports("avx512vl") != 0;
    }();
    return has;
}

uint32_t RasterScanWide(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink) {
    if (!t.wantsWeights) return WideScan<true, true, false>(t, pending, capacity, sink);
    const double lo = std::min({t.invW[0], t.invW[1], t.invW[2]}), hi = std::max({t.invW[0], t.invW[1], t.invW[2]});
    if (lo == 1.0 && hi == 1.0) return WideScan<true, true>(t, pending, capacity, sink);
    // The reciprocal needs the quotients away from float subnormals: a term
    // is at least invArea * min(1 / w), the sum at most 3 * 2^53 * invArea *
    // max(1 / w), so with max / min at most 2^16 every nonzero quotient is
    // above 2^-71.
    if (hi <= lo * 65536.0) return WideScan<false, true>(t, pending, capacity, sink);
    return WideScan<false, false>(t, pending, capacity, sink);
}

#else

bool RasterScanWideAvailable() { return false; }
uint32_t RasterScanWide(const RasterScanTriangle&, RasterBatch*, uint32_t, RasterSink*) { return 0; }

#endif

}  // namespace platform::gpu::soft
