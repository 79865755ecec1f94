#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include "core/win/fWin32Utils.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxPlane.h"
#include "render/f3dx/f3dxSpherePath.h"

namespace {

// Runs the body once per sphere path the processor offers, then restores the
// automatic choice.
class SpherePaths : public ::testing::Test {
protected:
    void TearDown() override { f3dxForceSpherePath(f3dxSpherePath::Automatic); }

    template <class F>
    void ForEachPath(F body) {
        for (f3dxSpherePath path : {f3dxSpherePath::Scalar, f3dxSpherePath::Sse3}) {
            if (!f3dxForceSpherePath(path)) continue;
            SCOPED_TRACE(path == f3dxSpherePath::Scalar ? "scalar" : "sse3");
            body();
        }
    }
};

struct OwnedFrustum {
    Vector4 planes[8];
    Vector4 corners[8];
    f3dxFrustum f{};

    explicit OwnedFrustum(uint16_t planeCount = 0, uint16_t cornerCount = 0) {
        f.planes = planes;
        f.corners = corners;
        f.planeCount = planeCount;
        f.cornerCount = cornerCount;
    }
};

// Random camera with a random orientation, position and projection.
void RandomCamera(std::mt19937& rng, f3dxCamera& cam) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Matrix44 m = Matrix44::Identity();
    m.row[1] = Vector4(u(rng) * 0.3f, 1.0f, u(rng) * 0.3f, 0);
    m.row[2] = Vector4(u(rng), u(rng), u(rng) + 1.5f, 0);
    cam.SetBasisFromMatrix(m);
    cam.position = Vector4(u(rng) * 50, u(rng) * 50, u(rng) * 50, 1);
    cam.fieldOfView = 0.6f + 0.5f * (u(rng) + 1.0f);
    cam.aspectRatio = 1.0f + 0.5f * (u(rng) + 1.0f);
    cam.nearDistance = 0.5f;
    cam.farDistance = 300.0f;
    cam.projectionMode = u(rng) > 0.8f ? kProjectionOrthographic : kProjectionPerspective;
    cam.orthoScale = 0.01f;
    cam.dirty = kCameraDirtyAll;
    cam.UpdateFrustum();
}

TEST(f3dxPlane, FromPoints) {
    const Vector4 plane = f3dxPlane::FromPoints(Vector4(0, 0, 2), Vector4(0, 1, 2), Vector4(1, 0, 2));
    EXPECT_EQ(plane.x, 0.0f);
    EXPECT_EQ(plane.y, 0.0f);
    EXPECT_EQ(plane.z, -1.0f);
    EXPECT_EQ(plane.w, -2.0f);
    // Degenerate triples: coincident, collinear, and one whose cross product
    // underflows when squared (inf and NaN components).
    const Vector4 triples[][3] = {
        {Vector4(1, 2, 3), Vector4(1, 2, 3), Vector4(1, 2, 3)},
        {Vector4(0, 0, 3), Vector4(1, 1, 4), Vector4(2, 2, 5)},
        {Vector4(0, 0, 3), Vector4(1e-20f, 0, 3), Vector4(0, 1e-20f, 3)},
    };
    for (const auto& t : triples) {
        const Vector4 p = f3dxPlane::FromPoints(t[0], t[1], t[2]);
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.y, 0.0f);
        EXPECT_EQ(p.z, 1.0f);
        EXPECT_EQ(p.w, 3.0f);
    }
}

