/*
 * Computes the camera's derived products when asked. UpdateView inverts orientation and position
 * into the view matrix, UpdateProjection builds one of three projections, and UpdateViewProjection
 * multiplies the two. UpdateFrustum turns the clip box into world corners, bounds and six planes.
 * Each update clears only its own dirty bit, and the combining updates first rebuild any input
 * whose bit is set. The frustum record points into arrays inside the same object, so copies go
 * through Assign instead of member-wise copying.
 */
#include "render/f3dx/f3dxCamera.h"
#include <cmath>
#include "render/f3dx/f3dxPlane.h"

namespace {

Matrix44 ZeroMatrix() {
    Matrix44 m;
    for (Vector4& r : m.row) r = Vector4();
    return m;
}

// Points the record at the caller's storage with the given counts and zeroes bounds, apex and
// flags; the arrays' contents are left as they are.
void BindFrustum(f3dxFrustum& f, Vector4* planes, Vector4* corners, uint16_t planeCount, uint16_t cornerCount) {
    f.boundsMin = Vector4();
    f.boundsMax = Vector4();
    f.apex = Vector4();
    f.planes = planes;
    f.corners = corners;
    f.flags = 0;
    f.planeCount = planeCount;
    f.cornerCount = cornerCount;
}

// Corner triples of the six planes (near, left, right, top, bottom, far),
// wound so that each normal points out of the volume.
const uint8_t kPlaneCorners[6][3] = {{0, 2, 1}, {4, 6, 0}, {1, 3, 5}, {2, 6, 3}, {4, 0, 5}, {5, 7, 4}};

}  // namespace

f3dxCamera::f3dxCamera()
    : view(Matrix44::Identity()),
      projection(Matrix44::Identity()),
      viewProjection(Matrix44::Identity()),
      dirty(kCameraDirtyAll),
      nearDistance(0.1f),
      farDistance(1000.0f),
      nearBias(0.0f),
      aspectRatio(1.3333334f),
      projectionMode(kProjectionPerspective),
      customDepth(0),
      customDepthColumn(0.0f, 1.0f, 0.0f, 0.0f),
      fieldOfView(1.5707964f),
      orthoScale(1.0f),
      orthoDivisor(1.0f),
      shiftX(0.0f),
      shiftY(0.0f) {
    orientation[0] = Vector4(1, 0, 0, 0);
    orientation[1] = Vector4(0, 1, 0, 0);
    orientation[2] = Vector4(0, 0, 1, 0);
    BindFrustum(frustum, frustumPlanes, frustumCorners, 6, 8);
}

void f3dxCamera::UpdateView() {
    const Vector4& r0 = orientation[0];
    const Vector4& r1 = orientation[1];
    const Vector4& r2 = orientation[2];
    // The orientation rows are orthonormal, so their transpose is the inverse rotation; placed as
    // columns they map world axes onto camera axes.
    view.row[0] = Vector4(r0.x, r1.x, r2.x, 0.0f);
    view.row[1] = Vector4(r0.y, r1.y, r2.y, 0.0f);
    view.row[2] = Vector4(r0.z, r1.z, r2.z, 0.0f);
    // The translation is minus the position projected on each axis. At position (0,0,5) with
    // identity orientation this row is (0,0,-5,1), which carries the camera to the origin.
    view.row[3] = Vector4(-Dot3(position, r0), -Dot3(position, r1), -Dot3(position, r2), 1.0f);
    dirty &= ~kCameraDirtyView;
}

