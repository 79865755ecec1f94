// World queries (rays, circles, sweeps, boxes, triangles) and the sphere
// sweeps that slide along what they hit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <box2d/b2_body.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_polygon_shape.h>

#include "core/file/fFileSystem.h"
#include "core/kernel/fModuleRef.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResRef.h"
#include "core/support/OverlayDriver.h"
#include "core/support/MutateBytes.h"
#include "core/support/TempDir.h"
#include "core/mem/fMemory.h"
#include "core/mem/Ptr32.h"
#include "overlay/Hitcheck2DWriter.h"
#include "core/res/fRes.h"
#include "core/res/fResTypeInfo.h"
#include "objects/physics/Hitcheck2D.h"
#include "objects/physics/Hitcheck2DData.h"
#include "objects/physics/PhyBody.h"
#include "objects/physics/PhyDebugDraw.h"
#include "objects/physics/PhysicsUtils.h"
#include "objects/physics/SharedPhyWorld.h"
#include "support/PhysicsFixture.h"

namespace {

// A two-sided level edge on the ground body, as the level loader makes them.
b2Fixture* AddWall(SharedPhyWorld& w, b2Vec2 a, b2Vec2 b, uint32_t category = 1) {
    b2EdgeShape edge;
    edge.SetTwoSided(a, b);
    b2FixtureDef def;
    def.shape = &edge;
    // The fixture's filter lives in a PhyFixtureData, reached through the pointer in its user
    // data.
    auto* side = new PhyFixtureData();
    // The level bit is always added, so the category outputs below read category |
    // kPhyLevelCategory for walls.
    side->filter.categoryBits = category | kPhyLevelCategory;
    def.userData.pointer = reinterpret_cast<uintptr_t>(side);
    return w.GetGroundBody()->CreateFixture(&def);
}

// A massless box of side 2 * half. It is placed with the AlsoSmoothed setter, and queries hand
// back the id pointer as its user data.
PhyBody* AddBox(SharedPhyWorld& w, float x, float y, float half, uint32_t category, uint32_t* id) {
    PhyBody* b = w.CreateBody(false, nullptr);
    b->MakeRectangle(half * 2, half * 2);
    b->SetFilterCategory(category);
    b->SetPositionAlsoSmoothed(x, y);
    b->SetUserData(id);
    return b;
}

// Starts from sentinel values, so a test can see whether a missed query touched the outputs.
struct RayOut {
    float fraction = -7.0f;
    float normal[3] = {9, 9, 9};
    uint32_t category = 0;
    uint32_t* user = reinterpret_cast<uint32_t*>(uintptr_t(1));
};

// A limit of 0 means no limit; by default every category is included and none excluded.
bool Ray(SharedPhyWorld& w, b2Vec2 s, b2Vec2 m, RayOut& o, float limit = 0.0f, uint32_t include = ~0u,
         uint32_t exclude = 0) {
    return w.RayCast(s, m, include, &o.fraction, o.normal, &o.category, &o.user, limit, exclude);
}

}  // namespace

TEST(PhyWorldQueries, RayLimitsFiltersAndUserData) {
    SharedPhyWorld w;
    // The wall at x = 5 is hit at fraction 0.5 by a move of 10 from x = 0.
    AddWall(w, {5, -10}, {5, 10}, 2);  // level wall at x = 5
    // Hit at lambda 0.5 for a move of 10 from x = 0.
    struct Row {
        float limit;
        float moveX;
        bool hits;
    } rows[] = {{0.5f, 10.0f, false}, {0.5f, 5.0f / 0.49f, true}, {0.0f, 10.0f, true}, {-1.0f, 10.0f, false}};
    for (const Row& r : rows) {
        RayOut o;
        EXPECT_EQ(Ray(w, {0, 0}, {r.moveX, 0}, o, r.limit), r.hits) << r.limit << " " << r.moveX;
    }
    RayOut o;
    ASSERT_TRUE(Ray(w, {0, 0}, {10, 0}, o));
    EXPECT_NEAR(o.fraction, 0.5f, 1e-5f);
    // The normal points against the move, with its third component 0.
    EXPECT_FLOAT_EQ(o.normal[0], -1.0f);
    EXPECT_FLOAT_EQ(o.normal[2], 0.0f);
    // Level walls carry no user data.
    EXPECT_EQ(o.user, nullptr);
    EXPECT_EQ(o.category, 2u | kPhyLevelCategory);

    RayOut none;
    EXPECT_FALSE(Ray(w, {0, 0}, {10, 0}, none, 0.0f, 0u));          // include 0
    EXPECT_FALSE(Ray(w, {0, 0}, {10, 0}, none, 0.0f, ~0u, 2u));      // excluded
    EXPECT_FALSE(Ray(w, {0, 0}, {NAN, 0}, none));                     // non-finite
    EXPECT_FALSE(Ray(w, {1e7f, 0}, {0, 0}, none));                    // nudge lost
    EXPECT_EQ(none.fraction, -7.0f);                                  // outputs untouched

    // A body hit gives the pointer to its object id; a nearer body wins.
    uint32_t id = 42;
    // The box spans x 2.5..3.5, so its near face is at 2.5, fraction 0.25 of a move of 10.
    AddBox(w, 3, 0, 0.5f, 4, &id);
    ASSERT_TRUE(Ray(w, {0, 0}, {10, 0}, o));
    EXPECT_EQ(o.user, &id);
    EXPECT_EQ(o.category, 4u);
    EXPECT_NEAR(o.fraction, 0.25f, 1e-5f);
    // Include 2 rejects the box's category 4 but passes the wall's category 2.
    ASSERT_TRUE(Ray(w, {0, 0}, {10, 0}, o, 0.0f, 2u));  // only the wall passes
    EXPECT_NEAR(o.fraction, 0.5f, 1e-5f);

    // Starting inside the box hits at 0 with the normal against the move.
    ASSERT_TRUE(Ray(w, {3.1f, 0}, {0, 2}, o));
    // Exactly 0, with the normal (0, -1) opposing the upward move.
    EXPECT_EQ(o.fraction, 0.0f);
    EXPECT_FLOAT_EQ(o.normal[1], -1.0f);
    EXPECT_EQ(o.user, &id);
}