TEST_F(SpherePaths, TouchingDistancesAndEmptyFrustum) {
    // Six axis planes |x|, |y|, |z| <= 5 with exact distances; the fifth and
    // sixth planes go through the scalar tail of the four-plane path.
    OwnedFrustum box(6);
    for (int axis = 0; axis < 3; ++axis) {
        box.planes[axis * 2] = Vector4(0, 0, 0, 5);
        box.planes[axis * 2][axis] = 1.0f;
        box.planes[axis * 2 + 1] = Vector4(0, 0, 0, 5);
        box.planes[axis * 2 + 1][axis] = -1.0f;
    }
    OwnedFrustum none(0);
    ForEachPath([&] {
        for (int plane = 0; plane < 6; ++plane) {
            const int axis = plane / 2;
            const float sign = (plane & 1) ? -1.0f : 1.0f;
            Vector4 inside, touching;
            inside[axis] = sign * 3.0f;    // distance -2 = -radius
            touching[axis] = sign * 7.0f;  // distance +2 = radius
            EXPECT_EQ(f3dxFrustum::TestSphere(inside, 2.0f, box.f), kFrustumInside) << plane;
            EXPECT_EQ(f3dxFrustum::TestSphere(touching, 2.0f, box.f), kFrustumIntersecting) << plane;
            touching[axis] = sign * 7.5f;
            EXPECT_EQ(f3dxFrustum::TestSphere(touching, 2.0f, box.f), kFrustumOutside) << plane;
        }
        EXPECT_EQ(f3dxFrustum::TestSphere(Vector4(1e6f, 0, 0), 1.0f, none.f), kFrustumInside);
    });
    EXPECT_EQ(f3dxFrustum::TestBox(Vector4(1e6f, 1e6f, 1e6f), Vector4(2e6f, 2e6f, 2e6f), none.f), kFrustumInside);
}

TEST_F(SpherePaths, PathsAgreeBitForBit) {
    if (GetCpuSimdLevel() < 3) GTEST_SKIP() << "no SSE3";
    EXPECT_EQ(f3dxGetSpherePath(), f3dxSpherePath::Sse3);  // the automatic choice
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    f3dxCamera cam;
    int counts[3] = {};
    for (int frustum = 0; frustum < 100; ++frustum) {
        RandomCamera(rng, cam);
        for (int i = 0; i < 10000; ++i) {
            const Vector4 c = cam.position + Vector4(u(rng), u(rng), u(rng)) * 320.0f;
            const float r = (u(rng) + 1.0f) * 40.0f;
            f3dxForceSpherePath(f3dxSpherePath::Scalar);
            const int32_t scalar = f3dxFrustum::TestSphere(c, r, cam.frustum);
            f3dxForceSpherePath(f3dxSpherePath::Sse3);
            const int32_t sse = f3dxFrustum::TestSphere(c, r, cam.frustum);
            ASSERT_EQ(scalar, sse) << "frustum " << frustum << " sphere " << i;
            ++counts[scalar + 1];
        }
    }
    // Each answer occurs often enough for the comparison to mean something.
    for (int n : counts) EXPECT_GT(n, 10000);

    // Spheres exactly at +/- radius from one plane (radius from the same
    // grouped sums the paths use).
    int touching = 0;
    for (int frustum = 0; frustum < 100; ++frustum) {
        RandomCamera(rng, cam);
        for (int plane = 0; plane < 6; ++plane) {
            const Vector4& p = cam.frustumPlanes[plane];
            for (int k = 0; k < 20; ++k) {
                const Vector4 c = cam.frustumCorners[(plane + k) % 8] + Vector4(u(rng), u(rng), u(rng)) * 5.0f;
                const float d = (p.x * c.x + p.y * c.y) + (p.z * c.z - p.w);
                for (float r : {d, -d}) {
                    if (!(r > 0.0f)) continue;
                    f3dxForceSpherePath(f3dxSpherePath::Scalar);
                    const int32_t scalar = f3dxFrustum::TestSphere(c, r, cam.frustum);
                    f3dxForceSpherePath(f3dxSpherePath::Sse3);
                    ASSERT_EQ(scalar, f3dxFrustum::TestSphere(c, r, cam.frustum));
                    ++touching;
                }
            }
        }
    }
    EXPECT_GT(touching, 10000);
}

