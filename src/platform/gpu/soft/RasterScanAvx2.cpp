// The batch scan for processors with AVX2: a batch's eight lanes of
// doubles in two registers of four, the quads of the batch; coverage by
// compares gathered by movemask. Compiled for them (see CMakeLists.txt)
// and run only where the device's level is AVX2.
#include "platform/gpu/soft/RasterScan.h"

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>

#include "platform/gpu/soft/RasterScanBatches.h"

namespace platform::gpu::soft {

namespace {

struct LanesAvx2 {
    struct V {
        __m256d lo, hi;  // lanes 0-3 and 4-7
    };
    using M = V;  // lanes of all ones or all zeros
    static V Set1(double x) {
        const __m256d v = _mm256_set1_pd(x);
        return {v, v};
    }
    static V Load(const double* p) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
    static V Zero() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }
    static V Add(V a, V b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
    static V Mul(V a, V b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
    static V Div(V a, V b) { return {_mm256_div_pd(a.lo, b.lo), _mm256_div_pd(a.hi, b.hi)}; }
    static V And(V a, V b) { return {_mm256_and_pd(a.lo, b.lo), _mm256_and_pd(a.hi, b.hi)}; }
    static V Abs(V a) { return And(a, Set1(__builtin_bit_cast(double, ~(uint64_t(1) << 63)))); }
    template <int kCompare>
    static M Compare(V a, V b) {
        return {_mm256_cmp_pd(a.lo, b.lo, kCompare), _mm256_cmp_pd(a.hi, b.hi, kCompare)};
    }
    static M Ge(V a, V b) { return Compare<_CMP_GE_OQ>(a, b); }
    static M GeAnd(M m, V a, V b) { return And(m, Ge(a, b)); }
    static M NonZero(V a) { return Compare<_CMP_NEQ_UQ>(a, Zero()); }
    static M Or(M a, M b) { return {_mm256_or_pd(a.lo, b.lo), _mm256_or_pd(a.hi, b.hi)}; }
    static bool Any(M a, M b) {
        const M both = And(a, b);
        return _mm256_movemask_pd(_mm256_or_pd(both.lo, both.hi)) != 0;
    }
    static uint32_t Bits(M m) {
        return static_cast<uint32_t>(_mm256_movemask_pd(m.lo)) | static_cast<uint32_t>(_mm256_movemask_pd(m.hi)) << 4;
    }
    // Every lane: both halves' compares and-ed, one movemask.
    static bool AllOf(M m) { return _mm256_movemask_pd(_mm256_and_pd(m.lo, m.hi)) == 0xF; }
    static bool AllEqual(V a, double x) { return AllOf(Compare<_CMP_EQ_OQ>(a, Set1(x))); }
    static bool AllNear(V a, double x, double d) {
        const V off = Abs({_mm256_sub_pd(a.lo, _mm256_set1_pd(x)), _mm256_sub_pd(a.hi, _mm256_set1_pd(x))});
        return AllOf(Compare<_CMP_LE_OQ>(off, Set1(d)));
    }
    static M All() {
        const __m256d ones = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        return {ones, ones};
    }
    // The low 32 bits of each lane, in one register: lanes 0 1 4 5 2 3 6 7.
    static __m256i LowHalves(V a) {
        return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(a.lo), _mm256_castpd_ps(a.hi), _MM_SHUFFLE(2, 0, 2, 0)));
    }
    // The test reads bits 5-28 of the lane plus 16, which its low 32 bits
    // give alone: one compare of eight 32-bit lanes rather than two of four
    // 64-bit ones.
    static __m256i NearFloatBoundary(__m256i low32) {
        const __m256i low = _mm256_and_si256(_mm256_add_epi32(low32, _mm256_set1_epi32(16)), _mm256_set1_epi32(0x1FFFFFE0));
        return _mm256_cmpeq_epi32(low, _mm256_set1_epi32(0x10000000));
    }
    static bool AnyNearFloatBoundary(V q0, V q1, V q2, M where) {
        const __m256i near = _mm256_or_si256(_mm256_or_si256(NearFloatBoundary(LowHalves(q0)), NearFloatBoundary(LowHalves(q1))),
                                             NearFloatBoundary(LowHalves(q2)));
        return !_mm256_testz_si256(near, LowHalves(where));
    }
    static M InBand(V a, double lo, double hi) {
        const V m = Abs(a);
        return And(Compare<_CMP_GE_OQ>(m, Set1(lo)), Compare<_CMP_LT_OQ>(m, Set1(hi)));
    }
    static void Store(float* out, V a) {
        _mm_storeu_ps(out, _mm256_cvtpd_ps(a.lo));
        _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(a.hi));
    }
    static void StoreWhere(float* out, V a, M keep) { Store(out, And(a, keep)); }
    using C = __m256d;
    static C Splat(double x) { return _mm256_set1_pd(x); }
    static V AddC(V a, C b) { return {_mm256_add_pd(a.lo, b), _mm256_add_pd(a.hi, b)}; }
    static M GeC(V a, C b) { return {_mm256_cmp_pd(a.lo, b, _CMP_GE_OQ), _mm256_cmp_pd(a.hi, b, _CMP_GE_OQ)}; }
    static M GeAndC(M m, V a, C b) { return And(m, GeC(a, b)); }
};

}  // namespace

uint32_t RasterScanAvx2(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink) {
    return ScanTriangle<LanesAvx2>(t, pending, capacity, sink);
}

}  // namespace platform::gpu::soft

#elif defined(__x86_64__)
#error "RasterScanAvx2.cpp is compiled with -mavx2 (see CMakeLists.txt)"
#endif
