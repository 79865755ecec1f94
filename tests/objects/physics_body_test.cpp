// Script bodies: shapes, mass, motion, filters and material.
#include <gtest/gtest.h>

#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>

#include "objects/physics/PhyBody.h"
#include "objects/physics/PhyFilter.h"
#include "objects/physics/SharedPhyWorld.h"
#include "support/PhysicsFixture.h"

using namespace objects_test;

namespace {

// Each call asks the world for 1.01 times kFixedStep, a small margin over exactly one fixed step.
void Steps(SharedPhyWorld& w, int steps) {
    for (int i = 0; i < steps; ++i) w.Step(SharedPhyWorld::kFixedStep * 1.01f);
}

// Walks the body's singly linked fixture list to its null end, so a body with no shapes counts 0.
int FixtureCount(const PhyBody* b) {
    int n = 0;
    for (const b2Fixture* f = b->GetBody()->GetFixtureList(); f; f = f->GetNext()) ++n;
    return n;
}

}  // namespace

// A body with shapes but no density is static, so gravity does not move it. Density 1 turns it
// dynamic and it falls. Density 0 turns it static again, and its position then holds across
// further steps.
TEST(PhyBody, ABodyWithoutMassStaysPut) {
    SharedPhyWorld w;
    PhyBody* still = w.CreateBody(false, nullptr);
    still->MakeCircle(0.5f);
    PhyBody* falling = w.CreateBody(false, nullptr);
    falling->MakeCircle(0.5f);
    falling->SetPosition(5.0f, 0.0f);
    // SetDensity returns true when accepted. Here the body gains mass and drops more than 1 unit
    // in 10 steps.
    EXPECT_TRUE(falling->SetDensity(1.0f));
    Steps(w, 10);
    // The massless body is still at its start height, so gravity only reaches bodies with mass.
    EXPECT_FLOAT_EQ(still->GetPosition().y, 0.0f);
    EXPECT_LT(falling->GetPosition().y, -1.0f);
    // Mass gone: static again, keeping the velocity it had for the getters.
    const float vy = falling->GetVelocity().y;
    EXPECT_TRUE(falling->SetDensity(0.0f));
    // The body type is read from the b2Body itself, not from a PhyBody getter.
    EXPECT_EQ(falling->GetBody()->GetType(), b2_staticBody);
    EXPECT_FLOAT_EQ(falling->GetVelocity().y, vy);
    const float y = falling->GetPosition().y;
    // With no mass, further steps leave the stored height unchanged.
    Steps(w, 5);
    EXPECT_FLOAT_EQ(falling->GetPosition().y, y);
}

// A velocity set on a massless body is kept by PhyBody and reported by the getters, but the body
// stays put. Once density gives it mass, the stored linear and angular values reach the b2Body.
TEST(PhyBody, AVelocityGivenWithoutMassAppliesWhenMassAppears) {
    SharedPhyWorld w;
    PhyBody* b = w.CreateBody(false, nullptr);
    b->MakeCircle(0.5f);
    b->SetVelocity(3.0f, 0.0f);
    b->SetAngVelocity(2.0f);
    EXPECT_FLOAT_EQ(b->GetVelocity().x, 3.0f);
    EXPECT_FLOAT_EQ(b->GetAngVelocity(), 2.0f);
    Steps(w, 3);
    // After three steps x is still 0, so the stored velocity is not applied while the body is
    // static.
    EXPECT_FLOAT_EQ(b->GetPosition().x, 0.0f);
    b->SetDensity(1.0f);
    // Read from the b2Body rather than the getter, to show the value was handed to the library.
    EXPECT_FLOAT_EQ(b->GetBody()->GetLinearVelocity().x, 3.0f);
    EXPECT_FLOAT_EQ(b->GetBody()->GetAngularVelocity(), 2.0f);
    Steps(w, 3);
    // The same velocity now moves the body, past 0.2 after three steps.
    EXPECT_GT(b->GetPosition().x, 0.2f);
}

// The category given to CreateBody goes onto every new fixture. A mask or exclude set before there
// is a fixture does not stick, and each new fixture starts with mask 0xFFFFFFFF and exclude 0.
TEST(PhyBody, NewFixturesTakeTheCategoryButNotTheMask) {
    SharedPhyWorld w;
    uint32_t category = 0x24;
    PhyBody* b = w.CreateBody(false, &category);
    b->SetFilterMask(0x3);
    b->SetFilterExclude(0x8);
    ASSERT_TRUE(b->MakeCircle(1.0f));
    // The getters read the first fixture in the list.
    EXPECT_EQ(b->GetFilterCategory(), 0x24u);
    EXPECT_EQ(b->GetFilterMask(), 0xFFFFFFFFu);
    EXPECT_EQ(b->GetFilterExclude(), 0u);
    b->SetFilterMask(0x3);
    ASSERT_TRUE(b->MakeRectangle(1.0f, 2.0f));
    EXPECT_EQ(b->GetFilterMask(), 0xFFFFFFFFu);  // the first fixture is the newest
    // PhyFilterOf reads the filter stored on one fixture. The second fixture is the older circle,
    // which kept the mask 0x3 set on it.
    EXPECT_EQ(PhyFilterOf(b->GetBody()->GetFixtureList()->GetNext()).maskBits, 0x3u);
}

