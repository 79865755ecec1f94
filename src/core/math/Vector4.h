// Four-float, 16-byte aligned vector: a point (w = 1 when built by the
// transforms) or a direction. Helpers work on SSE registers.
#pragma once
#include <emmintrin.h>

struct alignas(16) Vector4 {
    float x, y, z, w;

    Vector4() : x(0), y(0), z(0), w(0) {}
    Vector4(float x_, float y_, float z_, float w_ = 0.0f) : x(x_), y(y_), z(z_), w(w_) {}
    explicit Vector4(__m128 v) { _mm_store_ps(&x, v); }

    __m128 Load() const { return _mm_load_ps(&x); }
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }

    Vector4 operator+(const Vector4& o) const { return Vector4(_mm_add_ps(Load(), o.Load())); }
    Vector4 operator-(const Vector4& o) const { return Vector4(_mm_sub_ps(Load(), o.Load())); }
    Vector4 operator*(float s) const { return Vector4(_mm_mul_ps(Load(), _mm_set1_ps(s))); }
    Vector4 operator-() const { return Vector4(_mm_sub_ps(_mm_setzero_ps(), Load())); }
};

// Sum of the x, y and z products.
inline float Dot3(const Vector4& a, const Vector4& b) {
    __m128 p = _mm_mul_ps(a.Load(), b.Load());
    __m128 y = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1));
    __m128 z = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2));
    return _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(p, y), z));
}

inline float Dot4(const Vector4& a, const Vector4& b) {
    __m128 p = _mm_mul_ps(a.Load(), b.Load());
    __m128 s = _mm_add_ps(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1)));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(s);
}

// a x b over x, y, z; w = 0.
inline Vector4 Cross3(const Vector4& a, const Vector4& b) {
    __m128 va = a.Load(), vb = b.Load();
    __m128 a1 = _mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 0, 2, 1));
    __m128 b1 = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(3, 1, 0, 2));
    __m128 a2 = _mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 1, 0, 2));
    __m128 b2 = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(3, 0, 2, 1));
    Vector4 r(_mm_sub_ps(_mm_mul_ps(a1, b1), _mm_mul_ps(a2, b2)));
    r.w = 0.0f;
    return r;
}

inline float LengthSquared3(const Vector4& v) { return Dot3(v, v); }
inline float Length3(const Vector4& v) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(Dot3(v, v)))); }

// v / |v| over x, y, z with w = 0; a component that is not a number (a
// zero-length input) becomes the matching component of (0, 0, 1, 0).
Vector4 Normalise3(const Vector4& v);
