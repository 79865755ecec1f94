// The render core's camera: orientation and position, projection
// parameters, the view, projection and view-projection matrices and the
// frustum record. Left-handed (x right, y up, z forward), row vectors
// (p x M), clip depth 0 at the near plane and 1 at the far plane.
//
// Users write the fields directly and then set the dirty bits of what they
// changed; each Update rebuilds one product and clears its own bit, and
// nothing is recomputed implicitly.
#pragma once
#include <cstdint>
#include "core/math/Matrix44.h"
#include "render/f3dx/f3dxFrustum.h"

struct f3dxViewCameras;

enum : uint32_t {
    kCameraDirtyFrustum        = 1,
    kCameraDirtyView           = 2,
    kCameraDirtyProjection     = 4,
    kCameraDirtyViewProjection = 8,
    kCameraDirtyAll            = 15,
};

enum : int32_t {
    kProjectionPerspective  = 0,
    kProjectionOrthographic = 1,
    kProjectionNone         = 2,  // identity projection, box frustum
};

struct alignas(16) f3dxCamera {
    Vector4 orientation[3];  // right, up, forward
    Vector4 position;
    f3dxFrustum frustum;     // 6 planes and 8 corners in the storage below
    Vector4 frustumPlanes[6];
    Vector4 frustumCorners[8];
    Matrix44 view;
    Matrix44 projection;
    Matrix44 viewProjection;
    uint32_t dirty;
    float nearDistance;
    float farDistance;
    float nearBias;     // the projection's near is near x (1 + near bias)
    float aspectRatio;  // width / height
    int32_t projectionMode;
    uint8_t customDepth;  // perspective takes its depth column from below
    Vector4 customDepthColumn;
    float fieldOfView;  // vertical, radians
    float orthoScale;
    float orthoDivisor;
    float shiftX;  // off-centre shift, fractions of the view width
    float shiftY;  // and height

    // Identity orientation at the origin, every dirty bit set, near 0.1,
    // far 1000, aspect 4:3, field of view pi/2, perspective.
    f3dxCamera();
    f3dxCamera(const f3dxCamera&) = delete;
    f3dxCamera& operator=(const f3dxCamera&) = delete;

    void UpdateView();
    void UpdateProjection();
    // Rebuilds the projection and view first where their bits are set.
    void UpdateViewProjection();
    // Corners, bounds and planes; rebuilds the projection first (modes 0
    // and 1) when its bit is set.
    void UpdateFrustum();

    // Forward from the matrix's row 2 (normalised, its fourth component
    // scaled by the same factor), right = normalise(row 1 x forward),
    // up = forward x right. The position stays; every dirty bit is set.
    void SetBasisFromMatrix(const Matrix44& matrix);
    // Copies every field; the frustum's contents go into this camera's own
    // storage.
    void Assign(const f3dxCamera& other);

    // Assigns camera to both cameras of the pair, brings the first copy's
    // frustum up to date when its bit is set, copies that frustum into the
    // pair's record and the position into both position slots.
    static void CopyToViewCameras(f3dxViewCameras& views, const f3dxCamera& camera);

    // Extent of the slice of the view volume between two view-space depths:
    // 0 the larger of the slice's two diagonals, 1 and 2 the squared y and z
    // of the far diagonal, 3 the squared difference of the far points' w.
    Vector4 GetSliceExtent(float depthA, float depthB);

    // The volume holding every caster that can shadow this camera's view
    // volume under a light camera's direction (its forward row): the faces
    // turned along the light, one plane through each silhouette edge and
    // the light direction, the corners of those faces and the silhouette
    // corners moved onto the plane through the light camera's position
    // across the light. With clip set the view volume is first cut by the
    // clip plane (normal xyz, distance w; the side of negative distance is
    // kept). out's storage must hold 12 planes and 18 points.
    void BuildShadowCasterVolume(f3dxFrustum& out, const f3dxCamera& light, const Vector4& clipPlane, bool clip);
};

// The main view and its second copy, as the application renders them.
struct alignas(16) f3dxViewCameras {
    f3dxCamera cameras[2];
    f3dxFrustum frustum;
    Vector4 frustumPlanes[6];
    Vector4 frustumCorners[8];
    Vector4 positions[2];

    f3dxViewCameras();
};
