/*
 * Divides all four lanes by the broadcast length and clears w before the NaN check, so a zero
 * vector returns (0, 0, 1, 0).
 */
#include "core/math/Vector4.h"

Vector4 Normalise3(const Vector4& v) {
    __m128 len = _mm_sqrt_ps(_mm_set1_ps(Dot3(v, v)));
    __m128 n = _mm_div_ps(v.Load(), len);
    Vector4 r(n);
    r.w = 0.0f;
    __m128 q = r.Load();
    __m128 isNum = _mm_cmpeq_ps(q, q);  // false for NaN lanes
    __m128 zAxis = _mm_set_ps(0.0f, 1.0f, 0.0f, 0.0f);
    return Vector4(_mm_or_ps(_mm_and_ps(isNum, q), _mm_andnot_ps(isNum, zAxis)));
}
