#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "render/cull/ConvexPlaneSet.h"

namespace {

// The cube |x|, |y|, |z| <= 1: planes +x, -x, +y, -y, +z, -z.
struct Cube : ConvexPlaneSet {
    Cube() {
        planeCount = 6;
        for (int i = 0; i < 6; ++i) {
            planes[i].normal = Vector4(0, 0, 0, 0);
            planes[i].normal[i / 2] = (i & 1) ? -1.0f : 1.0f;
            planes[i].d = 1.0f;
        }
    }
};

std::vector<Vector4> Circle(int n, float radius, const Vector4& centre, float spike = 0.0f) {
    std::vector<Vector4> v;
    for (int i = 0; i < n; ++i) {
        const float a = 6.2831853f * float(i) / float(n);
        const float r = radius + ((i & 1) ? spike : 0.0f);
        v.push_back(centre + Vector4(r * std::cos(a), r * std::sin(a), 0, 0));
    }
    return v;
}

TEST(ConvexPlaneSet, LayoutAndSlots) {
    static_assert(sizeof(ConvexPlane) == 32 && alignof(ConvexPlane) == 16);
    ConvexPlaneSet set;
    EXPECT_EQ(set.planeCount, 0);
    for (const ConvexPlane& p : set.planes) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&p) % 16, 0u);
        EXPECT_EQ(p.d, 0.0f);
        EXPECT_EQ(Length3(p.normal), 0.0f);
    }
    EXPECT_EQ(set.Reserved1(), &set);
    EXPECT_EQ(set.Reserved2(), &set);
    EXPECT_FLOAT_EQ(ConvexPlaneSet::PlaneDistance(Cube().planes[3], Vector4(0, -3, 0)), 2.0f);
}

TEST(ConvexPlaneSet, EmptySetAnswers) {
    ConvexPlaneSet set;
    const Vector4 far(1e6f, -1e6f, 5);
    const Vector4 quad[4] = {far, far + Vector4(1, 0, 0), far + Vector4(1, 1, 0), far + Vector4(0, 1, 0)};
    EXPECT_TRUE(set.ContainsPoint(far));
    EXPECT_TRUE(set.ClipTriangle(far, far, far));
    EXPECT_TRUE(set.ContainsSphere(far, 10.0f));
    EXPECT_EQ(set.ClassifySphere(far, 10.0f), kPlaneSetInside);
    EXPECT_TRUE(set.ClipPolygon(quad, 4));
    EXPECT_TRUE(set.OverlapsBox(far, far));
    EXPECT_TRUE(set.OverlapsSphereSix(far, 0.0f));
    set.planeCount = -3;
    EXPECT_TRUE(set.ContainsPoint(far));
    // A polygon of no vertices has nothing to survive, planes or not.
    EXPECT_FALSE(set.ClipPolygon(quad, 0));
    EXPECT_FALSE(Cube().ClipPolygon(nullptr, 0));
    EXPECT_FALSE(Cube().ClipPolygon(quad, -1));
}

TEST(ConvexPlaneSet, PointsAndSpheres) {
    Cube cube;
    EXPECT_TRUE(cube.ContainsPoint(Vector4(1, 0, 0)));  // distance 0
    EXPECT_TRUE(cube.ContainsPoint(Vector4(1, -1, 1)));
    EXPECT_FALSE(cube.ContainsPoint(Vector4(1.0001f, 0, 0)));

    struct SphereCase {
        Vector4 centre;
        float radius;
        int32_t classify;
        bool overlaps, contains;
    };
    const SphereCase cases[] = {
        {Vector4(0, 0, 0), 0.5f, kPlaneSetInside, true, true},
        {Vector4(0.5f, 0, 0), 0.5f, kPlaneSetInside, true, true},         // touching from inside
        {Vector4(2, 0, 0), 1.0f, kPlaneSetIntersecting, true, false},     // touching from outside
        {Vector4(0, 0, -2.5f), 1.0f, kPlaneSetOutside, false, false},
        {Vector4(0.9f, 0, 0), 0.5f, kPlaneSetIntersecting, true, false},
    };
    for (const SphereCase& c : cases) {
        EXPECT_EQ(cube.ClassifySphere(c.centre, c.radius), c.classify) << c.centre.x << " " << c.centre.z;
        EXPECT_EQ(cube.OverlapsSphereSix(c.centre, c.radius), c.overlaps) << c.centre.x;
        EXPECT_EQ(cube.ContainsSphere(c.centre, c.radius), c.contains) << c.centre.x;
    }

    // Two planes: the four zeroed records never reject.
    ConvexPlaneSet slab;
    slab.planeCount = 2;
    slab.planes[0] = cube.planes[0];
    slab.planes[1] = cube.planes[1];
    EXPECT_TRUE(slab.OverlapsSphereSix(Vector4(0, 500, -500), 1.0f));
    EXPECT_FALSE(slab.OverlapsSphereSix(Vector4(3, 0, 0), 1.0f));
}

