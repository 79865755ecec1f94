// Inline bodies of the fast functions (included by fFastMath.h), so the
// scalar forms compile down to one lane of straight-line SSE code.
#pragma once
#include <emmintrin.h>

namespace fFastMathDetail {

inline __m128 Splat(float v) { return _mm_set1_ps(v); }
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {  // mask ? a : b
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
// Only bit 31 is set: and-not with it clears the sign for Abs, and and with it extracts a sign to
// xor onto a result.
inline __m128 SignMask() { return _mm_castsi128_ps(_mm_set1_epi32((int)0x80000000u)); }
inline __m128 Abs(__m128 x) { return _mm_andnot_ps(SignMask(), x); }
inline __m128 IntMaskToPs(__m128i m) { return _mm_castsi128_ps(m); }

inline constexpr float kPi = 3.14159265358979f;
inline constexpr float kHalfPi = 1.57079632679490f;
inline constexpr float kQuarterPi = 0.785398163397448f;

// Shared reduction of sine, cosine and tangent: r in [-pi/4, pi/4] (negated
// in odd quadrants) and the quadrant in the low bits of an integer lane.
inline void Reduce(__m128 x, __m128* rOut, __m128i* quadrant) {
    const __m128 a = Abs(x);
    const __m128 magic = Splat(8388608.0f);
    // Adding 2^23 to a x 2/pi rounds the product to an integer and leaves that integer in the low
    // mantissa bits of sum, so qi carries the quadrant without a conversion; this holds while the
    // product stays below 2^23.
    __m128 sum = _mm_add_ps(_mm_mul_ps(a, Splat(0.63661975f)), magic);
    __m128 q = _mm_sub_ps(sum, magic);
    __m128i qi = _mm_castps_si128(sum);
    // pi/2 is subtracted in three parts that sum to it. The first part has few mantissa bits, so q
    // times it is exact for moderate q. For x = 2: q = 1, r = 0.4292.
    __m128 r = _mm_sub_ps(a, _mm_mul_ps(q, Splat(1.5703125f)));
    r = _mm_sub_ps(r, _mm_mul_ps(q, Splat(0.0004837513f)));
    r = _mm_sub_ps(r, _mm_mul_ps(q, Splat(7.54979e-8f)));
    __m128i one = _mm_set1_epi32(1);
    // Odd quadrants negate r. For x = 2, r = -0.4292, so FastSinCos4 reads sin(2) as cos(r) =
    // 0.9093 and cos(2) as sin(r) = -0.4161.
    __m128 odd = IntMaskToPs(_mm_cmpeq_epi32(_mm_and_si128(qi, one), one));
    *rOut = _mm_xor_ps(r, _mm_and_ps(odd, SignMask()));
    *quadrant = qi;
}

inline __m128 SinPoly(__m128 r, __m128 z) {
    __m128 p = _mm_add_ps(_mm_mul_ps(Splat(-1.9515296e-4f), z), Splat(8.332161e-3f));
    p = _mm_sub_ps(_mm_mul_ps(p, z), Splat(0.16666655f));
    return _mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(r, z), p));
}

inline __m128 CosPoly(__m128 z) {
    __m128 p = _mm_sub_ps(_mm_mul_ps(Splat(2.4433157e-5f), z), Splat(1.3887316e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, z), Splat(0.041666646f));
    __m128 c = _mm_sub_ps(Splat(1.0f), _mm_mul_ps(Splat(0.5f), z));
    return _mm_add_ps(c, _mm_mul_ps(_mm_mul_ps(z, z), p));
}

// Lane masks of quadrant bits 0 and 1, and bit 1 moved to the sign position.
inline __m128 OddMask(__m128i q) {
    __m128i one = _mm_set1_epi32(1);
    return IntMaskToPs(_mm_cmpeq_epi32(_mm_and_si128(q, one), one));
}
// Bit 1 (value 2) shifted left by 30 lands on bit 31, so quadrants 2 and 3 flip the sign of both
// results.
inline __m128 Bit1Sign(__m128i q) { return _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(q, _mm_set1_epi32(2)), 30)); }