TEST(PhyWorldQueries, ZeroMoveTestsAShortDiagonalRay) {
    SharedPhyWorld w;
    AddWall(w, {0.0005f, -1}, {0.0005f, 1});
    RayOut o;
    ASSERT_TRUE(Ray(w, {0, 0}, {0, 0}, o));
    EXPECT_NEAR(o.fraction, 0.5f, 1e-3f);
    // Excluding category 1 removes the wall, so the substitute ray finds nothing.
    EXPECT_FALSE(Ray(w, {0, 0.5f}, {0, 0}, o, 0.0f, ~0u, 1u));
}

TEST(PhyWorldQueries, CircleOverlapGrazeAndQueryCap) {
    SharedPhyWorld w;
    AddWall(w, {-10, 0}, {10, 0});
    uint32_t category = 0, *user = nullptr;
    // Radius 1 at height 0.995: within 0.01 of its radius, so no hit.
    EXPECT_FALSE(w.IntersectCircle({0, 0.995f}, 1.0f, ~0u, 0, &category, &user));
    // Centre at 0.98 with radius 1 is 0.02 deep, past the 0.01 allowance, so this one hits.
    EXPECT_TRUE(w.IntersectCircle({0, 0.98f}, 1.0f, ~0u, 0, &category, &user));
    EXPECT_EQ(category, 1u | kPhyLevelCategory);
    EXPECT_EQ(user, nullptr);

    uint32_t id = 7;
    AddBox(w, 0, 5, 0.5f, 8, &id);
    // The box's right face is at 0.5 and the circle reaches from 0.8 back to 0.3, an overlap of
    // 0.2.
    EXPECT_TRUE(w.IntersectCircle({0.8f, 5}, 0.5f, 8u, 0, &category, &user));
    EXPECT_EQ(category, 8u);
    EXPECT_EQ(user, &id);
    // The same overlap is refused once category 8 is excluded.
    EXPECT_FALSE(w.IntersectCircle({0.8f, 5}, 0.5f, 8u, 8u, &category, &user));

    // 200 small boxes in one place: the box query stops at 128.
    std::vector<uint32_t> ids(200);
    for (int i = 0; i < 200; ++i) AddBox(w, 50, 50, 0.1f, 16, &ids[i]);
    w.QueryBox(49, 49, 51, 51);
    // The box query reports 128 of the 200 boxes.
    EXPECT_EQ(w.GetQueryCount(), 128);
    EXPECT_TRUE(w.IntersectCircle({50, 50}, 0.5f, 16u, 0, &category, &user));
    // The circle test leaves the box query's count as it was.
    EXPECT_EQ(w.GetQueryCount(), 128);
}

