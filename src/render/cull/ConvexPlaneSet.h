// Up to six planes bounding a convex region, with containment, overlap,
// clipping and sweep questions against it. A plane's signed distance of a
// point p is n . p - d; positive is outside. Polygons and points are 4-float
// vectors whose w is ignored.
//
// With no planes (count below 1) the region is everything: ContainsPoint,
// ClipTriangle, ContainsSphere, ClipPolygon and OverlapsBox answer true and
// ClassifySphere 1. The records are zeroed when the set is made, so
// OverlapsSphereSix, which always reads six, sees planes that never reject
// a sphere in a smaller set.
#pragma once
#include <cstdint>
#include "core/math/Vector4.h"

struct alignas(16) ConvexPlane {
    Vector4 normal;  // the fourth component is not read
    float d;
};

enum : int32_t {
    kPlaneSetInside       = 1,
    kPlaneSetOutside      = 2,
    kPlaneSetIntersecting = 3,
};

class ConvexPlaneSet {
public:
    static constexpr int32_t kMaxPlanes = 6;
    // Vertices the clipping buffers of ClipPolygon hold; each plane adds at
    // most one, so polygons of up to 32 minus the plane count fit in them.
    // Longer ones are clipped in scratch space sized for them.
    static constexpr int32_t kPolygonBuffer = 32;

    ConvexPlane planes[kMaxPlanes];
    int32_t planeCount;

    ConvexPlaneSet();
    virtual ~ConvexPlaneSet();

    // Distance at most 0 from every plane.
    virtual bool ContainsPoint(const Vector4& point) const;
    // Some part of the triangle lies strictly inside every plane.
    virtual bool ClipTriangle(const Vector4& a, const Vector4& b, const Vector4& c) const;
    // False when the distance to any of planes 0 to 5 exceeds the radius.
    virtual bool OverlapsSphereSix(const Vector4& centre, float radius) const;
    // Distance at most -radius from every plane.
    virtual bool ContainsSphere(const Vector4& centre, float radius) const;
    // kPlaneSetInside, kPlaneSetOutside (as soon as a distance exceeds the
    // radius) or kPlaneSetIntersecting.
    virtual int32_t ClassifySphere(const Vector4& centre, float radius) const;
    // True as soon as something of one of the box's six faces survives
    // ClipPolygon.
    virtual bool OverlapsBoxFaces(const Vector4& first, const Vector4& second) const;
    // True when something of the polygon survives clipping against every
    // plane; false for a count below 1.
    virtual bool ClipPolygon(const Vector4* vertices, int32_t count) const;
    // Narrows [entry, exit] to the times at which the box, moving along
    // direction, can be inside. Planes nearly parallel to the direction
    // (|n . direction| < 1e-6) are skipped.
    virtual void ClipSweep(const Vector4& first, const Vector4& second, const Vector4& direction, float* entry,
                           float* exit) const;
    // False when for some plane even the box corner nearest the inside lies
    // outside it.
    virtual bool OverlapsBox(const Vector4& first, const Vector4& second) const;
    virtual ConvexPlaneSet* Reserved1();
    virtual ConvexPlaneSet* Reserved2();

    static float PlaneDistance(const ConvexPlane& plane, const Vector4& point);

    // Per axis, the first corner where the plane's normal component is
    // positive and the second otherwise: with (minimum, maximum) the corner
    // of smallest distance.
    static Vector4 SelectCorner(const ConvexPlane& plane, const Vector4& first, const Vector4& second);
};
