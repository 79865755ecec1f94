// 3x3 rotation stored as three 16-byte rows: the x, y and z axes. The
// fourth component of each row carries no meaning. Points and directions
// are row vectors: d x M.
#pragma once
#include "core/math/Vector4.h"

struct alignas(16) Matrix34 {
    Vector4 row[3];

    static Matrix34 Identity();

    // Each row v becomes v rotated about the axis by the angle (radians),
    // with the fast sine and cosine.
    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    // Rodrigues: v cos a + (u x v) sin a + u (u . v)(1 - cos a); u is a unit axis.
    void RotateAboutAxis(const Vector4& axis, float angle);

    // Orthonormal right-handed rows with the normalised direction as row 0,
    // 1 or 2; a degenerate direction yields the world z axis instead of NaN.
    void SetFromAxisX(const Vector4& direction);
    void SetFromAxisY(const Vector4& direction);
    void SetFromAxisZ(const Vector4& direction);
    // The same from a primary direction and a hint for a second axis (named
    // second in the function name).
    void SetFromAxisXZ(const Vector4& direction, const Vector4& hint);
    void SetFromAxisXY(const Vector4& direction, const Vector4& hint);
    void SetFromAxisYZ(const Vector4& direction, const Vector4& hint);
    void SetFromAxisYX(const Vector4& direction, const Vector4& hint);
    void SetFromAxisZY(const Vector4& direction, const Vector4& hint);
    void SetFromAxisZX(const Vector4& direction, const Vector4& hint);

    // Rebuilds orthonormal right-handed rows around the z row: F' = F / |F|,
    // R' = (U x F) / |U x F| from the old rows, U' = F' x R'. Lengths are
    // exact square roots; a zero-length row gives non-numbers.
    void Orthonormalise();

    // (atan2(m20, m22), -asin(m21), atan2(m01, m11), the third again), with
    // the fast functions; near the poles (|m21| > 0.999999) the first is 0
    // and the third atan2(-m10, m00).
    Vector4 ToEuler() const;
};

// Inverse of the 3x3 part by cofactors (the determinant is not checked for
// 0); each row's fourth lane repeats its third component.
Matrix34 InvertMatrix3x3(const Matrix34& m);

// d x M over the three rows.
Vector4 TransformDirection(const Vector4& d, const Matrix34& m);
