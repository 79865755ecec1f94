/*
 * Checks f3dxCamera: its defaults, the projection matrix in perspective, orthographic,
 * custom-column and other modes, the view matrix, the basis taken from a matrix, the frustum's
 * corners, planes and bounds, the slice extent, and the copy into a pair of view cameras. Each
 * Update method is driven by the dirty bits, clearing its own and leaving others, so tests check
 * the mask after each call. Expected values are written out by hand or computed in double
 * precision, with Invert and Apply taking clip points back to view space for the slice extent.
 * Ulps compares floats by their distance in representable values.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include "render/f3dx/f3dxCamera.h"

namespace {

// Reinterprets the floats' bits as integers and folds negative ones with INT32_MIN - i, so that
// integer order follows float order and both -0.0 and 0.0 map to 0. Adjacent floats then differ by
// 1: 1.0f and the next float up give 1. Meant for values close to each other.
int32_t Ulps(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    if (ia < 0) ia = INT32_MIN - ia;
    if (ib < 0) ib = INT32_MIN - ib;
    return std::abs(ia - ib);
}

using Mat = double[4][4];

void ExpectMatrixNear(const Matrix44& m, const Mat& expected, double relative) {
    // The tolerance is relative * (1 + |expected|): about relative itself near zero and
    // proportional for large entries, e.g. 1e-6 against 500 allows 5.01e-4.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(m.row[r][c], expected[r][c], relative * (1.0 + std::fabs(expected[r][c])))
                << "[" << r << "][" << c << "]";
}

// Gauss-Jordan inverse in double precision.
void Invert(const Mat& m, Mat& out) {
    // Works on the augmented 4x8 matrix [m | I]. Each column swaps in the row with the largest
    // entry as pivot to limit rounding, scales it to 1 and clears that column in every other row,
    // leaving [I | m^-1]. m must be invertible.
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? m[r][c] : (c - 4 == r ? 1.0 : 0.0);
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        for (int c = 0; c < 8; ++c) std::swap(a[col][c], a[pivot][c]);
        const double p = a[col][col];
        for (int c = 0; c < 8; ++c) a[col][c] /= p;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            const double f = a[r][col];
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = a[r][c + 4];
}

void Apply(const double v[4], const Mat& m, double out[4]) {
    // Row vector times matrix, the convention the camera's matrices use: translation and the depth
    // offset sit in row 3.
    for (int c = 0; c < 4; ++c) out[c] = v[0] * m[0][c] + v[1] * m[1][c] + v[2] * m[2][c] + v[3] * m[3][c];
}

TEST(f3dxCamera, Defaults) {
    f3dxCamera cam;
    // 15 has all four dirty bits set, so the first update computes everything. The exact floats
    // are 4/3 and pi/2 rounded to float.
    EXPECT_EQ(cam.dirty, 15u);
    EXPECT_FLOAT_EQ(cam.nearDistance, 0.1f);
    EXPECT_FLOAT_EQ(cam.farDistance, 1000.0f);
    EXPECT_EQ(cam.aspectRatio, 1.3333334f);
    EXPECT_EQ(cam.fieldOfView, 1.5707964f);
    EXPECT_EQ(cam.projectionMode, kProjectionPerspective);
    EXPECT_EQ(cam.customDepth, 0);
    EXPECT_EQ(cam.customDepthColumn.y, 1.0f);
    EXPECT_EQ(cam.customDepthColumn.x + cam.customDepthColumn.z + cam.customDepthColumn.w, 0.0f);
    EXPECT_EQ(cam.orthoScale, 1.0f);
    EXPECT_EQ(cam.orthoDivisor, 1.0f);
    // The frustum's plane and corner pointers refer into the camera's own arrays.
    EXPECT_EQ(cam.frustum.planes, cam.frustumPlanes);
    EXPECT_EQ(cam.frustum.corners, cam.frustumCorners);
    EXPECT_EQ(cam.frustum.planeCount, 6);
    EXPECT_EQ(cam.frustum.cornerCount, 8);
}

TEST(f3dxCamera, PerspectiveOfANewCamera) {
    f3dxCamera cam;
    // A field of view of pi/2 makes cot(fov / 2) = 1, so row 1 scales y by 1 and row 0 by 1 /
    // aspect = 0.75. The depth terms are f / (f - n) = 1000 / 999.9 and -n f / (f - n) = -100 /
    // 999.9, and row 2's w of 1 carries view depth into clip w. Only the frustum bit stays dirty.
    cam.UpdateViewProjection();
    EXPECT_EQ(cam.dirty, uint32_t(kCameraDirtyFrustum));
    const Matrix44& p = cam.projection;
    EXPECT_LE(Ulps(p.row[0].x, 0.75f), 1);
    EXPECT_LE(Ulps(p.row[1].y, 1.0f), 1);
    EXPECT_LE(Ulps(p.row[2].z, 1000.0f / 999.9f), 1);
    EXPECT_LE(Ulps(p.row[3].z, -100.0f / 999.9f), 1);
    EXPECT_EQ(p.row[2].w, 1.0f);
    EXPECT_EQ(p.row[3].w, 0.0f);
    EXPECT_EQ(p.row[2].x, 0.0f);
    EXPECT_EQ(p.row[2].y, 0.0f);
}

TEST(f3dxCamera, OffCentreShiftAndNearBias) {
    f3dxCamera shifted;
    shifted.shiftX = 0.5f;
    // The shift moves the window without changing its size: the x scale stays 0.75 and only row
    // 2's x term changes.
    shifted.UpdateProjection();
    // left = -2ta, right = 0: the window is half its width to the left.
    EXPECT_LE(Ulps(shifted.projection.row[0].x, 0.75f), 1);
    EXPECT_EQ(shifted.projection.row[2].x, 1.0f);
    EXPECT_EQ(shifted.projection.row[2].y, 0.0f);

    f3dxCamera biased;
    // The bias scales the near distance the matrix uses, n (1 + bias) = 0.2, so the depth terms
    // become 1000 / 999.8 and -200 / 999.8, while nearDistance itself keeps 0.1.
    biased.nearBias = 1.0f;
    biased.UpdateProjection();
    EXPECT_LE(Ulps(biased.projection.row[3].z, -200.0f / 999.8f), 1);
    EXPECT_LE(Ulps(biased.projection.row[2].z, 1000.0f / 999.8f), 1);
    EXPECT_EQ(biased.nearDistance, 0.1f);
}

TEST(f3dxCamera, OrthographicAndCustomColumnMatchDoubles) {
    f3dxCamera ortho;
    ortho.projectionMode = kProjectionOrthographic;
    ortho.orthoScale = 0.02f;
    ortho.orthoDivisor = 3.0f;
    ortho.nearDistance = 2.0f;
    ortho.nearBias = 0.25f;
    ortho.farDistance = 500.0f;
    ortho.aspectRatio = 1.7777778f;
    ortho.UpdateProjection();
    // The same bias rule gives n = 2 * (1 + 0.25) = 2.5. Orthographic x and y scale by orthoScale,
    // y also by the aspect, depth by d / (f - n), and the divisor ends in w.
    const double n = 2.0 * 1.25, f = 500.0, s = 0.02, d = 3.0, a = 1.7777778;
    const Mat orthoExpected = {{s, 0, 0, 0}, {0, s * a, 0, 0}, {0, 0, d / (f - n), 0}, {0, 0, -n * d / (f - n), d}};
    ExpectMatrixNear(ortho.projection, orthoExpected, 1e-6);

    f3dxCamera custom;
    custom.customDepth = 1;
    custom.customDepthColumn = Vector4(0.5f, -0.25f, 1.0009f, -0.10009f);
    custom.fieldOfView = 1.2f;
    custom.aspectRatio = 1.5f;
    custom.shiftX = 0.3f;  // not used by the custom column form
    custom.UpdateProjection();
    // Half the field of view, 0.6, gives c = cot(0.6). x takes c / aspect, the custom column fills
    // column 2 top to bottom, and column 3 stays (0, 0, 1, 0).
    const double c = std::cos(0.6) / std::sin(0.6);
    const Mat customExpected = {
        {c / 1.5, 0, 0.5, 0}, {0, c, -0.25, 0}, {0, 0, 1.0009, 1}, {0, 0, -0.10009, 0}};
    ExpectMatrixNear(custom.projection, customExpected, 1e-6);
}

TEST(f3dxCamera, UpdatesRunOnlyWhatIsDirty) {
    f3dxCamera cam;
    cam.UpdateViewProjection();
    const float before = cam.projection.row[0].x;
    cam.fieldOfView = 0.5f;  // no dirty bit: nothing changes
    cam.UpdateViewProjection();
    EXPECT_EQ(cam.projection.row[0].x, before);
    // Setting the bits by hand makes the next call rebuild with the new field of view and clear
    // them, leaving only the frustum bit.
    cam.dirty |= kCameraDirtyProjection | kCameraDirtyViewProjection;
    cam.UpdateViewProjection();
    EXPECT_NE(cam.projection.row[0].x, before);
    EXPECT_EQ(cam.dirty, uint32_t(kCameraDirtyFrustum));

    // The frustum update rebuilds a dirty projection in modes 0 and 1 only.
    f3dxCamera perspective;
    // On a new perspective camera the frustum update clears the projection and frustum bits but
    // leaves view and view-projection dirty; with kProjectionNone the projection bit also stays.
    perspective.UpdateFrustum();
    EXPECT_EQ(perspective.dirty, uint32_t(kCameraDirtyView | kCameraDirtyViewProjection));
    f3dxCamera box;
    box.projectionMode = kProjectionNone;
    box.UpdateFrustum();
    EXPECT_EQ(box.dirty, uint32_t(kCameraDirtyView | kCameraDirtyProjection | kCameraDirtyViewProjection));

    f3dxCamera viewOnly;
    // UpdateView clears its own bit and no other.
    viewOnly.UpdateView();
    EXPECT_EQ(viewOnly.dirty, 15u & ~uint32_t(kCameraDirtyView));
}

TEST(f3dxCamera, ModeTwoAndOthersAreIdentityWithABoxFrustum) {
    // Mode 2, an out-of-range 7 and a negative mode all give the identity. Their frustum is an
    // axis box: corner i takes far or -far in x by bit 0 and in y by bit 1, and far or near in z
    // by bit 2, so corner 5 is (1000, -1000, 1000).
    for (int32_t mode : {2, 7, -1}) {
        f3dxCamera cam;
        cam.projectionMode = mode;
        cam.dirty = 15;
        cam.UpdateProjection();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(cam.projection.row[r][c], r == c ? 1.0f : 0.0f);
        cam.UpdateFrustum();
        for (int i = 0; i < 8; ++i) {
            const Vector4& corner = cam.frustumCorners[i];
            EXPECT_EQ(corner.x, (i & 1) ? 1000.0f : -1000.0f) << i;
            EXPECT_EQ(corner.y, (i & 2) ? 1000.0f : -1000.0f) << i;
            EXPECT_EQ(corner.z, (i & 4) ? 1000.0f : 0.1f) << i;
        }
        EXPECT_EQ(cam.frustum.boundsMin.z, 0.1f);
        EXPECT_EQ(cam.frustum.boundsMax.x, 1000.0f);
    }
}

TEST(f3dxCamera, ViewMatrixTakesWorldToCamera) {
    f3dxCamera cam;
    Matrix44 basis = Matrix44::Identity();
    basis.row[1] = Vector4(0, 1, 0, 0);
    basis.row[2] = Vector4(1, 0, 1, 0);  // looking along +x+z
    // The forward row (1, 0, 1) is normalised, so the camera looks along (0.707, 0, 0.707). The
    // view matrix must map the position to the origin, a point 4 ahead to (0, 0, 4), and a point
    // one unit up to y = 1.
    cam.SetBasisFromMatrix(basis);
    cam.position = Vector4(3, -2, 5, 1);
    cam.UpdateView();
    const Vector4 origin = TransformPoint(cam.position, cam.view);
    EXPECT_NEAR(Length3(origin), 0.0f, 1e-5f);
    const Vector4 ahead = TransformPoint(cam.position + cam.orientation[2] * 4.0f, cam.view);
    EXPECT_NEAR(ahead.x, 0.0f, 1e-5f);
    EXPECT_NEAR(ahead.y, 0.0f, 1e-5f);
    EXPECT_NEAR(ahead.z, 4.0f, 1e-5f);
    const Vector4 up = TransformPoint(cam.position + Vector4(0, 1, 0, 0), cam.view);
    EXPECT_NEAR(up.y, 1.0f, 1e-5f);
}

TEST(f3dxCamera, SetBasisFromMatrix) {
    f3dxCamera cam;
    cam.position = Vector4(1, 2, 3, 1);
    // With the mask cleared first, the 15 after the call shows SetBasisFromMatrix sets all four
    // bits itself; the position is not taken from the matrix.
    cam.dirty = 0;
    Matrix44 m = Matrix44::Identity();
    m.row[1] = Vector4(0.2f, 1.0f, 0.1f, 0);
    m.row[2] = Vector4(0.0f, 0.0f, 2.0f, 8.0f);
    cam.SetBasisFromMatrix(m);
    EXPECT_EQ(cam.dirty, 15u);
    EXPECT_EQ(cam.position.z, 3.0f);
    EXPECT_FLOAT_EQ(cam.orientation[2].z, 1.0f);
    EXPECT_FLOAT_EQ(cam.orientation[2].w, 4.0f);  // fourth component scaled alike
    // Left-handed orthonormal rows: right = up x forward.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Length3(cam.orientation[i]), 1.0f, 1e-6f);
    EXPECT_NEAR(Dot3(cam.orientation[0], cam.orientation[1]), 0.0f, 1e-6f);
    const Vector4 cross = Cross3(cam.orientation[1], cam.orientation[2]);
    EXPECT_NEAR(Dot3(cross, cam.orientation[0]), 1.0f, 1e-6f);
    // The up row (0.2, 1, 0.1) is made orthogonal to forward and normalised, and it stays close to
    // world y.
    EXPECT_GT(cam.orientation[1].y, 0.9f);
}

TEST(f3dxCamera, FrustumOfAMovedCamera) {
    f3dxCamera cam;
    Matrix44 m = Matrix44::Identity();
    m.row[2] = Vector4(0.3f, -0.2f, 1.0f, 0);
    cam.SetBasisFromMatrix(m);
    cam.position = Vector4(10, 20, -5, 1);
    cam.nearDistance = 1.0f;
    cam.farDistance = 100.0f;
    cam.UpdateFrustum();
    EXPECT_EQ(cam.dirty & kCameraDirtyFrustum, 0u);
    const Vector4& fwd = cam.orientation[2];
    for (int i = 0; i < 8; ++i) {
        const float depth = Dot3(cam.frustumCorners[i] - cam.position, fwd);
        // Near corners lie at depth 1 and far corners at depth 100 along forward.
        EXPECT_NEAR(depth, (i & 4) ? 100.0f : 1.0f, 1e-3f) << i;
        // Bit 0: right of the axis; bit 1: above it.
        const float side = Dot3(cam.frustumCorners[i] - cam.position, cam.orientation[0]);
        const float height = Dot3(cam.frustumCorners[i] - cam.position, cam.orientation[1]);
        EXPECT_EQ(side > 0, (i & 1) != 0) << i;
        EXPECT_EQ(height > 0, (i & 2) != 0) << i;
        for (int p = 0; p < 6; ++p) {
            const Vector4& plane = cam.frustumPlanes[p];
            // A point is inside plane (n, w) when dot(n, p) - w <= 0; every corner lies on or
            // inside all six planes, within 1e-3.
            EXPECT_LE(Dot3(plane, cam.frustumCorners[i]) - plane.w, 1e-3f) << "corner " << i << " plane " << p;
        }
    }
    EXPECT_EQ(cam.frustum.apex.x, 10.0f);
    // Outward normals: the eye is outside the near plane, a point far ahead
    // outside the far plane, a point on the axis inside all.
    const Vector4& nearPlane = cam.frustumPlanes[0];
    EXPECT_GT(Dot3(nearPlane, cam.position) - nearPlane.w, 0.0f);
    const Vector4 beyond = cam.position + fwd * 200.0f;
    EXPECT_GT(Dot3(cam.frustumPlanes[5], beyond) - cam.frustumPlanes[5].w, 0.0f);
    // A sphere 50 ahead lies between near 1 and far 100 and is inside; one 50 behind is outside.
    EXPECT_EQ(f3dxFrustum::TestSphere(cam.position + fwd * 50.0f, 1.0f, cam.frustum), kFrustumInside);
    EXPECT_EQ(f3dxFrustum::TestSphere(cam.position - fwd * 50.0f, 1.0f, cam.frustum), kFrustumOutside);
    for (int axis = 0; axis < 3; ++axis) {
        float lo = cam.frustumCorners[0][axis], hi = lo;
        // The bounds are the exact per-axis minimum and maximum over the eight corners.
        for (const Vector4& c : cam.frustumCorners) lo = std::fmin(lo, c[axis]), hi = std::fmax(hi, c[axis]);
        EXPECT_EQ(cam.frustum.boundsMin[axis], lo);
        EXPECT_EQ(cam.frustum.boundsMax[axis], hi);
    }
}

TEST(f3dxCamera, SliceExtentMatchesDoubles) {
    struct Setup {
        int32_t mode;
        float shift;
        uint8_t custom;
    };
    // Perspective, perspective with shift, orthographic and the custom column are each checked
    // against values worked out independently in double precision.
    for (const Setup& s : {Setup{0, 0.0f, 0}, Setup{0, 0.2f, 0}, Setup{1, 0.0f, 0}, Setup{0, 0.0f, 1}}) {
        f3dxCamera cam;
        cam.projectionMode = s.mode;
        cam.shiftX = s.shift;
        cam.shiftY = -s.shift;
        cam.customDepth = s.custom;
        cam.customDepthColumn = Vector4(0, 0, 1.0001f, -0.10001f);
        cam.fieldOfView = 1.0f;
        cam.orthoScale = 0.05f;
        cam.farDistance = 200.0f;
        // Asked for the extent between depths 4 and 30, the camera brings its projection up to
        // date, so the projection bit is clear afterwards.
        const Vector4 e = cam.GetSliceExtent(4.0f, 30.0f);
        EXPECT_EQ(cam.dirty & kCameraDirtyProjection, 0u);

        Mat p, inv;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) p[r][c] = cam.projection.row[r][c];
        Invert(p, inv);
        // Row vector (0, 0, depth, 1) times the projection gives the clip z and w of a view point
        // at that depth. The clip point (±w, ±w, z, w) lies on the edge of clip space, and the
        // inverse takes it back to view space.
        auto point = [&](double depth, double sign, double out[4]) {
            const double w = depth * p[2][3] + p[3][3];
            const double z = depth * p[2][2] + p[3][2];
            const double clip[4] = {sign * w, sign * w, z, w};
            Apply(clip, inv, out);
        };
        // ua is the upper corner at depth 4; lb and ub are the lower and upper corners at depth
        // 30.
        double ua[4], lb[4], ub[4];
        point(4.0, 1.0, ua);
        point(30.0, -1.0, lb);
        point(30.0, 1.0, ub);
        auto len = [](const double* a, const double* b) {
            return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
        };
        // Slot 0 holds the longer of the two diagonals, ua to lb and ub to lb; slots 1 to 3 hold
        // the squared differences of ub and lb in y, z and w.
        const double expected[4] = {std::max(len(ua, lb), len(ub, lb)), (ub[1] - lb[1]) * (ub[1] - lb[1]),
                                    (ub[2] - lb[2]) * (ub[2] - lb[2]), (ub[3] - lb[3]) * (ub[3] - lb[3])};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(e[i], expected[i], 1e-4 * (1.0 + std::fabs(expected[i]))) << "mode " << s.mode << " slot " << i;
    }
}

TEST(f3dxCamera, AssignAndViewCameras) {
    f3dxCamera cam;
    cam.position = Vector4(4, 5, 6, 1);
    cam.nearBias = 0.5f;
    cam.shiftY = 0.1f;
    cam.orthoScale = 2.0f;
    cam.customDepthColumn = Vector4(1, 2, 3, 4);
    cam.UpdateViewProjection();
    cam.UpdateFrustum();
    cam.dirty = kCameraDirtyFrustum;  // a stale frustum the pair must rebuild

    f3dxViewCameras views;
    // Every setting, the matrices and the position go into both cameras, each keeping its own
    // frustum storage. The first copy ends with a clear dirty mask and the second keeps the
    // frustum bit. The pair's own frustum matches the source's planes and corners byte for byte.
    f3dxCamera::CopyToViewCameras(views, cam);
    for (const f3dxCamera& copy : views.cameras) {
        EXPECT_EQ(copy.nearBias, 0.5f);
        EXPECT_EQ(copy.shiftY, 0.1f);
        EXPECT_EQ(copy.orthoScale, 2.0f);
        EXPECT_EQ(copy.customDepthColumn.w, 4.0f);
        EXPECT_EQ(copy.position.y, 5.0f);
        EXPECT_EQ(std::memcmp(&copy.viewProjection, &cam.viewProjection, sizeof(Matrix44)), 0);
        EXPECT_EQ(copy.frustum.planes, copy.frustumPlanes);  // own storage kept
    }
    EXPECT_EQ(views.cameras[0].dirty, 0u);
    EXPECT_EQ(views.cameras[1].dirty, uint32_t(kCameraDirtyFrustum));
    EXPECT_EQ(views.frustum.planes, views.frustumPlanes);
    EXPECT_EQ(views.frustum.planeCount, 6);
    EXPECT_EQ(views.frustum.cornerCount, 8);
    EXPECT_EQ(std::memcmp(views.frustumPlanes, cam.frustumPlanes, sizeof(cam.frustumPlanes)), 0);
    EXPECT_EQ(std::memcmp(views.frustumCorners, cam.frustumCorners, sizeof(cam.frustumCorners)), 0);
    // The pair keeps one position per camera.
    EXPECT_EQ(views.positions[0].z, 6.0f);
    EXPECT_EQ(views.positions[1].x, 4.0f);
}

}  // namespace