// The walls are added in both orders, so the answer cannot depend on the order fixtures are
// reported in: the sweep keeps the nearest hit.
TEST(PhyWorldQueries, SweepStopsAtTheNearerWallInEitherOrder) {
    for (bool nearFirst : {true, false}) {
        SharedPhyWorld w;
        if (nearFirst) AddWall(w, {3, -5}, {3, 5}, 1);
        AddWall(w, {6, -5}, {6, 5}, 2);
        if (!nearFirst) AddWall(w, {3, -5}, {3, 5}, 1);
        float fraction = -1, normal[3];
        uint32_t category = 0, *user = nullptr;
        ASSERT_TRUE(w.SweepCircle({0, 0}, {10, 0}, 1.0f, ~0u, 0, &fraction, normal, &category, &user));
        EXPECT_EQ(category, 1u | kPhyLevelCategory);
        // Stops with its centre one (shrunken) radius before x = 3.
        EXPECT_NEAR(fraction * 10, 3.0f - 0.995f, 0.001f);
        // The normal points back along the move.
        EXPECT_NEAR(normal[0], -1.0f, 1e-5f);
        EXPECT_NEAR(normal[1], 0.0f, 1e-5f);
        EXPECT_EQ(normal[2], 0.0f);
    }
}

// Sweeps a circle of radius 0.505 against a box and a ball. The stops fall 0.5 from the surface,
// the radius less the same 0.005 shrink.
TEST(PhyWorldQueries, SweepAgainstShapesAndInContact) {
    SharedPhyWorld w;
    uint32_t id = 3;
    PhyBody* box = AddBox(w, 5, 0, 1.0f, 4, &id);
    PhyBody* ball = w.CreateBody(false, nullptr);
    ball->MakeCircle(1.0f);
    ball->SetPositionAlsoSmoothed(0, 5);
    float fraction, normal[3];
    uint32_t category, *user;
    ASSERT_TRUE(w.SweepCircle({0, 0}, {10, 0}, 0.505f, ~0u, 0, &fraction, normal, &category, &user));
    // The box face is at x = 4, and 4 - (0.505 - 0.005) = 3.5.
    EXPECT_NEAR(fraction * 10, 3.5f, 0.001f);
    EXPECT_EQ(user, &id);
    // Onto the ball from below: normal points down towards the circle.
    ASSERT_TRUE(w.SweepCircle({0, 0}, {0, 10}, 0.505f, ~0u, 0, &fraction, normal, &category, &user));
    // The ball spans y 4..6; its bottom at 4, less 0.5, gives 3.5.
    EXPECT_NEAR(fraction * 10, 3.5f, 0.001f);
    EXPECT_NEAR(normal[1], -1.0f, 1e-4f);
    // Onto the box's corner.
    ASSERT_TRUE(w.SweepCircle({2, 3}, {2, -2}, 0.505f, ~0u, 0, &fraction, normal, &category, &user));
    // The move heads for the corner (4, 1), so the normal points from the corner out towards the
    // circle at 45 degrees.
    EXPECT_NEAR(normal[0], -std::sqrt(0.5f), 1e-3f);
    EXPECT_NEAR(normal[1], std::sqrt(0.5f), 1e-3f);
    // Resting against the box: moving away or along it is free, into it not.
    const b2Vec2 rest(3.501f, 0);  // just inside the stop distance
    // Moving away from the box finds nothing.
    EXPECT_FALSE(w.SweepCircle(rest, {-1, 0}, 0.505f, ~0u, 0, &fraction, normal, &category, &user));
    // Moving sideways along the face finds nothing either.
    EXPECT_FALSE(w.SweepCircle(rest, {0, 0.5f}, 0.505f, ~0u, 0, &fraction, normal, &category,
                               &user));
    // A move into the box is blocked at once, at fraction 0.
    ASSERT_TRUE(w.SweepCircle(rest, {1, 0}, 0.505f, ~0u, 0, &fraction, normal, &category, &user));
    EXPECT_EQ(fraction, 0.0f);
    (void)box;
}

// Only three-vertex polygons are returned, so the 1 by 1 box is skipped. count goes in as the room
// in out (three vertices per triangle) and comes back as the number found.
TEST(PhyWorldQueries, FindTrianglesKeepsThreeVertexPolygonsInBodyCoordinates) {
    SharedPhyWorld w;
    PhyBody* tri = w.CreateBody(false, nullptr);
    const b2Vec2 pts[3] = {{0, 0}, {1, 0}, {0, 1}};
    ASSERT_TRUE(tri->MakePolygon(pts, 3));
    tri->SetPositionAlsoSmoothed(10, 10);
    AddBox(w, 10.5f, 10.5f, 0.5f, 1, nullptr);
    PhyBody* tri2 = w.CreateBody(false, nullptr);
    ASSERT_TRUE(tri2->MakePolygon(pts, 3));
    tri2->SetPositionAlsoSmoothed(10, 10);
    b2Vec2 out[9];
    uint32_t flags[3] = {9, 9, 9};
    int32_t count = 3;
    // Radius 2 around (10, 10) covers both triangles and the box.
    w.FindTriangles({10, 10}, 2, &count, out, flags);
    EXPECT_EQ(count, 2);
    for (int i = 0; i < count; ++i) EXPECT_EQ(flags[i], 0u);
    float sumX = 0, sumY = 0;
    for (int k = 0; k < 3; ++k) {
        sumX += out[k].x;
        sumY += out[k].y;
    }
    // The vertices (0,0), (1,0) and (0,1) sum to 1 on each axis, so no body position was added.
    EXPECT_FLOAT_EQ(sumX, 1.0f);  // local, not moved to (10, 10)
    EXPECT_FLOAT_EQ(sumY, 1.0f);
    count = 1;  // only the first result is looked at
    w.FindTriangles({10, 10}, 2, &count, out, flags);
    EXPECT_LE(count, 1);
}