TEST(f3dxFrustum, BoxAgainstPlanesAndCornerBounds) {
    // Camera at the origin looking along +z, 90 degrees, square: the side
    // planes are x = +/-z and y = +/-z, near 1, far 10; the corners' box is
    // x, y in [-10, 10], z in [1, 10].
    f3dxCamera cam;
    cam.aspectRatio = 1.0f;
    cam.nearDistance = 1.0f;
    cam.farDistance = 10.0f;
    cam.UpdateFrustum();
    const f3dxFrustum& f = cam.frustum;
    EXPECT_EQ(f3dxFrustum::TestBox(Vector4(-1, -1, 4), Vector4(1, 1, 5), f), kFrustumInside);
    EXPECT_EQ(f3dxFrustum::TestBox(Vector4(-1, -1, 9), Vector4(1, 1, 12), f), kFrustumIntersecting);
    EXPECT_EQ(f3dxFrustum::TestBox(Vector4(-1, -1, 11), Vector4(1, 1, 12), f), kFrustumOutside);
    EXPECT_EQ(f3dxFrustum::TestBox(Vector4(-1, -1, -3), Vector4(1, 1, 0.5f), f), kFrustumOutside);

    // Beyond the left-far edge: no single plane rejects it (the left plane's
    // nearest corner has z 10.5, the far plane's z 9.5), but it lies left of
    // the corners' box.
    const Vector4 lo(-11.0f, -1.0f, 9.5f), hi(-10.2f, 1.0f, 10.5f);
    EXPECT_EQ(f3dxFrustum::TestBox(lo, hi, f), kFrustumOutside);
    // Without corners, or with a corners' box that reaches it, it stays 0.
    OwnedFrustum copy(6, 8);
    copy.f.Assign(f);
    copy.f.cornerCount = 0;
    EXPECT_EQ(f3dxFrustum::TestBox(lo, hi, copy.f), kFrustumIntersecting);
    copy.f.cornerCount = 8;
    copy.corners[0].x = -12.0f;
    copy.f.UpdateBounds();
    EXPECT_EQ(f3dxFrustum::TestBox(lo, hi, copy.f), kFrustumIntersecting);
}

TEST(f3dxFrustum, AssignCopiesIntoOwnStorage) {
    f3dxCamera cam;
    cam.UpdateFrustum();
    cam.frustum.flags = kFrustumApexIsDirection;
    OwnedFrustum copy;
    copy.f.Assign(cam.frustum);
    EXPECT_EQ(copy.f.planes, copy.planes);
    EXPECT_EQ(copy.f.planeCount, 6);
    EXPECT_EQ(copy.f.cornerCount, 8);
    EXPECT_EQ(copy.f.flags, uint32_t(kFrustumApexIsDirection));
    EXPECT_EQ(std::memcmp(copy.planes, cam.frustumPlanes, 6 * sizeof(Vector4)), 0);
    EXPECT_EQ(std::memcmp(copy.corners, cam.frustumCorners, 8 * sizeof(Vector4)), 0);
    EXPECT_EQ(copy.f.boundsMax.z, cam.frustum.boundsMax.z);
}

