/*
 * Builds and changes rotation matrices kept as three Vector4 rows, using fFastMath trigonometry
 * and SSE arithmetic. The Rotate methods turn every row in place, and the SetFromAxis methods
 * build an orthonormal basis from a direction and optionally a hint. Orthonormalise rebuilds a
 * drifted basis, ToEuler reads angles back, and the free functions invert the 3×3 part and send a
 * direction through the rows.
 */
#include "core/math/Matrix34.h"
#include <cmath>
#include "core/math/fFastMath.h"

Matrix34 Matrix34::Identity() {
    Matrix34 m;
    m.row[0] = Vector4(1, 0, 0, 0);
    m.row[1] = Vector4(0, 1, 0, 0);
    m.row[2] = Vector4(0, 0, 1, 0);
    return m;
}

void Matrix34::RotateX(float angle) {
    float c;
    float s = FastSinCos(angle, &c);
    // Each row turns in its own y and z and keeps w. With s = 1 and c = 0, the row (0, 1, 0, w)
    // becomes (0, 0, 1, w).
    for (Vector4& v : row) {
        float y = v.y, z = v.z;
        v.y = y * c - z * s;
        v.z = y * s + z * c;
    }
}

void Matrix34::RotateY(float angle) {
    float c;
    float s = FastSinCos(angle, &c);
    for (Vector4& v : row) {
        float x = v.x, z = v.z;
        v.x = x * c + z * s;
        // With s = 1 and c = 0, (1, 0, 0) becomes (0, 0, −1) and (0, 0, 1) becomes (1, 0, 0).
        v.z = z * c - x * s;
    }
}

void Matrix34::RotateZ(float angle) {
    float c;
    float s = FastSinCos(angle, &c);
    for (Vector4& v : row) {
        float x = v.x, y = v.y;
        v.x = x * c - y * s;
        v.y = x * s + y * c;
    }
}

void Matrix34::RotateAboutAxis(const Vector4& u, float angle) {
    float c;
    float s = FastSinCos(angle, &c);
    for (Vector4& v : row) {
        // Rodrigues' rotation formula turns rows rigidly only when u has unit length. It also
        // mixes the w lanes, so each row's own w is put back.
        Vector4 r = v * c + Cross3(u, v) * s + u * (Dot3(u, v) * (1.0f - c));
        r.w = v.w;
        v = r;
    }
}

static const Vector4 kWorldX(1, 0, 0, 0);
static const Vector4 kWorldY(0, 1, 0, 0);
static const Vector4 kWorldZ(0, 0, 1, 0);

// The direction's component i is strictly the largest in magnitude.
static bool Dominant(const Vector4& n, int i) {
    float a = std::fabs(n[i]), b = std::fabs(n[(i + 1) % 3]), c = std::fabs(n[(i + 2) % 3]);
    // The comparison is strict, so in a tie such as (0.7, 0.7, 0.1) neither x nor y dominates.
    return a > b && a > c;
}

// Unit vector orthogonal to n, from the auxiliary axis h.
static Vector4 Orthogonal(const Vector4& n, const Vector4& h) { return Normalise3(h - n * Dot3(n, h)); }

void Matrix34::SetFromAxisX(const Vector4& direction) {
    Vector4 n = Normalise3(direction);
    row[0] = n;
    // The helper is never parallel to n: world Y is used only when x dominates, and world X
    // otherwise, which rules out n = (±1, 0, 0). For example, (0, 0, 1) gives row 1 = (1, 0, 0).
    row[1] = Orthogonal(n, Dominant(n, 0) ? kWorldY : kWorldX);
    row[2] = Cross3(row[0], row[1]);
}

void Matrix34::SetFromAxisY(const Vector4& direction) {
    Vector4 n = Normalise3(direction);
    row[1] = n;
    row[2] = Orthogonal(n, Dominant(n, 1) ? kWorldZ : kWorldY);
    row[0] = Cross3(row[1], row[2]);
}

void Matrix34::SetFromAxisZ(const Vector4& direction) {
    Vector4 n = Normalise3(direction);
    row[2] = n;
    row[0] = Orthogonal(n, Dominant(n, 2) ? kWorldX : kWorldZ);
    row[1] = Cross3(row[2], row[0]);
}

void Matrix34::SetFromAxisXZ(const Vector4& direction, const Vector4& hint) {
    row[0] = Normalise3(direction);
    // The second letter names the row made by the cross product. The hint, less its part along the
    // direction, lands on the remaining row (row 1 here), and it must not be parallel to the
    // direction.
    row[2] = Normalise3(Cross3(row[0], hint));
    row[1] = Cross3(row[2], row[0]);
}

