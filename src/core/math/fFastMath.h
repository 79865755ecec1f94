// Fast single-precision approximations with fixed polynomials (the Cephes
// sinf/cosf/tanf/asinf/atanf/logf/exp2f kernels), evaluated with SSE2 on
// four lanes at once; the scalar forms run the same code in one lane.
// Quadrant and range choices use masks, so the polynomial part has no branch.
//
// Useful ranges: sine, cosine and tangent up to |x| of about 1e4 (argument
// reduction in three parts of pi/2); FastLog2 for positive normal floats
// (0 and denormals give -inf, negatives and NaN give NaN, +inf gives +inf);
// FastExp2 for x below 128 (+inf from 128 on; results below 2^-126 are
// denormal or 0).
#pragma once
#include <emmintrin.h>

// Four-lane forms (defined inline in fFastMathKernels.h):
//   FastSin4, FastCos4, FastSinCos4 (x, cos out) -> sin, FastTan4,
//   FastAsin4 and FastAcos4 (argument clamped to [-1, 1]), FastAtan2x4 (y, x),
//   FastLog2x4, FastExp2x4.
#include "core/math/fFastMathKernels.h"

inline float FastSin(float x) { return _mm_cvtss_f32(FastSin4(_mm_set_ss(x))); }
inline float FastCos(float x) { return _mm_cvtss_f32(FastCos4(_mm_set_ss(x))); }
inline float FastTan(float x) { return _mm_cvtss_f32(FastTan4(_mm_set_ss(x))); }
inline float FastAsin(float x) { return _mm_cvtss_f32(FastAsin4(_mm_set_ss(x))); }
inline float FastAcos(float x) { return _mm_cvtss_f32(FastAcos4(_mm_set_ss(x))); }
inline float FastAtan2(float y, float x) { return _mm_cvtss_f32(FastAtan2x4(_mm_set_ss(y), _mm_set_ss(x))); }
inline float FastLog2(float x) { return _mm_cvtss_f32(FastLog2x4(_mm_set_ss(x))); }
inline float FastExp2(float x) { return _mm_cvtss_f32(FastExp2x4(_mm_set_ss(x))); }
inline float FastPow(float x, float y) { return FastExp2(y * FastLog2(x)); }

// Returns the sine and stores the cosine in a 16-byte slot (lane 0 holds it).
inline float FastSinCos(float x, __m128* cosSlot) { return _mm_cvtss_f32(FastSinCos4(_mm_set_ss(x), cosSlot)); }
inline float FastSinCos(float x, float* cosOut) {
    __m128 c;
    float s = FastSinCos(x, &c);
    *cosOut = _mm_cvtss_f32(c);
    return s;
}
