/*
 * Row-vector 4x4 arithmetic built on Combine3, which sums x row0 + y row1 + z row2 in SSE; the
 * three transforms then add row 3 scaled by w, add row 3 itself, or add nothing. Both products
 * push each row of a through a transform of b. The inverse treats the 16 floats as one row-major
 * array, and the quaternion builder writes rotation rows plus a position row.
 */
#include "core/math/Matrix44.h"
#include "core/math/Quaternion.h"

Matrix44 Matrix44::Identity() {
    Matrix44 m;
    m.row[0] = Vector4(1, 0, 0, 0);
    m.row[1] = Vector4(0, 1, 0, 0);
    m.row[2] = Vector4(0, 0, 1, 0);
    m.row[3] = Vector4(0, 0, 0, 1);
    return m;
}

// v.w is never read; every output lane, w included, is a weighted sum of the rows' matching lanes.
static inline __m128 Combine3(const Vector4& v, const Matrix44& m) {
    __m128 r = _mm_mul_ps(_mm_set1_ps(v.x), m.row[0].Load());
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(v.y), m.row[1].Load()));
    return _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(v.z), m.row[2].Load()));
}

Vector4 TransformVector4(const Vector4& v, const Matrix44& m) {
    return Vector4(_mm_add_ps(Combine3(v, m), _mm_mul_ps(_mm_set1_ps(v.w), m.row[3].Load())));
}

Matrix44 Matrix44Multiply(const Matrix44& a, const Matrix44& b) {
    Matrix44 r;
    // Row i of the product is row i of a sent through b, so an identity a returns b.
    for (int i = 0; i < 4; ++i) r.row[i] = TransformVector4(a.row[i], b);
    return r;
}

Matrix44 Matrix44MultiplyAffine(const Matrix44& a, const Matrix44& b) {
    Matrix44 r;
    // Axis rows skip b's row 3. When both inputs have fourth column 0, 0, 0, 1, result rows 0-2
    // get w = 0 and row 3 gets w = 1, so the product stays affine.
    for (int i = 0; i < 3; ++i) r.row[i] = TransformDirection(a.row[i], b);
    r.row[3] = TransformPoint(a.row[3], b);
    return r;
}

Vector4 TransformPoint(const Vector4& p, const Matrix44& m) {
    return Vector4(_mm_add_ps(Combine3(p, m), m.row[3].Load()));
}

Vector4 TransformDirection(const Vector4& d, const Matrix44& m) { return Vector4(Combine3(d, m)); }

Matrix44 Matrix44Inverse(const Matrix44& mat) {
    // m[4 * row + column] works because each Vector4 row is four packed floats.
    const float* m = &mat.row[0].x;
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // inv[0], inv[4], inv[8] and inv[12] are the cofactors of the first row, so this expands the
    // determinant along it; the identity gives det = 1.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // A determinant of 0 makes s infinite, so every entry becomes infinite or NaN.
    const float s = 1.0f / det;
    Matrix44 r;
    float* out = &r.row[0].x;
    for (int i = 0; i < 16; ++i) out[i] = inv[i] * s;
    return r;
}

Matrix44 Matrix44FromQuaternionPosition(const Quaternion& q, const Vector4& p) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Matrix44 m;
    // The rows are not renormalised; q = (0, 0, 0, 1) gives the identity axes.
    m.row[0] = Vector4(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0);
    m.row[1] = Vector4(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0);
    m.row[2] = Vector4(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0);
    // w = 1 lets TransformPoint and the affine product apply p as a translation.
    m.row[3] = Vector4(p.x, p.y, p.z, 1);
    return m;
}
