// Unit rotation quaternion (x, y, z, w), 16-byte aligned. Its matrix is the
// one built by Matrix44FromQuaternionPosition.
#pragma once
#include "core/math/Matrix34.h"
#include "core/math/Vector4.h"

struct alignas(16) Quaternion {
    float x, y, z, w;

    Quaternion() : x(0), y(0), z(0), w(1) {}
    Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    __m128 Load() const { return _mm_load_ps(&x); }
};

// Quaternion of a rotation matrix (trace method), normalised; a component
// that is not a number becomes the matching one of (0, 0, 0, 1).
Quaternion QuaternionFromMatrix34(const Matrix34& m);

// Spherical interpolation along the shorter arc, not renormalised: the
// weights are linear when |q0 . q1| > 0.99999, else from the fast acos and
// sines; the second weight is negated when q0 . q1 < 0.
Quaternion QuaternionSlerp(const Quaternion& q0, const Quaternion& q1, float t);

// Rotation rows of q for row vectors, with the diagonal formed from
// d = 2w^2 - 1 (not 1 - 2(y^2 + z^2)); the rows' fourth components are 0.
void QuaternionToMatrix34(const Quaternion& q, Matrix34* out);

// Hamilton product a * b (a applied after b when rotating vectors):
// w = a.w b.w - a.v . b.v, v = a.w b.v + b.w a.v + a.v x b.v, each sum
// formed left to right in single precision.
inline Quaternion QuaternionMultiply(const Quaternion& a, const Quaternion& b) {
    Quaternion r;
    r.w = a.w * b.w - ((a.x * b.x + a.y * b.y) + a.z * b.z);
    r.x = (a.w * b.x + b.w * a.x) + (a.y * b.z - a.z * b.y);
    r.y = (a.w * b.y + b.w * a.y) + (a.z * b.x - a.x * b.z);
    r.z = (a.w * b.z + b.w * a.z) + (a.x * b.y - a.y * b.x);
    return r;
}
