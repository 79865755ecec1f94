/*
 * Converts rotation matrices to unit quaternions and back, and interpolates between quaternions.
 * The conversion back uses the row layout of Matrix44FromQuaternionPosition, and the slerp weights
 * come from the fast acos and the four-lane sine.
 */
#include "core/math/Quaternion.h"
#include <cmath>
#include "core/math/fFastMath.h"

Quaternion QuaternionFromMatrix34(const Matrix34& mat) {
    const float m00 = mat.row[0].x, m01 = mat.row[0].y, m02 = mat.row[0].z;
    const float m10 = mat.row[1].x, m11 = mat.row[1].y, m12 = mat.row[1].z;
    const float m20 = mat.row[2].x, m21 = mat.row[2].y, m22 = mat.row[2].z;
    const float tr = m00 + m11 + m22;
    float q[4];
    // With a positive trace, s is w and at least 0.5, so f = 1/(4w) stays bounded; the identity
    // gives tr = 3, s = 1, f = 0.25 and q = (0, 0, 0, 1).
    if (tr > 0.0f) {
        float s = 0.5f * std::sqrt(tr + 1.0f), f = 0.25f / s;
        q[0] = (m12 - m21) * f;
        q[1] = (m20 - m02) * f;
        q[2] = (m01 - m10) * f;
        q[3] = s;
    } else if (m00 > m11 && m00 > m22) {
        float s = 0.5f * std::sqrt(m00 - m11 - m22 + 1.0f), f = 0.25f / s;
        q[0] = s;
        q[1] = (m01 + m10) * f;
        q[2] = (m02 + m20) * f;
        q[3] = (m12 - m21) * f;
    } else if (m11 > m22) {
        float s = 0.5f * std::sqrt(m11 - m00 - m22 + 1.0f), f = 0.25f / s;
        q[0] = (m01 + m10) * f;
        q[1] = s;
        q[2] = (m21 + m12) * f;
        q[3] = (m20 - m02) * f;
    } else {
        float s = 0.5f * std::sqrt(m22 - m00 - m11 + 1.0f), f = 0.25f / s;
        q[0] = (m02 + m20) * f;
        q[1] = (m21 + m12) * f;
        q[2] = s;
        q[3] = (m01 - m10) * f;
    }
    __m128 v = _mm_loadu_ps(q);
    __m128 sq = _mm_mul_ps(v, v);
    // Swapping neighbours and then halves leaves the sum of all four squares in every lane.
    sq = _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(2, 3, 0, 1)));
    sq = _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_div_ps(v, _mm_sqrt_ps(sq));
    // A NaN lane compares unequal to itself, so only those lanes take the identity component.
    __m128 isNum = _mm_cmpeq_ps(v, v);
    __m128 identity = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
    v = _mm_or_ps(_mm_and_ps(isNum, v), _mm_andnot_ps(isNum, identity));
    Quaternion r;
    _mm_store_ps(&r.x, v);
    return r;
}

Quaternion QuaternionSlerp(const Quaternion& q0, const Quaternion& q1, float t) {
    const float d = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
    float w0, w1;
    if (std::fabs(d) > 0.99999f) {
        w0 = 1.0f - t;
        w1 = t;
    } else {
        const float a = FastAcos(std::fabs(d));
        alignas(16) float s[4];
        // The lanes hold a, (1 - t)a and ta, so the weights are sin((1 - t)a)/sin a and
        // sin(ta)/sin a.
        _mm_store_ps(s, FastSin4(_mm_set_ps(0.0f, t * a, (1.0f - t) * a, a)));
        w0 = s[1] / s[0];
        w1 = s[2] / s[0];
    }
    if (d < 0.0f) w1 = -w1;
    Quaternion r;
    _mm_store_ps(&r.x, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w0), q0.Load()), _mm_mul_ps(_mm_set1_ps(w1), q1.Load())));
    return r;
}

void QuaternionToMatrix34(const Quaternion& q, Matrix34* out) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float d = 2.0f * w * w - 1.0f;
    out->row[0] = Vector4(d + 2.0f * x * x, 2.0f * x * y + 2.0f * w * z, 2.0f * x * z - 2.0f * w * y, 0.0f);
    out->row[1] = Vector4(2.0f * x * y - 2.0f * w * z, d + 2.0f * y * y, 2.0f * y * z + 2.0f * w * x, 0.0f);
    out->row[2] = Vector4(2.0f * x * z + 2.0f * w * y, 2.0f * y * z - 2.0f * w * x, d + 2.0f * z * z, 0.0f);
}
