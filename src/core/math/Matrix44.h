// 4x4 matrix of four 16-byte rows: x axis, y axis, z axis, position.
// Row-vector convention: a point p is transformed as p x M.
#pragma once
#include "core/math/Vector4.h"

struct Quaternion;

struct alignas(16) Matrix44 {
    Vector4 row[4];

    static Matrix44 Identity();
};

// The product a x b: each row of a transformed by b.
Matrix44 Matrix44Multiply(const Matrix44& a, const Matrix44& b);
// The same product for affine matrices (fourth column 0, 0, 0, 1): the axis
// rows of a as directions, its position row as a point.
Matrix44 Matrix44MultiplyAffine(const Matrix44& a, const Matrix44& b);
// x row0 + y row1 + z row2 + w row3.
Vector4 TransformVector4(const Vector4& v, const Matrix44& m);
// x row0 + y row1 + z row2 + row3.
Vector4 TransformPoint(const Vector4& p, const Matrix44& m);
// x row0 + y row1 + z row2.
Vector4 TransformDirection(const Vector4& d, const Matrix44& m);

// General inverse by cofactors and one division by the determinant (not
// checked for 0).
Matrix44 Matrix44Inverse(const Matrix44& m);

// Rotation rows of the unit quaternion and the position row (p.x, p.y, p.z, 1).
Matrix44 Matrix44FromQuaternionPosition(const Quaternion& q, const Vector4& p);