TEST(ConvexPlaneSet, Triangles) {
    Cube cube;
    // Lying in the plane x = 1: no vertex is strictly inside.
    EXPECT_FALSE(cube.ClipTriangle(Vector4(1, 0, 0), Vector4(1, 1, 0), Vector4(1, 0, 1)));
    EXPECT_TRUE(cube.ClipTriangle(Vector4(0, 0, 0), Vector4(0.5f, 0, 0), Vector4(0, 0.5f, 0)));
    // Corners outside, the middle across the cube.
    EXPECT_TRUE(cube.ClipTriangle(Vector4(-5, -5, 0), Vector4(5, -5, 0), Vector4(0, 8, 0)));
    EXPECT_FALSE(cube.ClipTriangle(Vector4(2, 2, 0), Vector4(5, 2, 0), Vector4(2, 5, 0)));
    // Every vertex inside some planes but the triangle misses the cube's corner.
    EXPECT_FALSE(cube.ClipTriangle(Vector4(1.5f, 0.9f, 0), Vector4(0.9f, 1.5f, 0), Vector4(1.6f, 1.6f, 0)));
    // A triangle through all six planes.
    EXPECT_TRUE(cube.ClipTriangle(Vector4(-9, -9, -9), Vector4(9, -9, 9), Vector4(0, 12, 0)));
}

TEST(ConvexPlaneSet, Boxes) {
    Cube cube;
    const Vector4 bigLo(-2, -2, -2), bigHi(2, 2, 2);
    EXPECT_FALSE(cube.OverlapsBoxFaces(bigLo, bigHi));  // no face reaches inside
    EXPECT_TRUE(cube.OverlapsBox(bigLo, bigHi));
    EXPECT_TRUE(cube.OverlapsBoxFaces(Vector4(0.5f, 0.5f, 0.5f), Vector4(3, 3, 3)));
    EXPECT_TRUE(cube.OverlapsBox(Vector4(0.5f, 0.5f, 0.5f), Vector4(3, 3, 3)));
    EXPECT_FALSE(cube.OverlapsBoxFaces(Vector4(1.5f, 0, 0), Vector4(3, 1, 1)));
    EXPECT_FALSE(cube.OverlapsBox(Vector4(1.5f, 0, 0), Vector4(3, 1, 1)));
    EXPECT_TRUE(cube.OverlapsBox(Vector4(1, 1, 1), Vector4(3, 3, 3)));  // touching corner
}

TEST(ConvexPlaneSet, Sweeps) {
    Cube cube;
    struct SweepCase {
        Vector4 lo, hi, direction;
        float entry, exit;
    };
    const SweepCase cases[] = {
        // Standing still: every plane is parallel to the sweep.
        {Vector4(-0.5f, -0.5f, -0.5f), Vector4(0.5f, 0.5f, 0.5f), Vector4(0, 0, 0), 0.0f, 10.0f},
        {Vector4(-5.5f, -0.5f, -0.5f), Vector4(-4.5f, 0.5f, 0.5f), Vector4(1, 0, 0), 3.5f, 6.5f},
        {Vector4(-0.5f, -0.5f, -0.5f), Vector4(0.5f, 0.5f, 0.5f), Vector4(2, 0, 0), 0.0f, 0.75f},
        {Vector4(-0.5f, -0.5f, -0.5f), Vector4(0.5f, 0.5f, 0.5f), Vector4(5e-7f, 0, 0), 0.0f, 10.0f},
        // Entering after the given exit: the entry stops at the exit.
        {Vector4(-50.5f, -0.5f, -0.5f), Vector4(-49.5f, 0.5f, 0.5f), Vector4(1, 0, 0), 10.0f, 10.0f},
    };
    for (const SweepCase& c : cases) {
        float entry = 0.0f, exit = 10.0f;
        cube.ClipSweep(c.lo, c.hi, c.direction, &entry, &exit);
        EXPECT_FLOAT_EQ(entry, c.entry) << c.lo.x << " " << c.direction.x;
        EXPECT_FLOAT_EQ(exit, c.exit) << c.lo.x << " " << c.direction.x;
    }
    // A sweep moving away never comes back: the exit stops at the entry.
    float entry = 2.0f, exit = 10.0f;
    cube.ClipSweep(Vector4(3, 0, 0), Vector4(4, 0.5f, 0.5f), Vector4(1, 0, 0), &entry, &exit);
    EXPECT_FLOAT_EQ(exit, 2.0f);
}

TEST(ConvexPlaneSet, PolygonsOfAnyLength) {
    Cube cube;
    // Fits the 32-vertex buffers (26 + 6 planes).
    EXPECT_TRUE(cube.ClipPolygon(Circle(26, 1.2f, Vector4(0, 0, 0)).data(), 26));
    EXPECT_FALSE(cube.ClipPolygon(Circle(26, 0.1f, Vector4(5, 0, 0)).data(), 26));
    // Longer ones are clipped in scratch space with the same answers.
    for (int n : {27, 40, 300}) {
        EXPECT_TRUE(cube.ClipPolygon(Circle(n, 1.2f, Vector4(0, 0, 0)).data(), n)) << n;
        EXPECT_TRUE(cube.ClipPolygon(Circle(n, 0.2f, Vector4(0.9f, 0.9f, 0)).data(), n)) << n;
        EXPECT_FALSE(cube.ClipPolygon(Circle(n, 0.1f, Vector4(5, 0, 0)).data(), n)) << n;
        EXPECT_FALSE(cube.ClipPolygon(Circle(n, 0.2f, Vector4(1.3f, 1.3f, 0)).data(), n)) << n;
    }
    // A star whose spikes cross the planes again and again: each plane adds
    // many vertices, far more than one.
    const std::vector<Vector4> star = Circle(30, 0.6f, Vector4(0, 0, 0), 2.0f);
    EXPECT_TRUE(cube.ClipPolygon(star.data(), 30));
    const std::vector<Vector4> farStar = Circle(30, 0.6f, Vector4(0, 0, 40), 2.0f);
    EXPECT_FALSE(cube.ClipPolygon(farStar.data(), 30));
}

}  // namespace
