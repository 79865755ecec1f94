// Small geometric queries: rays against spheres, points on segments, 2D
// rectangles and angles.
#pragma once
#include "core/math/Vector4.h"

struct Rect2 {
    float minX, minY, maxX, maxY;
};

struct Ray {
    Vector4 origin;
    Vector4 direction;  // unit length
    float length;
};

struct Sphere {
    Vector4 centre;
    float radius;
};

// Hit test in double precision. A ray starting inside the sphere hits at
// distance 0 with the negated direction as normal; otherwise the normal is
// the unit vector from the centre to the hit point. A hit beyond the ray's
// length is a miss. distance and normal may be null.
bool RaySphereIntersect(const Ray& ray, const Sphere& sphere, float* distance, Vector4* normal);

// The point of segment [a, b] nearest to p (x, y and z).
Vector4 ClosestPointOnSegment(const Vector4& a, const Vector4& b, const Vector4& p);

bool Rect2ContainsPoint(const Rect2& rect, const Vector4& p);
// p with x and y clamped into the rectangle.
Vector4 Rect2ClampPoint(const Rect2& rect, const Vector4& p);

// Angle between two 2D vectors (x, y) in double precision: acos of the
// normalised dot product clamped to [-1, 1], negative when a.x b.y - a.y b.x < 0.
float SignedAngle2D(const Vector4& a, const Vector4& b);

// Copies two consecutive Vector4s.
inline void CopyVector4Pair(Vector4* dst, const Vector4* src) {
    _mm_store_ps(&dst[0].x, src[0].Load());
    _mm_store_ps(&dst[1].x, src[1].Load());
}