void f3dxCamera::UpdateProjection() {
    Matrix44 m = ZeroMatrix();
    // The bias moves the near distance outward: near 0.1 with bias 0.5 gives 0.15.
    const float n = nearDistance * (1.0f + nearBias);
    const float f = farDistance;
    const float a = aspectRatio;
    if (projectionMode == kProjectionPerspective && !customDepth) {
        const float t = std::tan(fieldOfView * 0.5f);
        // Shifts move the window by whole view widths or heights. With field of view pi/2 (t = 1),
        // aspect 4/3 and shiftX 0.5, left is -8/3 and right is 0, instead of -4/3 and 4/3.
        const float left = -t * a - 2.0f * t * a * shiftX;
        const float right = t * a - 2.0f * t * a * shiftX;
        const float bottom = -t - 2.0f * t * shiftY;
        const float top = t - 2.0f * t * shiftY;
        m.row[0].x = 2.0f / (right - left);
        m.row[1].y = 2.0f / (top - bottom);
        m.row[2].x = (right + left) / (left - right);
        m.row[2].y = (top + bottom) / (bottom - top);
        // Depth maps z = n to 0 and z = f to f, which becomes 1 after the divide by w = z.
        m.row[2].z = f / (f - n);
        m.row[2].w = 1.0f;
        m.row[3].z = -f * n / (f - n);
    } else if (projectionMode == kProjectionPerspective) {
        const float half = fieldOfView * 0.5f;
        // The cotangent of the half angle; this branch applies no shift and takes its whole depth
        // column from customDepthColumn.
        const float c = std::cos(half) / std::sin(half);
        m.row[0].x = c / a;
        m.row[1].y = c;
        for (int r = 0; r < 4; ++r) m.row[r].z = customDepthColumn[r];
        m.row[2].w = 1.0f;
    } else if (projectionMode == kProjectionOrthographic) {
        const float s = orthoScale;
        const float d = orthoDivisor;
        m.row[0].x = s;
        m.row[1].y = s * a;
        // The orthographic w is the divisor d, so after the divide z runs from 0 at near to 1 at
        // far, and x and y are scaled by s/d and s*a/d.
        m.row[2].z = d / (f - n);
        m.row[3].z = -n * d / (f - n);
        m.row[3].w = d;
    } else {
        // Used for kProjectionNone and for any other mode value.
        m = Matrix44::Identity();
    }
    projection = m;
    dirty &= ~kCameraDirtyProjection;
}

void f3dxCamera::UpdateViewProjection() {
    if (dirty & kCameraDirtyProjection) UpdateProjection();
    if (dirty & kCameraDirtyView) UpdateView();
    // With row vectors the view comes first, so a point is transformed as p x view x projection.
    viewProjection = Matrix44Multiply(view, projection);
    dirty &= ~kCameraDirtyViewProjection;
}

void f3dxCamera::UpdateFrustum() {
    const bool projected = projectionMode == kProjectionPerspective || projectionMode == kProjectionOrthographic;
    if (projected && (dirty & kCameraDirtyProjection)) UpdateProjection();

    Vector4 local[8];
    if (projected) {
        const Matrix44 inverse = Matrix44Inverse(projection);
        // These are the clip w values at the near and far depths. For perspective row 2's w is 1
        // and row 3's is 0, so w is the depth itself; for orthographic it is d.
        const float wn = nearDistance * projection.row[2].w + projection.row[3].w;
        const float wf = farDistance * projection.row[2].w + projection.row[3].w;
        for (int i = 0; i < 8; ++i) {
            const float w = (i & 4) ? wf : wn;
            // Corner index bits: 1 selects +x, 2 selects +y and 4 selects far. Scaling each clip
            // corner by its w makes the inverse return a view-space point with w 1, so no divide
            // follows.
            const Vector4 clip((i & 1) ? w : -w, (i & 2) ? w : -w, (i & 4) ? wf : 0.0f, w);
            local[i] = TransformVector4(clip, inverse);
        }
    } else {
        // Without a projection the volume is a box of half-width far in x and y, running from near
        // to far in z.
        for (int i = 0; i < 8; ++i)
            local[i] = Vector4((i & 1) ? farDistance : -farDistance, (i & 2) ? farDistance : -farDistance,
                               (i & 4) ? farDistance : nearDistance, 1.0f);
    }

    for (int i = 0; i < 8; ++i) {
        // Moves each local corner into world space, along the orientation rows and offset by the
        // position.
        Vector4 c = orientation[0] * local[i].x + orientation[1] * local[i].y + orientation[2] * local[i].z + position;
        c.w = 1.0f;
        frustumCorners[i] = c;
    }
    // Re-pointed on every update so the record uses this camera's own arrays and counts.
    frustum.planes = frustumPlanes;
    frustum.corners = frustumCorners;
    frustum.planeCount = 6;
    frustum.cornerCount = 8;
    frustum.apex = position;
    frustum.UpdateBounds();
    for (int p = 0; p < 6; ++p) {
        const uint8_t* k = kPlaneCorners[p];
        // Each plane comes from an outward-wound corner triple; the near plane, for example, uses
        // corners 0, 2 and 1.
        frustumPlanes[p] = f3dxPlane::FromPoints(frustumCorners[k[0]], frustumCorners[k[1]], frustumCorners[k[2]]);
    }
    dirty &= ~kCameraDirtyFrustum;
}