// Each Register and each Unregister moves the resource module count by one. The type, however, is
// gone after the first Unregister: two Registers then one Unregister leave the count at base + 1
// with no type.
TEST(Hitcheck2DModule, RegisterCountsTheResourceSystemAndTheTypeComesBack) {
    const int32_t base = GetResModuleRef().count;
    Hitcheck2D::Register();
    Hitcheck2D::Register();
    ASSERT_NE(Hitcheck2D::GetResType(), nullptr);
    EXPECT_STREQ(Hitcheck2D::GetResType()->GetName().CStr(), "Hitcheck2D");
    Hitcheck2D::Unregister();
    EXPECT_EQ(Hitcheck2D::GetResType(), nullptr);
    EXPECT_EQ(GetResModuleRef().count, base + 1);  // resource system kept
    Hitcheck2D::Register();
    EXPECT_NE(Hitcheck2D::GetResType(), nullptr);
    Hitcheck2D::Unregister();
    // The last Unregister still releases its count although the type is already gone.
    Hitcheck2D::Unregister();
    EXPECT_EQ(GetResModuleRef().count, base);
    EXPECT_EQ(Hitcheck2D::GetResType(), nullptr);

    // The plain functions answer as the world does.
    SharedPhyWorld w;
    AddWall(w, {5, -10}, {5, 10});
    float fraction = 0, normal[3];
    uint32_t category = 0, *user = nullptr;
    // The free functions take the world as a pointer and forward to its queries.
    EXPECT_TRUE(Hitcheck2D::RayHitCheck(&w, {0, 0}, {10, 0}, ~0u, &fraction, normal, &category, &user, 0, 0));
    EXPECT_TRUE(Hitcheck2D::SweepSphere(&w, {0, 0}, {10, 0}, 1, ~0u, 0, &fraction, normal, &category, &user));
    // A circle at 4.5 with radius 1 overlaps the wall at 5 by 0.5.
    EXPECT_TRUE(Hitcheck2D::IntersectSphere(&w, {4.5f, 0}, 1, ~0u, 0, &category, &user));
    // A null world answers false.
    EXPECT_FALSE(Hitcheck2D::IntersectSphere(nullptr, {4.5f, 0}, 1, ~0u, 0, &category, &user));
}

TEST(PhysicsUtilsSweep, ShortAndFreeMoves) {
    SharedPhyWorld w;
    AddWall(w, {-10, 0}, {10, 0});
    const Vector4 start(0, 5, 0);
    Vector4 normal(7, 7, 7), target(0.00005f, 5.00005f, 0);
    // A target within 0.00005 of the start is snapped back to the start, and the call returns
    // false.
    EXPECT_FALSE(PhysicsUtils::SphereSweep(&target, start, 1, ~0u, 0, &w, nullptr, &normal, nullptr, nullptr,
                                           nullptr, nullptr));
    EXPECT_EQ(target.x, start.x);
    EXPECT_EQ(target.y, start.y);
    target = Vector4(3, 4, 0);
    // A free move returns false and leaves the target where it was asked.
    EXPECT_FALSE(PhysicsUtils::SphereSweep(&target, start, 1, ~0u, 0, &w, nullptr, &normal, nullptr, nullptr,
                                           nullptr, nullptr));
    EXPECT_FLOAT_EQ(target.x, 3);
    EXPECT_FLOAT_EQ(target.y, 4);
    EXPECT_EQ(normal.x, 7);  // nothing hit: the caller's value stays
}

TEST(PhysicsUtilsSweep, DiagonalOntoAFloorSlidesAlongIt) {
    SharedPhyWorld w;
    AddWall(w, {-10, 0}, {10, 0}, 2);
    Vector4 target(4, -2, 0), velocity(3, -5, 0), last, first, firstPos;
    uint32_t category = 0;
    ASSERT_TRUE(PhysicsUtils::SphereSweep(&target, Vector4(0, 2, 0), 1, ~0u, 0, &w, &velocity, &last, &first,
                                          &firstPos, &category, nullptr));
    EXPECT_NEAR(target.x, 4.0f, 1e-4f);
    EXPECT_NEAR(target.y, 0.995f + 0.0005f, 2e-4f);  // 0.001 off the stop
    // The first contact is 0.0005 inside the stop, and the final target 0.0005 outside it.
    EXPECT_NEAR(firstPos.y, 0.995f - 0.0005f, 2e-4f);
    EXPECT_NEAR(last.x, 0, 1e-5f);
    EXPECT_NEAR(last.y, 1, 1e-5f);
    EXPECT_NEAR(first.y, 1, 1e-5f);
    EXPECT_NEAR(velocity.x, 3, 1e-5f);
    EXPECT_NEAR(velocity.y, 0.001f, 1e-5f);
    // The floor's category is returned with the level bit added.
    EXPECT_EQ(category, 2u | kPhyLevelCategory);
}