void Matrix34::SetFromAxisXY(const Vector4& direction, const Vector4& hint) {
    row[0] = Normalise3(direction);
    row[1] = Normalise3(Cross3(hint, row[0]));
    row[2] = Cross3(row[0], row[1]);
}

void Matrix34::SetFromAxisYZ(const Vector4& direction, const Vector4& hint) {
    row[1] = Normalise3(direction);
    row[2] = Normalise3(Cross3(hint, row[1]));
    row[0] = Cross3(row[1], row[2]);
}

void Matrix34::SetFromAxisYX(const Vector4& direction, const Vector4& hint) {
    row[1] = Normalise3(direction);
    row[0] = Normalise3(Cross3(row[1], hint));
    row[2] = Cross3(row[0], row[1]);
}

void Matrix34::SetFromAxisZY(const Vector4& direction, const Vector4& hint) {
    row[2] = Normalise3(direction);
    row[1] = Normalise3(Cross3(row[2], hint));
    row[0] = Cross3(row[1], row[2]);
}

void Matrix34::SetFromAxisZX(const Vector4& direction, const Vector4& hint) {
    row[2] = Normalise3(direction);
    row[0] = Normalise3(Cross3(hint, row[2]));
    row[1] = Cross3(row[2], row[0]);
}

void Matrix34::Orthonormalise() {
    const Vector4 f = row[2];
    const Vector4 r = Cross3(row[1], f);
    // Row 2 keeps its direction, row 1 only steers row 0, and row 1 is then rebuilt. A zero-length
    // row 2, or a row 1 parallel to it, divides by zero.
    row[2] = Vector4(_mm_div_ps(f.Load(), _mm_set1_ps(Length3(f))));
    row[0] = Vector4(_mm_div_ps(r.Load(), _mm_set1_ps(Length3(r))));
    row[1] = Cross3(row[2], row[0]);
}

Vector4 Matrix34::ToEuler() const {
    const float m21 = row[2].y;
    Vector4 e;
    // Near |m21| = 1 the other two angles cannot be told apart, so x is set to 0 and the whole
    // turn goes into z, read from rows 0 and 1.
    if (std::fabs(m21) > 0.999999f) {
        e.x = 0.0f;
        e.z = FastAtan2(-row[1].x, row[0].x);
    } else {
        e.x = FastAtan2(row[2].x, row[2].z);
        e.z = FastAtan2(row[0].y, row[1].y);
    }
    e.y = -FastAsin(m21);
    e.w = e.z;
    return e;
}

Matrix34 InvertMatrix3x3(const Matrix34& m) {
    const float m00 = m.row[0].x, m01 = m.row[0].y, m02 = m.row[0].z;
    const float m10 = m.row[1].x, m11 = m.row[1].y, m12 = m.row[1].z;
    const float m20 = m.row[2].x, m21 = m.row[2].y, m22 = m.row[2].z;
    const float c00 = m11 * m22 - m12 * m21;
    const float c10 = m12 * m20 - m10 * m22;
    const float c20 = m10 * m21 - m11 * m20;
    // The determinant is expanded along row 0, whose cofactors c00, c10 and c20 also form column 0
    // of the inverse; a singular matrix gives an infinite factor. For example, diag(2, 4, 5) gives
    // 40 and row 0 = (0.5, 0, 0).
    const float inv = 1.0f / (m00 * c00 + m01 * c10 + m02 * c20);
    Matrix34 r;
    r.row[0] = Vector4(c00 * inv, (m02 * m21 - m01 * m22) * inv, (m01 * m12 - m02 * m11) * inv);
    r.row[1] = Vector4(c10 * inv, (m00 * m22 - m02 * m20) * inv, (m02 * m10 - m00 * m12) * inv);
    r.row[2] = Vector4(c20 * inv, (m01 * m20 - m00 * m21) * inv, (m00 * m11 - m01 * m10) * inv);
    for (Vector4& v : r.row) v.w = v.z;
    return r;
}

Vector4 TransformDirection(const Vector4& d, const Matrix34& m) {
    // Sums d.x·row 0 + d.y·row 1 + d.z·row 2 over all four lanes and never reads d.w. For example,
    // d = (1, 0, 0) returns row 0.
    __m128 r = _mm_mul_ps(_mm_set1_ps(d.x), m.row[0].Load());
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(d.y), m.row[1].Load()));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(d.z), m.row[2].Load()));
    return Vector4(r);
}
