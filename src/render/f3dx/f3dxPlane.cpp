#include "render/f3dx/f3dxPlane.h"

Vector4 f3dxPlane::FromPoints(const Vector4& a, const Vector4& b, const Vector4& c) {
    __m128 n = Normalise3(Cross3(b - a, c - a)).Load();
    // |x| < inf is false for infinities and NaN alike.
    __m128 absN = _mm_andnot_ps(_mm_set1_ps(-0.0f), n);
    __m128 finite = _mm_cmplt_ps(absN, _mm_set1_ps(__builtin_inff()));
    __m128 zAxis = _mm_set_ps(0.0f, 1.0f, 0.0f, 0.0f);
    Vector4 plane(_mm_or_ps(_mm_and_ps(finite, n), _mm_andnot_ps(finite, zAxis)));
    plane.w = Dot3(plane, a);
    return plane;
}
