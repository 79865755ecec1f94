// The batch scan on every x86-64 processor: SSE2, a batch's eight lanes of
// doubles in four registers of two; coverage by compares gathered by
// movemask, and the 64-bit equality SSE2 lacks made of 32-bit ones.
#include "platform/gpu/soft/RasterScan.h"

#if defined(__x86_64__)
#include <emmintrin.h>

#include "platform/gpu/soft/RasterScanBatches.h"

namespace platform::gpu::soft {

namespace {

// The eight-lane operations ScanTriangle is instantiated with below; a mask M is a V whose lanes
// are all ones or all zeros, so And and Or on masks act lane by lane.
struct LanesSse2 {
    struct V {
        __m128d p[4];  // lanes 0-1, 2-3, 4-5 and 6-7
    };
    using M = V;  // lanes of all ones or all zeros
    template <typename Op>
    static V Map(V a, V b, Op op) {
        return {op(a.p[0], b.p[0]), op(a.p[1], b.p[1]), op(a.p[2], b.p[2]), op(a.p[3], b.p[3])};
    }
    template <typename Op>
    static V Map(V a, Op op) {
        return {op(a.p[0]), op(a.p[1]), op(a.p[2]), op(a.p[3])};
    }
    static V Set1(double x) {
        const __m128d v = _mm_set1_pd(x);
        return {v, v, v, v};
    }
    static V Load(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2), _mm_loadu_pd(p + 4), _mm_loadu_pd(p + 6)}; }
    static V Zero() { return Set1(0.0); }
    static V Add(V a, V b) { return Map(a, b, [](__m128d x, __m128d y) { return _mm_add_pd(x, y); }); }
    static V Mul(V a, V b) { return Map(a, b, [](__m128d x, __m128d y) { return _mm_mul_pd(x, y); }); }
    static V Div(V a, V b) { return Map(a, b, [](__m128d x, __m128d y) { return _mm_div_pd(x, y); }); }
    static V And(V a, V b) { return Map(a, b, [](__m128d x, __m128d y) { return _mm_and_pd(x, y); }); }
    // Clears only the sign bit: -0.0 has just that bit set, and andnot keeps every other bit of x.
    static V Abs(V a) { return Map(a, [](__m128d x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }); }
    static M Ge(V a, V b) { return Map(a, b, [](__m128d x, __m128d y) { return _mm_cmpge_pd(x, y); }); }
    static M GeAnd(M m, V a, V b) { return And(m, Ge(a, b)); }
    static M NonZero(V a) { return Map(a, [](__m128d x) { return _mm_cmpneq_pd(x, _mm_setzero_pd()); }); }
    static M Or(M a, M b) { return Map(a, b, [](__m128d x, __m128d y) { return _mm_or_pd(x, y); }); }
    // True when some lane is set in both masks: the four registers are ORed into one, and movemask
    // reads the sign bits of its two lanes.
    static bool Any(M a, M b) {
        const M both = And(a, b);
        return _mm_movemask_pd(_mm_or_pd(_mm_or_pd(both.p[0], both.p[1]), _mm_or_pd(both.p[2], both.p[3]))) != 0;
    }
    // Lane i's sign goes to bit i: register p[1] gives lanes 2 and 3, so its movemask shifts left
    // by 2 (0b10 there becomes bit 3).
    static uint32_t Bits(M m) {
        return static_cast<uint32_t>(_mm_movemask_pd(m.p[0])) | static_cast<uint32_t>(_mm_movemask_pd(m.p[1])) << 2 |
               static_cast<uint32_t>(_mm_movemask_pd(m.p[2])) << 4 | static_cast<uint32_t>(_mm_movemask_pd(m.p[3])) << 6;
    }
    // Needs all eight bits (0xFF); a NaN lane compares unequal, so it makes the result false.
    static bool AllEqual(V a, double x) {
        const __m128d v = _mm_set1_pd(x);
        return Bits(Map(a, [v](__m128d y) { return _mm_cmpeq_pd(y, v); })) == 0xFFu;
    }
    // True only when every lane has |a - x| <= d; the ordered compare is false on NaN, so such a
    // lane fails.
    static bool AllNear(V a, double x, double d) {
        const __m128d v = _mm_set1_pd(x), limit = _mm_set1_pd(d);
        const V off = Abs(Map(a, [v](__m128d y) { return _mm_sub_pd(y, v); }));
        return Bits(Map(off, [limit](__m128d y) { return _mm_cmple_pd(y, limit); })) == 0xFFu;
    }
    static M All() {
        // All bits set in each lane, made through an integer register because SSE2 has no double
        // constant of all ones.
        const __m128d ones = _mm_castsi128_pd(_mm_set1_epi32(-1));
        return {ones, ones, ones, ones};
    }
    // The low 32 bits of each lane, in two registers: lanes 0-3 and 4-7.
    static void LowHalves(V a, __m128i& first, __m128i& second) {
        // Selector (2, 0, 2, 0) takes 32-bit elements 0 and 2 of each source, the low halves of
        // its two doubles on this little-endian target, giving lanes 0, 1 from p[0] and 2, 3 from
        // p[1].
        first = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(a.p[0]), _mm_castpd_ps(a.p[1]), _MM_SHUFFLE(2, 0, 2, 0)));
        second = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(a.p[2]), _mm_castpd_ps(a.p[3]), _MM_SHUFFLE(2, 0, 2, 0)));
    }
    // The test reads bits 5-28 of the lane plus 16, which its low 32 bits
    // give alone: compares of 32-bit lanes, four a register.
    static __m128i NearFloatBoundary(__m128i low32) {
        // The carry from adding 16 cannot disturb bits 5-28 through the upper half, which is
        // masked away. Low 29 bits 0x0FFFFFF0 become 0x10000000 and match; 0x0FFFFFEF becomes
        // 0x0FFFFFFF, masked to 0x0FFFFFE0, and does not.
        const __m128i low = _mm_and_si128(_mm_add_epi32(low32, _mm_set1_epi32(16)), _mm_set1_epi32(0x1FFFFFE0));
        return _mm_cmpeq_epi32(low, _mm_set1_epi32(0x10000000));
    }
    // The three quotients' flags are ORed, then kept only where `where` is set; its low halves are
    // all ones or zeros, so the AND selects whole lanes.
    static bool AnyNearFloatBoundary(V q0, V q1, V q2, M where) {
        __m128i near[2] = {_mm_setzero_si128(), _mm_setzero_si128()}, low[2];
        for (V q : {q0, q1, q2}) {
            LowHalves(q, low[0], low[1]);
            for (int i = 0; i < 2; ++i) near[i] = _mm_or_si128(near[i], NearFloatBoundary(low[i]));
        }
        LowHalves(where, low[0], low[1]);
        const __m128i any = _mm_or_si128(_mm_and_si128(near[0], low[0]), _mm_and_si128(near[1], low[1]));
        return _mm_movemask_epi8(any) != 0;
    }
    // Set where lo <= |a| < hi; NaN lanes are clear.
    static M InBand(V a, double lo, double hi) {
        const __m128d low = _mm_set1_pd(lo), high = _mm_set1_pd(hi);
        return Map(Abs(a), [low, high](__m128d m) { return _mm_and_pd(_mm_cmpge_pd(m, low), _mm_cmplt_pd(m, high)); });
    }
    static void Store(float* out, V a) {
        // Each conversion leaves two floats in the low half; movelh joins two such halves into
        // four lanes.
        _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(a.p[0]), _mm_cvtpd_ps(a.p[1])));
        _mm_storeu_ps(out + 4, _mm_movelh_ps(_mm_cvtpd_ps(a.p[2]), _mm_cvtpd_ps(a.p[3])));
    }
    // Lanes outside keep come out as +0.0, since the AND clears all their bits.
    static void StoreWhere(float* out, V a, M keep) { Store(out, And(a, keep)); }
    using C = __m128d;
    // Splat and the C forms let a constant be broadcast once and reused across the four registers.
    static C Splat(double x) { return _mm_set1_pd(x); }
    static V AddC(V a, C b) { return Add(a, {b, b, b, b}); }
    static M GeC(V a, C b) { return Ge(a, {b, b, b, b}); }
    static M GeAndC(M m, V a, C b) { return And(m, GeC(a, b)); }
};

}  // namespace

// Instantiates the shared batch scan with these SSE2 lanes; the batches it writes go to pending
// and sink.
uint32_t RasterScanSse2(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink) {
    return ScanTriangle<LanesSse2>(t, pending, capacity, sink);
}

}  // namespace platform::gpu::soft

#endif