void f3dxCamera::SetBasisFromMatrix(const Matrix44& matrix) {
    const Vector4& source = matrix.row[2];
    const float length = Length3(source);
    Vector4 forward = Normalise3(source);
    // The fourth component is scaled with the normalisation: row (0,0,2,4) gives forward
    // (0,0,1,2). A zero-length row gives a non-finite quotient, which is stored as 0.
    const float w = source.w / length;
    forward.w = std::isfinite(w) ? w : 0.0f;
    // With row 1 (0,1,0) and forward (0,0,1), this gives right (1,0,0) and then up (0,1,0).
    const Vector4 right = Normalise3(Cross3(matrix.row[1], forward));
    orientation[0] = right;
    orientation[1] = Cross3(forward, right);
    orientation[2] = forward;
    dirty = kCameraDirtyAll;
}

void f3dxCamera::Assign(const f3dxCamera& other) {
    if (this == &other) return;
    for (int i = 0; i < 3; ++i) orientation[i] = other.orientation[i];
    position = other.position;
    frustum.Assign(other.frustum);
    view = other.view;
    projection = other.projection;
    viewProjection = other.viewProjection;
    dirty = other.dirty;
    nearDistance = other.nearDistance;
    farDistance = other.farDistance;
    nearBias = other.nearBias;
    aspectRatio = other.aspectRatio;
    projectionMode = other.projectionMode;
    customDepth = other.customDepth;
    customDepthColumn = other.customDepthColumn;
    fieldOfView = other.fieldOfView;
    orthoScale = other.orthoScale;
    orthoDivisor = other.orthoDivisor;
    shiftX = other.shiftX;
    shiftY = other.shiftY;
}

void f3dxCamera::CopyToViewCameras(f3dxViewCameras& views, const f3dxCamera& camera) {
    views.cameras[0].Assign(camera);
    views.cameras[1].Assign(camera);
    // Only the first copy's frustum is brought up to date; the second copy keeps the dirty bit it
    // copied.
    if (views.cameras[0].dirty & kCameraDirtyFrustum) views.cameras[0].UpdateFrustum();
    views.frustum.Assign(views.cameras[0].frustum);
    views.positions[0] = camera.position;
    views.positions[1] = camera.position;
}

Vector4 f3dxCamera::GetSliceExtent(float depthA, float depthB) {
    if (dirty & kCameraDirtyProjection) UpdateProjection();
    const Matrix44& p = projection;
    const Matrix44 inverse = Matrix44Inverse(p);
    // Clip w and z at each view depth come from rows 2 and 3 of the projection, the only rows a
    // view point (0,0,depth,1) reads.
    const float wa = depthA * p.row[2].w + p.row[3].w;
    const float za = depthA * p.row[2].z + p.row[3].z;
    const float wb = depthB * p.row[2].w + p.row[3].w;
    const float zb = depthB * p.row[2].z + p.row[3].z;
    // Each clip corner is scaled by its w. upperA is the +x +y corner at depth A, and lowerB and
    // upperB are the -x -y and +x +y corners at depth B.
    const Vector4 upperA = TransformVector4(Vector4(wa, wa, za, wa), inverse);
    const Vector4 lowerB = TransformVector4(Vector4(-wb, -wb, zb, wb), inverse);
    const Vector4 upperB = TransformVector4(Vector4(wb, wb, zb, wb), inverse);
    // across spans the slice from B's lower corner to A's upper corner; far is the diagonal of the
    // face at depth B.
    const Vector4 across = upperA - lowerB;
    const Vector4 far = upperB - lowerB;
    const float lengthAcross = Length3(across);
    const float lengthFar = Length3(far);
    const float dw = upperB.w - lowerB.w;
    return Vector4(lengthAcross > lengthFar ? lengthAcross : lengthFar, far.y * far.y, far.z * far.z, dw * dw);
}

f3dxViewCameras::f3dxViewCameras() {
    // Bound with zero planes and corners; CopyToViewCameras fills the record through Assign.
    BindFrustum(frustum, frustumPlanes, frustumCorners, 0, 0);
}