inline __m128 FastSinCos4(__m128 x, __m128* cosOut) {
    __m128 r;
    __m128i q;
    Reduce(x, &r, &q);
    __m128 z = _mm_mul_ps(r, r);
    __m128 s = SinPoly(r, z);
    __m128 c = CosPoly(z);
    __m128 odd = OddMask(q);
    __m128 flip = Bit1Sign(q);
    // Odd quadrants swap the two polynomials. The sign of x goes only into the sine, because
    // reduction used |x| and cosine is even.
    __m128 sine = _mm_xor_ps(Select(odd, c, s), _mm_xor_ps(flip, _mm_and_ps(x, SignMask())));
    *cosOut = _mm_xor_ps(Select(odd, s, c), flip);
    return sine;
}

inline __m128 FastSin4(__m128 x) {
    __m128 c;
    return FastSinCos4(x, &c);
}

inline __m128 FastCos4(__m128 x) {
    __m128 c;
    FastSinCos4(x, &c);
    return c;
}

inline __m128 FastTan4(__m128 x) {
    __m128 r;
    __m128i q;
    Reduce(x, &r, &q);
    __m128 z = _mm_mul_ps(r, r);
    __m128 p = Splat(0.009385402f);
    p = _mm_add_ps(_mm_mul_ps(p, z), Splat(0.0031199222f));
    p = _mm_add_ps(_mm_mul_ps(p, z), Splat(0.024430135f));
    p = _mm_add_ps(_mm_mul_ps(p, z), Splat(0.05341128f));
    p = _mm_add_ps(_mm_mul_ps(p, z), Splat(0.133388f));
    p = _mm_add_ps(_mm_mul_ps(p, z), Splat(0.33333156f));
    __m128 t = _mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(r, z), p));
    // Tangent has period pi, so only bit 0 matters. For x = 2: t = tan(-0.4292) = -0.4577, and 1/t
    // = -2.185 = tan(2).
    __m128 result = Select(OddMask(q), _mm_div_ps(Splat(1.0f), t), t);
    return _mm_xor_ps(result, _mm_and_ps(x, SignMask()));
}

// p = z + z^3 Q(z^2) on the reduced argument, and whether a > 0.5.
inline __m128 AsinCore(__m128 x, __m128* above) {
    __m128 a = _mm_min_ps(Abs(x), Splat(1.0f));
    __m128 big = _mm_cmpgt_ps(a, Splat(0.5f));
    // Above 0.5, asin(a) = pi/2 - 2 asin(sqrt((1 - a) / 2)) moves the polynomial's argument into
    // [0, 0.5]; the clamp to 1 keeps the root's argument non-negative.
    __m128 zz = Select(big, _mm_sub_ps(Splat(0.5f), _mm_mul_ps(Splat(0.5f), a)), _mm_mul_ps(a, a));
    __m128 z = Select(big, _mm_sqrt_ps(zz), a);
    __m128 q = Splat(0.0421632f);
    q = _mm_add_ps(_mm_mul_ps(q, zz), Splat(0.024181312f));
    q = _mm_add_ps(_mm_mul_ps(q, zz), Splat(0.045470025f));
    q = _mm_add_ps(_mm_mul_ps(q, zz), Splat(0.074953005f));
    q = _mm_add_ps(_mm_mul_ps(q, zz), Splat(0.16666752f));
    *above = big;
    return _mm_add_ps(z, _mm_mul_ps(_mm_mul_ps(z, zz), q));
}


inline __m128 FastAsin4(__m128 x) {
    __m128 big;
    __m128 p = AsinCore(x, &big);
    __m128 r = Select(big, _mm_sub_ps(Splat(kHalfPi), _mm_add_ps(p, p)), p);
    return _mm_xor_ps(r, _mm_and_ps(x, SignMask()));
}

inline __m128 FastAcos4(__m128 x) {
    __m128 big;
    __m128 p = AsinCore(x, &big);
    __m128 sign = _mm_and_ps(x, SignMask());
    // a <= 0.5: pi/2 - asin(x); above: 2p for positive x, pi - 2p for negative.
    __m128 small = _mm_sub_ps(Splat(kHalfPi), _mm_xor_ps(p, sign));
    __m128 twoP = _mm_add_ps(p, p);
    __m128 negative = _mm_cmplt_ps(x, _mm_setzero_ps());
    // Above 0.5, acos is 2p for positive x and pi - 2p for negative x; x = -1 gives pi. x = 0.5
    // takes the small branch: pi/2 - pi/6 = pi/3.
    __m128 large = Select(negative, _mm_sub_ps(Splat(kPi), twoP), twoP);
    return Select(big, large, small);
}