TEST(PhysicsUtilsSweep, StraightIntoAWallEndsThePushOutFromTheStop) {
    SharedPhyWorld w;
    AddWall(w, {5, -10}, {5, 10});
    Vector4 target(10, 0, 0), first, firstPos;
    // No category or user-data output: a hit still works.
    ASSERT_TRUE(PhysicsUtils::SphereSweep(&target, Vector4(0, 0, 0), 1, ~0u, 0, &w, nullptr, nullptr, &first,
                                          &firstPos, nullptr, nullptr));
    // The first contact is at 5 - 0.995 + 0.0005. The target then ends 0.001 back from it along
    // the normal (-1, 0).
    EXPECT_NEAR(firstPos.x, 5 - 0.995f + 0.0005f, 2e-4f);
    EXPECT_NEAR(target.x, firstPos.x - 0.001f, 2e-4f);
    EXPECT_NEAR(first.x, -1, 1e-5f);

    // Factor 0: stops at the first contact and stays there.
    uint32_t id = 5, category = 0, *user = nullptr;
    // The box spans y 19..21, so its bottom face is at 19.
    AddBox(w, 0, 20, 1, 8, &id);
    Vector4 t2(0, 25, 0), normal;
    ASSERT_TRUE(PhysicsUtils::AdvanceSphereSweep(&t2, Vector4(0, 15, 0), 1, ~0u, 0, &w, 0.0f, nullptr, &normal,
                                                 &category, &user));
    // Factor 0 leaves the target at the first stop, 19 - 0.9945, with the normal facing down.
    EXPECT_NEAR(t2.y, 19 - 0.9945f, 2e-4f);
    EXPECT_NEAR(normal.y, -1, 1e-5f);
    EXPECT_EQ(category, 8u);
    EXPECT_EQ(user, &id);
    // Factor 1 from the same start slides back out of contact.
    Vector4 t3(0, 25, 0);
    ASSERT_TRUE(PhysicsUtils::AdvanceSphereSweep(&t3, Vector4(0, 15, 0), 1, ~0u, 0, &w, 1.0f, nullptr, nullptr,
                                                 nullptr, nullptr));
    // Factor 1 ends 0.001 further back from the first stop.
    EXPECT_NEAR(t3.y, 19 - 0.9945f - 0.001f, 2e-4f);
}

namespace {

// Replays into a log of "kind solid count" entries.
class LoggingCollector : public PhyDebugDrawCollector {
public:
    // Entries in replay order: lowercase for outlines, uppercase for solids, followed by the
    // vertex count for polygons.
    std::vector<std::string> log;
    void DrawPolygon(const b2Vec2*, int32_t n, const PhyDebugColour&) override { log.push_back("p" + std::to_string(n)); }
    void DrawSolidPolygon(const b2Vec2*, int32_t n, const PhyDebugColour&) override {
        log.push_back("P" + std::to_string(n));
    }
    void DrawCircle(const b2Vec2&, float, const PhyDebugColour&) override { log.push_back("c"); }
    void DrawSolidCircle(const b2Vec2&, float, const PhyDebugColour&) override { log.push_back("C"); }
    void DrawSegment(const b2Vec2&, const b2Vec2&, const PhyDebugColour&) override { log.push_back("s"); }
};

}  // namespace