TEST(f3dxFrustum, LocalBoxes) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    f3dxCamera cam;
    for (int trial = 0; trial < 20; ++trial) {
        RandomCamera(rng, cam);
        if (trial % 4 == 0) {  // axis-aligned box frustum: exact arithmetic
            cam.projectionMode = kProjectionNone;
            cam.farDistance = 64.0f;
            cam.nearDistance = 2.0f;
            for (int i = 0; i < 3; ++i) cam.orientation[i] = Matrix44::Identity().row[i];
            cam.UpdateFrustum();
        }
        Matrix44 translate = Matrix44::Identity();
        translate.row[3] = Vector4(std::round(u(rng) * 40), std::round(u(rng) * 40), std::round(u(rng) * 40), 1);
        int mismatches = 0;
        for (int i = 0; i < 2000; ++i) {
            const Vector4 lo = cam.position + Vector4(u(rng), u(rng), u(rng)) * 200.0f;
            const Vector4 hi = lo + Vector4(u(rng) + 1, u(rng) + 1, u(rng) + 1) * 20.0f;
            const int32_t local = f3dxFrustum::TestLocalBox(cam.frustum, lo, hi, translate);
            const int32_t world = f3dxFrustum::TestBox(lo + translate.row[3], hi + translate.row[3], cam.frustum);
            mismatches += local != world;
        }
        EXPECT_EQ(mismatches, 0) << "trial " << trial;
    }

    // A quarter turn about y (local x = world -z, local z = world x) moved
    // to (5, 0, 0): the local box [0,1]x[0,1]x[0,2] is the world box
    // [5,7]x[0,1]x[-1,0].
    Matrix44 turn = Matrix44::Identity();
    turn.row[0] = Vector4(0, 0, -1, 0);
    turn.row[2] = Vector4(1, 0, 0, 0);
    turn.row[3] = Vector4(5, 0, 0, 1);
    f3dxCamera box;
    box.projectionMode = kProjectionNone;
    box.position = Vector4(0, 0, -8, 1);
    box.farDistance = 9.0f;
    box.nearDistance = 1.0f;
    box.UpdateFrustum();  // x, y in [-9, 9], z in [-7, 1]
    struct Case {
        Vector4 lo, hi;
    };
    const Case cases[] = {{Vector4(0, 0, 0), Vector4(1, 1, 2)},
                          {Vector4(-0.5f, 0, 3), Vector4(0, 1, 5)},  // world x 8..10: crosses x = 9
                          {Vector4(-0.5f, 0, 5), Vector4(0, 1, 6)}};  // world x 10..11: outside
    const int32_t expected[] = {kFrustumInside, kFrustumIntersecting, kFrustumOutside};
    for (int i = 0; i < 3; ++i) {
        const Vector4 worldLo(5 + cases[i].lo.z, cases[i].lo.y, -cases[i].hi.x);
        const Vector4 worldHi(5 + cases[i].hi.z, cases[i].hi.y, -cases[i].lo.x);
        EXPECT_EQ(f3dxFrustum::TestBox(worldLo, worldHi, box.frustum), expected[i]) << i;
        EXPECT_EQ(f3dxFrustum::TestLocalBox(box.frustum, cases[i].lo, cases[i].hi, turn), expected[i]) << i;
    }

    // The apex moves with the space unless it is a direction.
    OwnedFrustum local(6, 8);
    f3dxFrustum::TransformToLocal(box.frustum, local.f, turn);
    EXPECT_FLOAT_EQ(local.f.apex.z, -5.0f);  // (0,0,-8) - (5,0,0) onto local z = world x
    EXPECT_FLOAT_EQ(local.f.apex.x, 8.0f);
    box.frustum.flags = kFrustumApexIsDirection;
    box.frustum.apex = Vector4(1, 0, 0, 0);
    f3dxFrustum::TransformToLocal(box.frustum, local.f, turn);
    EXPECT_FLOAT_EQ(local.f.apex.z, 1.0f);
    EXPECT_FLOAT_EQ(local.f.apex.x, 0.0f);
    EXPECT_EQ(local.f.flags, uint32_t(kFrustumApexIsDirection));
}

TEST(f3dxFrustum, LocalBoxOfALargeFrustum) {
    // More planes and corners than the stack copy holds.
    std::vector<Vector4> planes(40), corners(40);
    f3dxFrustum big{};
    big.planes = planes.data();
    big.corners = corners.data();
    big.planeCount = 40;
    big.cornerCount = 40;
    for (int i = 0; i < 40; ++i) {
        const float a = float(i) * 0.157f;
        planes[i] = Vector4(std::cos(a), std::sin(a), 0, 10);
        corners[i] = Vector4(10 * std::cos(a), 10 * std::sin(a), float(i % 2), 1);
    }
    big.UpdateBounds();
    Matrix44 m = Matrix44::Identity();
    m.row[3] = Vector4(1, 1, 0, 1);
    EXPECT_EQ(f3dxFrustum::TestLocalBox(big, Vector4(-1, -1, 0), Vector4(0, 0, 1), m),
              f3dxFrustum::TestBox(Vector4(0, 0, 0), Vector4(1, 1, 1), big));
    EXPECT_EQ(f3dxFrustum::TestLocalBox(big, Vector4(30, 30, 0), Vector4(31, 31, 1), m), kFrustumOutside);
}

}  // namespace