inline __m128 FastAtan2x4(__m128 y, __m128 x) {
    const __m128 zero = _mm_setzero_ps();
    __m128 t = _mm_div_ps(y, x);
    __m128 u = Abs(t);
    // The thresholds are tan(3pi/8) and tan(pi/8). Above the first, atan(u) = pi/2 + atan(-1/u);
    // between them, atan(u) = pi/4 + atan((u - 1)/(u + 1)). The polynomial thus sees |red| of at
    // most about 0.4142.
    __m128 big = _mm_cmpgt_ps(u, Splat(2.4142137f));
    __m128 mid = _mm_andnot_ps(big, _mm_cmpgt_ps(u, Splat(0.41421357f)));
    __m128 red = Select(big, _mm_div_ps(Splat(-1.0f), u),
                        Select(mid, _mm_div_ps(_mm_sub_ps(u, Splat(1.0f)), _mm_add_ps(u, Splat(1.0f))), u));
    __m128 offset = _mm_or_ps(_mm_and_ps(big, Splat(kHalfPi)), _mm_and_ps(mid, Splat(kQuarterPi)));
    __m128 rr = _mm_mul_ps(red, red);
    __m128 p = Splat(0.080537446f);
    p = _mm_sub_ps(_mm_mul_ps(p, rr), Splat(0.13877685f));
    p = _mm_add_ps(_mm_mul_ps(p, rr), Splat(0.19977711f));
    p = _mm_sub_ps(_mm_mul_ps(p, rr), Splat(0.3333295f));
    __m128 at = _mm_add_ps(offset, _mm_add_ps(red, _mm_mul_ps(_mm_mul_ps(red, rr), p)));
    at = _mm_xor_ps(at, _mm_and_ps(t, SignMask()));
    // Quadrant: x < 0 moves the result by pi toward y's side.
    __m128 xNeg = _mm_cmplt_ps(x, zero);
    __m128 yNeg = _mm_cmplt_ps(y, zero);
    // For y = 1, x = -1: t = -1 is mid, red = 0, at = -pi/4, and adding pi gives 3pi/4.
    __m128 shift = _mm_and_ps(xNeg, Select(yNeg, Splat(-kPi), Splat(kPi)));
    __m128 r = _mm_add_ps(at, shift);
    // y = 0: 0, or pi when x < 0; x = 0 with y != 0: pi/2 with y's sign.
    __m128 yZero = _mm_cmpeq_ps(y, zero);
    __m128 xZero = _mm_cmpeq_ps(x, zero);
    // y = 0 is decided after the shift, which overrides the NaN of 0/0 when x is also 0; the
    // result is +0 or pi whatever the sign of the zero y.
    r = Select(yZero, _mm_and_ps(xNeg, Splat(kPi)), r);
    __m128 vertical = _mm_andnot_ps(yZero, xZero);
    r = Select(vertical, Select(yNeg, Splat(-kHalfPi), Splat(kHalfPi)), r);
    return r;
}

inline __m128 FastLog2x4(__m128 x) {
    __m128i bits = _mm_castps_si128(x);
    __m128i expField = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF));
    // x is taken as m x 2^e with m in [0.5, 1), hence the bias 126 and the exponent field of 0.5
    // forced in below.
    __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(expField, _mm_set1_epi32(126)));
    __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F000000)));
    __m128 small = _mm_cmplt_ps(m, Splat(0.707106769f));
    // A mantissa below sqrt(1/2) is doubled and e lowered by 1, so f lies in [-0.29, 0.41). For x
    // = 1: field 127, e = 1, m = 0.5 becomes m = 1 and e = 0, so f = 0 and the result is 0.
    e = _mm_sub_ps(e, _mm_and_ps(small, Splat(1.0f)));
    m = _mm_add_ps(m, _mm_and_ps(small, m));
    __m128 f = _mm_sub_ps(m, Splat(1.0f));
    __m128 z = _mm_mul_ps(f, f);
    __m128 L = Splat(0.0703768134f);
    L = _mm_sub_ps(_mm_mul_ps(L, f), Splat(0.115146101f));
    L = _mm_add_ps(_mm_mul_ps(L, f), Splat(0.116769969f));
    L = _mm_sub_ps(_mm_mul_ps(L, f), Splat(0.124201357f));
    L = _mm_add_ps(_mm_mul_ps(L, f), Splat(0.142493188f));
    L = _mm_sub_ps(_mm_mul_ps(L, f), Splat(0.166680574f));
    L = _mm_add_ps(_mm_mul_ps(L, f), Splat(0.200007141f));
    L = _mm_sub_ps(_mm_mul_ps(L, f), Splat(0.249999881f));
    L = _mm_add_ps(_mm_mul_ps(L, f), Splat(0.333333254f));
    __m128 y = _mm_mul_ps(_mm_mul_ps(f, z), L);
    y = _mm_sub_ps(y, _mm_mul_ps(Splat(0.5f), z));
    __m128 ln = _mm_add_ps(f, y);
    __m128 r = _mm_add_ps(_mm_mul_ps(ln, Splat(1.44269502f)), e);
    // Outside the useful range: 0 and denormals -inf, negatives NaN,
    // +inf and NaN pass through.
    __m128i zeroExp = _mm_cmpeq_epi32(expField, _mm_setzero_si128());
    __m128i maxExp = _mm_cmpeq_epi32(expField, _mm_set1_epi32(0xFF));
    __m128 negative = _mm_castsi128_ps(_mm_srai_epi32(bits, 31));
    __m128 negInf = _mm_castsi128_ps(_mm_set1_epi32((int)0xFF800000u));
    __m128 nan = _mm_castsi128_ps(_mm_set1_epi32(0x7FC00000));
    // The order matters. -0 has a zero exponent field and a sign bit; its select comes last, so it
    // yields -inf rather than NaN. -inf passes the max-exponent select and is then replaced by
    // NaN.
    r = Select(_mm_castsi128_ps(maxExp), x, r);
    r = Select(negative, nan, r);
    r = Select(_mm_castsi128_ps(zeroExp), negInf, r);
    return r;
}