TEST(PhyDebugDraw, CollectorGrowsKeepsAndReplaysInOrder) {
    LoggingCollector c;
    b2Draw* draw = c.GetDraw();
    // Only shapes are requested from the world.
    EXPECT_EQ(draw->GetFlags(), uint32_t(b2Draw::e_shapeBit));
    for (int i = 0; i < 17; ++i) draw->DrawCircle(b2Vec2(float(i), 0), 1, b2Color(0.5f, 0.25f, 1, 0.1f));
    // Storing 17 circles grows the circle storage to room for 32.
    EXPECT_EQ(c.CircleCapacity(), 32u);
    ASSERT_EQ(c.CircleCount(), 17u);
    for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(c.Circles()[i].centreX, float(i));
    EXPECT_EQ(c.Circles()[3].solid, 0u);
    // Colour channels are stored as given.
    EXPECT_EQ(c.Circles()[3].green, 0.25f);

    // A solid circle: a filled circle and a segment along its axis.
    c.Reset();
    // The axis segment runs from the centre by radius times axis: (1,1) + 2 * (0,1) = (1,3).
    draw->DrawSolidCircle(b2Vec2(1, 1), 2, b2Vec2(0, 1), b2Color(1, 1, 1));
    ASSERT_EQ(c.CircleCount(), 1u);
    EXPECT_EQ(c.Circles()[0].solid, 1u);
    ASSERT_EQ(c.SegmentCount(), 1u);
    EXPECT_EQ(c.Segments()[0].x2, 1.0f);
    EXPECT_EQ(c.Segments()[0].y2, 3.0f);

    // A transform: red along the first axis, green along the second.
    c.Reset();
    // A quarter turn sends the first axis to (0, 1) and the second to (-1, 0), each of unit
    // length.
    b2Transform xf(b2Vec2(2, 3), b2Rot(b2_pi / 2));
    draw->DrawTransform(xf);
    draw->DrawPoint(b2Vec2(0, 0), 3, b2Color(1, 1, 1));  // collects nothing
    ASSERT_EQ(c.SegmentCount(), 2u);
    const auto& red = c.Segments()[0];
    const auto& green = c.Segments()[1];
    EXPECT_EQ(red.red, 1.0f);
    EXPECT_EQ(red.green, 0.0f);
    EXPECT_EQ(green.green, 1.0f);
    EXPECT_NEAR(red.x2 - red.x1, 0, 1e-6f);
    EXPECT_NEAR(red.y2 - red.y1, 1, 1e-6f);
    EXPECT_NEAR(green.x2 - green.x1, -1, 1e-6f);

    // A record reused after Reset keeps the new vertex count.
    c.Reset();
    const b2Vec2 five[5] = {{0, 0}, {1, 0}, {2, 1}, {1, 2}, {0, 1}};
    draw->DrawPolygon(five, 5, b2Color(1, 0, 0));
    c.Reset();
    draw->DrawSolidPolygon(five, 3, b2Color(1, 0, 0));
    ASSERT_EQ(c.PolygonCount(), 1u);
    EXPECT_EQ(c.Polygons()[0].vertexCount, 3u);
    // Vertices are stored as x,y pairs, so index 4 is the third vertex's x, which is 2. The count
    // is the new 3, not the 5 the record held before Reset.
    EXPECT_EQ(c.Polygons()[0].vertices[4], 2.0f);

    // Replay: polygons, circles, segments, each in order; counts unchanged.
    for (int i = 0; i < 20; ++i) draw->DrawPolygon(five, 4, b2Color(0, 0, 1));  // grows past 16
    draw->DrawSegment(b2Vec2(0, 0), b2Vec2(1, 1), b2Color(0, 0, 1));
    draw->DrawCircle(b2Vec2(0, 0), 1, b2Color(0, 0, 1));
    // The log has 21 polygons, then the circle, then the segment: 23 entries. The segment was
    // drawn before the circle, yet replays after it, because replay goes by kind.
    c.Replay();
    ASSERT_EQ(c.log.size(), 23u);
    EXPECT_EQ(c.log[0], "P3");
    EXPECT_EQ(c.log[20], "p4");
    EXPECT_EQ(c.log[21], "c");
    EXPECT_EQ(c.log[22], "s");
    EXPECT_EQ(c.PolygonCount(), 21u);
    EXPECT_EQ(c.PolygonCapacity(), 32u);
}

TEST(PhyDebugDraw, WorldCollectsEachSubStepOnlyWhileOn) {
    SharedPhyWorld w;
    PhyBody* ball = w.CreateBody(false, nullptr);
    ball->MakeCircle(0.5f);
    ball->SetDensity(1);
    LoggingCollector c;
    // With no collector, drawing cannot switch on.
    w.SetDebugDraw(true);  // no collector: stays off
    EXPECT_FALSE(w.IsDebugDrawEnabled());
    w.SetDebugDrawCollector(&c);
    w.SetDebugDraw(true);
    EXPECT_TRUE(w.IsDebugDrawEnabled());
    // A step of 0.09 runs two sub-steps. Each draws the ball as a solid circle plus its axis
    // segment.
    w.Step(0.09f);  // two sub-steps: one solid circle each
    EXPECT_EQ(c.CircleCount(), 2u);
    EXPECT_EQ(c.SegmentCount(), 2u);
    w.SetDebugDraw(false);
    // While drawing is off, a step collects nothing.
    w.Step(0.09f);
    EXPECT_EQ(c.CircleCount(), 2u);
    w.SetDebugDraw(true);
    w.SetDebugDrawCollector(nullptr);  // switches drawing off first
    EXPECT_FALSE(w.IsDebugDrawEnabled());
    w.Step(0.09f);
    EXPECT_EQ(c.CircleCount(), 2u);
}