// Friction scales are indexed by category bit. Category 0x4 is bit 2, so its scale of 0.5 halves
// the default friction of 0.2 to 0.1.
TEST(PhyBody, CategoryRestoresScaledFrictionAfterFrictionWasOff) {
    SharedPhyWorld w;
    float scales[16];
    for (float& s : scales) s = 1.0f;
    scales[2] = 0.5f;
    w.SetFrictionScales(scales);
    PhyBody* b = w.CreateBody(false, nullptr);
    b->MakeCircle(1.0f);
    b->MakeRectangle(1.0f, 1.0f);
    // Switching friction off zeroes it on every fixture of the body.
    b->EnableFriction(false);
    for (b2Fixture* f = b->GetBody()->GetFixtureList(); f; f = f->GetNext()) EXPECT_FLOAT_EQ(f->GetFriction(), 0.0f);
    // A new category writes the scaled friction back even though the friction flag is still off:
    // 0.2 times scales[2] = 0.5 gives 0.1.
    b->SetFilterCategory(0x4);
    for (b2Fixture* f = b->GetBody()->GetFixtureList(); f; f = f->GetNext()) EXPECT_FLOAT_EQ(f->GetFriction(), 0.1f);
    // The first argument is the friction and the second the restitution. The loop below expects
    // 0.7 and 0.3 on every fixture.
    b->SetPhysicsParams(0.7f, 0.3f);
    b->EnableFriction(true);  // the flag was still off: on gives the stored friction
    for (b2Fixture* f = b->GetBody()->GetFixtureList(); f; f = f->GetNext()) {
        EXPECT_FLOAT_EQ(f->GetFriction(), 0.7f);
        EXPECT_FLOAT_EQ(f->GetRestitution(), 0.3f);
    }
}

// Switching rotation off zeroes the spin and fixes rotation without touching the mass. Switching
// it back on restores the inertia the body had before.
TEST(PhyBody, RotationCanBeSwitchedOffAndBack) {
    SharedPhyWorld w;
    PhyBody* b = w.CreateBody(false, nullptr);
    b->MakeRectangle(2.0f, 1.0f);
    b->SetDensity(1.0f);
    b->SetBullet(true);
    // Kept so the value after switching rotation back on can be compared with it.
    const float inertia = b->GetBody()->GetInertia();
    ASSERT_GT(inertia, 0.0f);
    b->SetAngVelocity(1.0f);
    b->EnableRotation(false);
    EXPECT_FLOAT_EQ(b->GetAngVelocity(), 0.0f);
    EXPECT_TRUE(b->GetBody()->IsFixedRotation());
    // A 2 by 1 rectangle has area 2, and at density 1 that gives mass 2.
    EXPECT_FLOAT_EQ(b->GetBody()->GetMass(), 2.0f);  // the mass stays
    b->EnableRotation(true);
    EXPECT_FALSE(b->GetBody()->IsFixedRotation());
    EXPECT_FLOAT_EQ(b->GetBody()->GetInertia(), inertia);
    // The bullet flag set earlier survives both rotation switches.
    EXPECT_EQ(b->IsBullet(), 1.0f);
    b->SetAngVelocity(1.0f);
    // A spin of 1 given after the switch turns the body past 0.05 in three steps, so rotation is
    // live again.
    Steps(w, 3);
    EXPECT_GT(b->GetOrientation(), 0.05f);

    // Mass given while fixed has no inertia to restore: the body stays fixed.
    PhyBody* fixedBody = w.CreateBody(true, nullptr);
    fixedBody->MakeCircle(1.0f);
    fixedBody->SetDensity(1.0f);
    // This body got its mass while fixed, so there is no stored inertia to bring back: it stays
    // fixed with inertia 0.
    fixedBody->EnableRotation(true);
    EXPECT_TRUE(fixedBody->GetBody()->IsFixedRotation());
    EXPECT_FLOAT_EQ(fixedBody->GetBody()->GetInertia(), 0.0f);
}