inline __m128 FastExp2x4(__m128 x) {
    // Clamping keeps |x| far below 2^23 for the rounding trick and bounds n to [-150, 128] for the
    // split exponent.
    x = _mm_max_ps(Splat(-150.0f), _mm_min_ps(Splat(128.0f), x));
    // Round to the nearest integer by adding and subtracting 2^23 (with x's sign).
    __m128 magic = _mm_or_ps(Splat(8388608.0f), _mm_and_ps(x, SignMask()));
    __m128 n = _mm_sub_ps(_mm_add_ps(x, magic), magic);
    __m128 g = _mm_sub_ps(x, n);
    __m128 up = _mm_cmpgt_ps(g, Splat(0.5f));
    __m128 down = _mm_cmplt_ps(g, Splat(-0.5f));
    n = _mm_add_ps(n, _mm_sub_ps(_mm_and_ps(up, Splat(1.0f)), _mm_and_ps(down, Splat(1.0f))));
    g = _mm_sub_ps(x, n);
    // 2^n as two factors 2^(n >> 1) and 2^(n - (n >> 1)), so that n from
    // -150 to 128 stays within the exponent field.
    __m128i ni = _mm_cvttps_epi32(n);
    // srai rounds the half toward minus infinity, so both biased exponents stay within 1..254. n =
    // -150 gives 2^-75 x 2^-75, which underflows to 0; n = 128 gives 2^64 x 2^64 = +inf.
    __m128i half = _mm_srai_epi32(ni, 1);
    __m128i bias = _mm_set1_epi32(127);
    __m128 pow2a = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(half, bias), 23));
    __m128 pow2b = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_sub_epi32(ni, half), bias), 23));
    __m128 p = Splat(0.00015353362f);
    p = _mm_add_ps(_mm_mul_ps(p, g), Splat(0.00133988739f));
    p = _mm_add_ps(_mm_mul_ps(p, g), Splat(0.00961843692f));
    p = _mm_add_ps(_mm_mul_ps(p, g), Splat(0.0555033237f));
    p = _mm_add_ps(_mm_mul_ps(p, g), Splat(0.240226477f));
    p = _mm_add_ps(_mm_mul_ps(p, g), Splat(0.693147182f));
    // p approximates 2^g on [-0.5, 0.5] with a degree-6 polynomial whose linear coefficient is ln
    // 2.
    p = _mm_add_ps(Splat(1.0f), _mm_mul_ps(p, g));
    return _mm_mul_ps(_mm_mul_ps(p, pow2a), pow2b);
}

}  // namespace fFastMathDetail

using fFastMathDetail::FastSinCos4;
using fFastMathDetail::FastSin4;
using fFastMathDetail::FastCos4;
using fFastMathDetail::FastTan4;
using fFastMathDetail::FastAsin4;
using fFastMathDetail::FastAcos4;
using fFastMathDetail::FastAtan2x4;
using fFastMathDetail::FastLog2x4;
using fFastMathDetail::FastExp2x4;
