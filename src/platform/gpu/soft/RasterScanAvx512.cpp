// The batch scan for processors with AVX-512 (F, DQ and VL): a batch's
// eight lanes of doubles in one register, coverage by mask compares.
// Compiled for them (see CMakeLists.txt) and run only where the device's
// level is AVX-512.
#include "platform/gpu/soft/RasterScan.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
#include <immintrin.h>

#include "platform/gpu/soft/RasterScanBatches.h"

namespace platform::gpu::soft {

namespace {

// All eight lanes sit in one 512-bit register, and a mask is an 8-bit mask register whose bit i is
// lane i, so Bits needs only a conversion.
struct LanesAvx512 {
    using V = __m512d;
    using M = __mmask8;
    static V Set1(double x) { return _mm512_set1_pd(x); }
    static V Load(const double* p) { return _mm512_loadu_pd(p); }
    static V Zero() { return _mm512_setzero_pd(); }
    static V Add(V a, V b) { return _mm512_add_pd(a, b); }
    static V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V Div(V a, V b) { return _mm512_div_pd(a, b); }
    static M Ge(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    // The masked compare sets only lanes already set in m, which and-s in m without a separate
    // instruction.
    static M GeAnd(M m, V a, V b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_GE_OQ); }
    // The unordered not-equal compare counts NaN lanes as nonzero.
    static M NonZero(V a) { return _mm512_cmp_pd_mask(a, _mm512_setzero_pd(), _CMP_NEQ_UQ); }
    static M Or(M a, M b) { return _kor_mask8(a, b); }
    static bool Any(M a, M b) { return (_cvtmask8_u32(a) & _cvtmask8_u32(b)) != 0; }
    static uint32_t Bits(M m) { return _cvtmask8_u32(m); }
    // Every lane compares equal only when all eight mask bits are set (0xFF).
    static bool AllEqual(V a, double x) { return _cvtmask8_u32(_mm512_cmp_pd_mask(a, Set1(x), _CMP_EQ_OQ)) == 0xFFu; }
    static bool AllNear(V a, double x, double d) {
        const V off = _mm512_abs_pd(_mm512_sub_pd(a, Set1(x)));
        return _cvtmask8_u32(_mm512_cmp_pd_mask(off, Set1(d), _CMP_LE_OQ)) == 0xFFu;
    }
    static M All() { return 0xFF; }
    // Adding 16 to the double's bits and keeping bits 5-28 gives 2^28 exactly when the low 29 bits
    // lie in [2^28 - 16, 2^28 + 15]. For example, 2^28 + 15 becomes 2^28 + 31, which masks to
    // 2^28. Lanes outside where are never set.
    static M NearFloatBoundary(M where, V q) {
        const __m512i bits = _mm512_add_epi64(_mm512_castpd_si512(q), _mm512_set1_epi64(16));
        const __m512i low = _mm512_and_si512(bits, _mm512_set1_epi64(0x1FFFFFE0));
        return _mm512_mask_cmpeq_epi64_mask(where, low, _mm512_set1_epi64(0x10000000));
    }
    static bool AnyNearFloatBoundary(V q0, V q1, V q2, M where) {
        return _cvtmask8_u32(_kor_mask8(_kor_mask8(NearFloatBoundary(where, q0), NearFloatBoundary(where, q1)),
                                        NearFloatBoundary(where, q2))) != 0;
    }
    // The first compare (|a| >= lo) masks the second (|a| < hi).
    static M InBand(V a, double lo, double hi) {
        const V m = _mm512_abs_pd(a);
        return _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(m, Set1(lo), _CMP_GE_OQ), m, Set1(hi), _CMP_LT_OQ);
    }
    // (All lanes: GCC warns of the unmasked form.)
    static void Store(float* out, V a) { _mm256_storeu_ps(out, _mm512_maskz_cvtpd_ps(0xFF, a)); }
    // The zero-masked conversion clears lanes not in keep, and all eight floats are stored.
    static void StoreWhere(float* out, V a, M keep) { _mm256_storeu_ps(out, _mm512_maskz_cvtpd_ps(keep, a)); }
    using C = V;
    // A shared value takes a full register here, so the C forms forward to the V ones.
    static C Splat(double x) { return Set1(x); }
    static V AddC(V a, C b) { return Add(a, b); }
    static M GeC(V a, C b) { return Ge(a, b); }
    static M GeAndC(M m, V a, C b) { return GeAnd(m, a, b); }
};

}  // namespace

uint32_t RasterScanAvx512(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink) {
    return ScanTriangle<LanesAvx512>(t, pending, capacity, sink);
}

}  // namespace platform::gpu::soft

#elif defined(__x86_64__)
#error "RasterScanAvx512.cpp is compiled with -mavx512f -mavx512dq -mavx512vl (see CMakeLists.txt)"
#endif