// ClearShapes removes every fixture but leaves the b2Body's mass. Getters that read from a fixture
// then fall back to 0.
TEST(PhyBody, ClearShapesKeepsTheMass) {
    SharedPhyWorld w;
    PhyBody* b = w.CreateBody(false, nullptr);
    b->MakeCircle(1.0f);
    b->MakeRectangle(1.0f, 1.0f);
    b->SetDensity(2.0f);
    // The library's mass for a radius 1 circle plus a 1 by 1 square, both at density 2.
    const float mass = b->GetBody()->GetMass();
    b->ClearShapes();
    EXPECT_EQ(FixtureCount(b), 0);
    EXPECT_FLOAT_EQ(b->GetBody()->GetMass(), mass);
    EXPECT_EQ(b->GetFilterCategory(), 0u);  // no fixture to read
    EXPECT_FLOAT_EQ(b->GetDensity(), 0.0f);
    b->SetSensor(true);  // nothing to change
    // Shapes can be added again after clearing.
    EXPECT_TRUE(b->MakeCircle(0.5f));
    EXPECT_FLOAT_EQ(b->GetBody()->GetMass(), mass);  // shape makers leave the mass
}

// A sleeping body is woken by SetVelocity only when the velocity is large enough. A y speed of
// 0.00005 and an angular velocity of 3 both leave it asleep, while 0.001 wakes it.
TEST(PhyBody, SleepingBodiesWakeOnlyForClearVelocities) {
    SharedPhyWorld w;
    PhyBody* b = w.CreateBody(false, nullptr);
    b->MakeCircle(0.5f);
    b->SetDensity(1.0f);
    b->SetLinearDamping(0.5f);
    // Put to sleep directly on the b2Body, bypassing PhyBody.
    b->GetBody()->SetAwake(false);
    b->SetVelocity(0.0f, 0.00005f);
    EXPECT_FALSE(b->GetBody()->IsAwake());
    b->SetAngVelocity(3.0f);
    EXPECT_FALSE(b->GetBody()->IsAwake());
    b->SetVelocity(0.0f, 0.001f);
    EXPECT_TRUE(b->GetBody()->IsAwake());
    // The woken body reports the exact velocity given, and the damping set before sleep is
    // unchanged.
    EXPECT_FLOAT_EQ(b->GetVelocity().y, 0.001f);
    EXPECT_FLOAT_EQ(b->GetLinearDamping(), 0.5f);
}

// Plain SetPosition and SetOrientation leave the smoothed values alone. The AlsoSmoothed setters
// write the smoothed values too.
TEST(PhyBody, SmoothedSettersMoveAllThreeStates) {
    SharedPhyWorld w;
    PhyBody* b = w.CreateBody(false, nullptr);
    b->MakeCircle(0.5f);
    b->SetPosition(4.0f, 5.0f);
    b->SetOrientation(1.0f);
    // The smoothed x is still 0 after SetPosition(4, 5).
    EXPECT_FLOAT_EQ(b->GetSmoothedPosition().x, 0.0f);
    b->SetPositionAlsoSmoothed(Vector4(2.0f, 3.0f, 0.0f));
    b->SetOrientationAlsoSmoothed(0.5f);
    EXPECT_FLOAT_EQ(b->GetSmoothedPosition().x, 2.0f);
    EXPECT_FLOAT_EQ(b->GetSmoothedPosition().y, 3.0f);
    EXPECT_FLOAT_EQ(b->GetSmoothedOrientation(), 0.5f);
    // A massless body does not move, so a step leaves the smoothed x at 2.
    w.Step(0.01f);
    EXPECT_FLOAT_EQ(b->GetSmoothedPosition().x, 2.0f);
}

