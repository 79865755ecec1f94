// The convex volume the renderer culls against: outward-facing planes
// (nx, ny, nz, d), the corner points of the volume and their axis-aligned
// bounds. The plane and corner arrays belong to the record's owner; the
// record never allocates. A camera's frustum has 6 planes and 8 corners,
// corner i lying on the right when bit 0 of i is set, on the top for bit 1
// and on the far plane for bit 2.
#pragma once
#include <cstdint>
#include "core/math/Matrix44.h"

enum : uint32_t {
    kFrustumApexIsDirection = 1,  // the apex is not translated between spaces
};

// Results of the visibility tests.
enum : int32_t {
    kFrustumInside       = 1,
    kFrustumIntersecting = 0,
    kFrustumOutside      = -1,
};

struct alignas(16) f3dxFrustum {
    Vector4 boundsMin;
    Vector4 boundsMax;
    Vector4 apex;  // the eye point, or a direction with kFrustumApexIsDirection
    Vector4* planes;
    Vector4* corners;
    uint32_t flags;
    uint16_t planeCount;
    uint16_t cornerCount;

    // Bounds over every corner (x, y and z), starting from +/-3.4028235e38.
    void UpdateBounds();
    // Copies bounds, apex, flags, counts and the plane and corner contents
    // into this record's own storage, which must hold the other's counts.
    void Assign(const f3dxFrustum& other);

    // 1 when the sphere lies inside every plane, -1 as soon as it lies
    // wholly outside one, else 0. A distance of exactly -radius counts as
    // inside that plane, +radius as intersecting it.
    static int32_t TestSphere(const Vector4& centre, float radius, const f3dxFrustum& frustum);
    // 1, 0 or -1 from the box corners nearest to and farthest from each
    // plane; an intersecting box that lies wholly beyond the corners' bounds
    // on some axis is -1.
    static int32_t TestBox(const Vector4& boxMin, const Vector4& boxMax, const f3dxFrustum& frustum);
    // Expresses source in the local space of a rigid transform (rows 0-2 the
    // local axes in world space, row 3 the local origin) into destination,
    // whose storage holds the source's counts.
    static void TransformToLocal(const f3dxFrustum& source, f3dxFrustum& destination, const Matrix44& matrix);
    // TestBox of a box given in the matrix's local space.
    static int32_t TestLocalBox(const f3dxFrustum& frustum, const Vector4& boxMin, const Vector4& boxMax,
                                const Matrix44& matrix);
};