namespace {

// The level collision kind as a handle type.
struct Hitcheck2DRes : Hitcheck2DData {
    // Lets fResRef find the resource type through the registered Hitcheck2D type.
    static fResTypeInfo* GetResType() { return Hitcheck2D::GetResType(); }
};

ovw::Hitcheck2DBytes SquareLevel() {
    // The square spans -10..10 on both axes with stored value 3. LevelCategory turns that into 8,
    // so a ray from 0 with a move of 20 hits the x = 10 side at fraction 0.5.
    return ovw::Hitcheck2DBlock(-10, -10, 10, 10, {{{{0, 0}, {65535, 0}, {65535, 65535}, {0, 65535}}, 3}});
}

class Hitcheck2DLoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    // Registers the type for each test and points resource loading at the temporary directory.
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        Hitcheck2D::Register();
        fRes::GetLock()->SetRootDirectory(dir.Kit().c_str());
    }
    void TearDown() override {
        Unload();
        Hitcheck2D::Unregister();
    }
    // Releases any earlier overlay first, so the fixture holds at most one. It then writes the
    // description to a file and opens it as an overlay under the resource guard.
    bool Load(const ovw::OverlayDesc& d, const std::string& name) {
        Unload();
        if (!testsupport::WriteDesc(d, dir.Abs() + "/" + name)) return false;
        fResEnterGuard guard;
        overlay = fRes::FindOrCreateOverlay(fString(name.c_str()), nullptr);
        if (!overlay) return false;
        overlay->AddWant(-1.0f);
        return true;
    }
    // The want is released before the reference, both under the resource guard.
    void Unload() {
        if (!overlay) return;
        fResEnterGuard guard;
        overlay->ReleaseWant();
        overlay->Release();
        overlay = nullptr;
    }
    testsupport::TempDir dir;
    fResOverlayScope* overlay = nullptr;
};

// The low four bits pick a single bit: stored 3 gives 8, and stored 40 (40 & 15 = 8) gives 256.
uint32_t LevelCategory(uint32_t stored) { return 1u << (stored & 15); }

}  // namespace

TEST_F(Hitcheck2DLoadTest, WriterBlocksLoadAndBadOnesAreRefused) {
    using Break = void (*)(ovw::Hitcheck2DBytes&);
    // Each row damages one copy of the square level in a different way: an index, a count, the
    // outline count, or a dropped pointer reference.
    const std::pair<const char*, Break> rows[] = {
        {"negative index", [](ovw::Hitcheck2DBytes& b) { b.data[b.refs[2].second] = 0xFF, b.data[b.refs[2].second + 1] = 0xFF; }},
        {"index past the positions", [](ovw::Hitcheck2DBytes& b) { b.data[b.refs[2].second + 2] = 0x40; }},
        {"count past the block", [](ovw::Hitcheck2DBytes& b) { b.data[b.refs[1].second + 3] = 0x10; }},
        {"outline count past the block", [](ovw::Hitcheck2DBytes& b) { b.data[22] = 0x10; }},
        {"table reference dropped", [](ovw::Hitcheck2DBytes& b) { b.refs.erase(b.refs.begin()); }},
    };
    for (const auto& [what, breakIt] : rows) {
        ovw::Hitcheck2DBytes bad = SquareLevel();
        breakIt(bad);
        // The broken copy and an intact one sit in the same overlay file. Each row gets a distinct
        // file name, so every load starts fresh.
        ASSERT_TRUE(Load(ovw::Hitcheck2DOverlay({{"broken", bad}, {"fine", SquareLevel()}}),
                         std::string("level") + std::to_string(&what - &rows[0].first)));
        fResRef<Hitcheck2DRes> broken("broken", overlay, true);
        // The damaged entry is refused: not loaded, and Get returns null.
        EXPECT_FALSE(broken.IsLoaded()) << what;
        EXPECT_EQ(broken.Get(), nullptr) << what;
        fResRef<Hitcheck2DRes> fine("fine", overlay, true);
        // A refusal does not stop the intact entry in the same overlay from loading.
        ASSERT_TRUE(fine.IsLoaded()) << what;

        // The loaded record builds the level, which answers queries.
        SharedPhyWorld w;
        ASSERT_TRUE(w.CreateObject(fine.Get(), LevelCategory));
        RayOut o;
        ASSERT_TRUE(Ray(w, {0, 0}, {20, 0}, o));
        EXPECT_NEAR(o.fraction, 0.5f, 1e-4f);
        // Stored value 3 gives category 8, with the level bit added by the builder.
        EXPECT_EQ(o.category, 8u | kPhyLevelCategory);
    }
    Unload();
    // The type's namespace and version are still readable after the overlay is unloaded.
    EXPECT_STREQ(Hitcheck2D::GetResType()->GetNamespace().CStr(), "BV2M");
    EXPECT_EQ(Hitcheck2D::GetResType()->GetVersion(), 2u);
}