// Every refused call either returns false or leaves the state unchanged, and each one adds one
// report. The tally is 9 polygons (8 in the loop plus the null array), 5 radii, 4 rectangle sizes,
// 4 densities and 9 setter calls.
TEST(PhyBody, RefusedCallsChangeNothingAndAreReported) {
    ReportCapture reports;
    SharedPhyWorld w;
    PhyBody* b = w.CreateBody(false, nullptr);
    ASSERT_TRUE(b->MakeCircle(1.0f));
    b->SetDensity(1.0f);
    b->SetPosition(1.0f, 2.0f);
    const b2Vec2 two[2] = {{0, 0}, {1, 0}};
    // The refused point sets are: two points, nine points, four collinear points, three points
    // within 0.001 of each other, a very flat 10000-wide sliver, a NaN coordinate, a 1e6-wide
    // triangle, and a count of zero.
    const b2Vec2 nine[9] = {{0, 0}, {1, 0}, {2, 1}, {2, 2}, {1, 3}, {0, 3}, {-1, 2}, {-1, 1}, {-0.5f, 0.2f}};
    const b2Vec2 collinear[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    const b2Vec2 welded[3] = {{0, 0}, {0.001f, 0}, {0, 0.001f}};
    const b2Vec2 sliver[3] = {{-5000, 0}, {5000, 0}, {0, 0.0001f}};
    const b2Vec2 nan[3] = {{0, 0}, {1, 0}, {NAN, 1}};
    const b2Vec2 far[3] = {{0, 0}, {1e6f, 0}, {0, 1}};
    for (const auto& [points, count] : {std::pair{two, 2u}, {nine, 9u}, {collinear, 4u}, {welded, 3u}, {sliver, 3u},
                                        {nan, 3u}, {far, 3u}, {two, 0u}})
        EXPECT_FALSE(b->MakePolygon(points, count));
    // A null point array with a nonzero count.
    EXPECT_FALSE(b->MakePolygon(static_cast<const b2Vec2*>(nullptr), 3));
    // A radius is refused at zero, negative, NaN, infinite and 1e9.
    for (float r : {0.0f, -1.0f, NAN, INFINITY, 1e9f}) EXPECT_FALSE(b->MakeCircle(r));
    // A rectangle width is refused at zero, negative, NaN and the tiny 0.001.
    for (float s : {0.0f, -1.0f, NAN, 0.001f}) EXPECT_FALSE(b->MakeRectangle(s, 1.0f));
    // Only the first circle exists after all these refusals.
    EXPECT_EQ(FixtureCount(b), 1);
    for (float d : {-1.0f, NAN, INFINITY}) EXPECT_FALSE(b->SetDensity(d));
    EXPECT_FALSE(b->SetDensity(2e38f));  // the mass would not be finite
    // The density accepted earlier stands.
    EXPECT_FLOAT_EQ(b->GetDensity(), 1.0f);
    // These setters return nothing. A refusal shows only as a report and an unchanged value,
    // including the too-large y of 1e30.
    b->SetPosition(NAN, 0.0f);
    b->SetPosition(0.0f, 1e30f);
    b->SetOrientation(INFINITY);
    b->SetVelocity(NAN, 0.0f);
    b->SetAngVelocity(-INFINITY);
    b->SetLinearDamping(-1.0f);
    b->SetAngularDamping(NAN);
    b->SetPhysicsParams(-0.1f, 0.0f);
    b->SetPhysicsParams(0.1f, NAN);
    EXPECT_FLOAT_EQ(b->GetPosition().x, 1.0f);
    EXPECT_FLOAT_EQ(b->GetPosition().y, 2.0f);
    EXPECT_FLOAT_EQ(b->GetFriction(), 0.2f);
    // 9 + 5 + 4 + 4 + 9 = 31 reports.
    EXPECT_EQ(reports.texts.size(), 9u + 5u + 4u + 4u + 9u);

    // A polygon far from the origin whose inertia about its centre would be
    // lost to rounding is refused mass rather than reaching the library.
    PhyBody* off = w.CreateBody(false, nullptr);
    // A 0.1-wide square around (9000, 9000).
    const b2Vec2 small[4] = {{9000, 9000}, {9000.1f, 9000}, {9000.1f, 9000.1f}, {9000, 9000.1f}};
    ASSERT_TRUE(off->MakePolygon(small, 4));
    EXPECT_FALSE(off->SetDensity(1.0f));
    // With its density refused, the body stays static.
    EXPECT_EQ(off->GetBody()->GetType(), b2_staticBody);
}

TEST(PhyBody, PolygonsAreWrappedIntoTheirHull) {
    SharedPhyWorld w;
    PhyBody* b = w.CreateBody(false, nullptr);
    // A square given out of order, with a duplicate and an inner point.
    const Vector4 points[6] = {{1, 1, 0}, {-1, -1, 0}, {1, -1, 0}, {0, 0, 0}, {-1, 1, 0}, {1, 1, 0}};
    ASSERT_TRUE(b->MakePolygon(points, 6));
    ASSERT_TRUE(b->SetDensity(1.0f));
    // The 2 by 2 hull has area 4, so density 1 gives mass 4.
    EXPECT_FLOAT_EQ(b->GetBody()->GetMass(), 4.0f);
}

// Destroy drops the user data, the fixtures and the recorded collisions, makes the body static and
// marks it pending. The body leaves the world only on the next Step.
TEST(PhyBody, DestroySwitchesTheBodyOff) {
    SharedPhyWorld w;
    PhyBody* b = w.CreateBody(false, nullptr);
    uint32_t id = 7;
    b->SetUserData(&id);
    b->MakeCircle(1.0f);
    b->SetDensity(1.0f);
    b->SetCollisionRecording(true);
    b->Destroy();
    // The pointer given to SetUserData is no longer returned.
    EXPECT_EQ(b->GetUserData(), nullptr);
    EXPECT_TRUE(b->IsPendingDestroy());
    EXPECT_EQ(FixtureCount(b), 0);
    EXPECT_EQ(b->GetBody()->GetType(), b2_staticBody);
    EXPECT_EQ(b->GetRecentCollision(0), nullptr);
    // The deferred removal happens during this step, leaving no bodies.
    w.Step(0.01f);
    EXPECT_EQ(w.GetBodyCount(), 0u);
}
