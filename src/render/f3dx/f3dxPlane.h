// A plane is four floats (nx, ny, nz, d) with a unit normal; the signed
// distance of a point p is n . p - d (positive on the side the normal faces).
#pragma once
#include "core/math/Vector4.h"

struct f3dxPlane {
    // The plane through a, b and c: n = normalise((b - a) x (c - a)),
    // d = n . a. Each normal component that is not finite (a degenerate
    // triangle) is replaced by the matching component of (0, 0, 1).
    static Vector4 FromPoints(const Vector4& a, const Vector4& b, const Vector4& c);
};