namespace {

ovw::Hitcheck2DBytes MutationLevel() {
    // Three outlines: the full square with value 1, a triangle with value 2, and a two-point
    // segment with value 40.
    return ovw::Hitcheck2DBlock(-20, -20, 20, 20,
                                {{{{0, 0}, {65535, 0}, {65535, 65535}, {0, 65535}}, 1},
                                 {{{20000, 20000}, {30000, 21000}, {25000, 30000}}, 2},
                                 {{{40000, 10000}, {50000, 10000}}, 40}});
}

// Builds an accepted record into a world and asks it each kind of question.
void BuildAndQuery(SharedPhyWorld& w, const Hitcheck2DData* record) {
    if (!w.CreateObject(record, LevelCategory)) return;
    RayOut o;
    Ray(w, {0, 0}, {30, 7}, o);
    uint32_t category, *user;
    float fraction, normal[3];
    w.IntersectCircle({1, 1}, 2, ~0u, 0, &category, &user);
    w.SweepCircle({0, 0}, {-25, 3}, 1, ~0u, 0, &fraction, normal, &category, &user);
    Vector4 target(18, -18, 0);
    PhysicsUtils::AdvanceSphereSweep(&target, Vector4(0, 0, 0), 0.5f, ~0u, 0, &w, 1, nullptr, nullptr, nullptr,
                                     nullptr);
}

uint32_t MutationCount() {
    uint32_t count = 10000;
    // The count can be set by the environment; strtoul gives 0 for text it cannot parse.
    if (const char* env = std::getenv("FE_HITCHECK2D_MUTATIONS")) count = uint32_t(std::strtoul(env, nullptr, 10));
    return count;
}

}  // namespace

TEST(Hitcheck2DMutation, MutatedRecordsAreRefusedOrBuilt) {
    objects_test::ArenaHeap arena;
    objects_test::ReportCapture reports;  // refusals report; keep them quiet
    const ovw::Hitcheck2DBytes level = MutationLevel();
    std::mt19937 rng(83);
    uint32_t accepted = 0;
    const uint32_t count = MutationCount();
    // One world serves every accepted record.
    SharedPhyWorld world;  // each accepted record replaces the ground
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t size = level.data.size();
        auto* block = static_cast<uint8_t*>(MemAllocAligned(16, uint32_t(size), 0));
        ASSERT_NE(block, nullptr);
        std::memcpy(block, level.data.data(), size);
        // Each ref pairs a slot with a target offset. The slot gets a 32-bit pointer to that
        // offset inside this block, since the value depends on where the block was allocated.
        for (const auto& [slot, target] : level.refs) {
            Ptr32<const uint8_t> p;
            ASSERT_TRUE(p.TrySet(block + target));
            std::memcpy(block + slot, &p, 4);
        }
        std::vector<uint8_t> bytes(block, block + size);
        // Mutates a copy, which is then written back over the block and validated against its own
        // length.
        testsupport::MutateBytes(bytes, rng, true);
        std::memcpy(block, bytes.data(), bytes.size());
        const auto* record = reinterpret_cast<const Hitcheck2DData*>(block);
        // The size check comes first, so the record header is never read from a shorter block.
        if (bytes.size() >= sizeof(Hitcheck2DData) && record->Validate(block, bytes.size())) {
            ++accepted;
            BuildAndQuery(world, record);
        }
        MemFree(block);
    }
    // Some records must pass validation and some must fail, so the mutations reach both outcomes.
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, count);
}

TEST_F(Hitcheck2DLoadTest, MutatedBlocksThroughTheOverlayLoadOrAreRefused) {
    objects_test::ReportCapture reports;
    std::mt19937 rng(830);
    // One fiftieth of the mutation count, but at least one.
    const uint32_t count = std::max(1u, MutationCount() / 50);  // 200 by default
    uint32_t loaded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ovw::Hitcheck2DBytes level = MutationLevel();
        // Here the bytes are mutated before the pointer references are resolved by the overlay
        // loader, so refusal can come from loading itself.
        testsupport::MutateBytes(level.data, rng, false);
        ASSERT_TRUE(Load(ovw::Hitcheck2DOverlay({{"level", level}}), "mutated" + std::to_string(i)));
        fResRef<Hitcheck2DRes> ref("level", overlay, true);
        // A refused level is simply not loaded and is skipped.
        if (!ref.IsLoaded()) continue;
        ++loaded;
        SharedPhyWorld world;
        BuildAndQuery(world, ref.Get());
    }
    EXPECT_GT(loaded, 0u);
}
