// Recent collisions: orientation, the 12-record block, one refreshed record
// per script body, sensors, and records of removed bodies.
#include <gtest/gtest.h>

#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>

#include "objects/physics/PhyBody.h"
#include "objects/physics/SharedPhyWorld.h"
#include "support/PhysicsFixture.h"

using namespace objects_test;

namespace {

// Each call gives the world a little more than one fixed step (kFixedStep times 1.01), so the
// tests count time in whole steps.
void Steps(SharedPhyWorld& w, int steps) {
    for (int i = 0; i < steps; ++i) w.Step(SharedPhyWorld::kFixedStep * 1.01f);
}

// Category callback for CreateObject; it ignores its argument and puts every level piece in
// category 1.
uint32_t Category1(uint32_t) { return 1; }

// A circle of radius 0.5 with density 1, so it has mass and falls; SetPositionAlsoSmoothed places
// it without a smoothing jump.
PhyBody* Ball(SharedPhyWorld& w, float x, float y) {
    PhyBody* b = w.CreateBody(false, nullptr);
    b->MakeCircle(0.5f);
    b->SetDensity(1.0f);
    b->SetPositionAlsoSmoothed(x, y);
    return b;
}

}  // namespace

// Rectangle a has no density and stays put while the ball rests on it, so both see the same
// contact from opposite sides.
TEST(PhyRecentCollisions, EachSideSeesTheNormalPointingAtItself) {
    SharedPhyWorld w;
    PhyBody* a = w.CreateBody(false, nullptr);  // below, without mass
    a->MakeRectangle(4.0f, 1.0f);
    PhyBody* b = Ball(w, 0.0f, 1.2f);
    a->SetCollisionRecording(true);
    b->SetCollisionRecording(true);
    int reports = 0;
    // The records are cleared after every single step, so each check sees only what that step
    // refreshed.
    for (int i = 0; i < 40; ++i) {
        Steps(w, 1);
        for (PhyBody* self : {a, b}) {
            for (int32_t k = 0; k < self->GetRecentCollisionCount(); ++k) {
                const RecentCollision* r = self->GetRecentCollision(k);
                EXPECT_EQ(r->other, self == a ? b : a);
                // a lies below, so its normal points down (negative y) toward itself, and the
                // ball's points up.
                if (self == a) EXPECT_LT(r->normalY, 0.0f); else EXPECT_GT(r->normalY, 0.0f);
                ++reports;
            }
            // A single pair touches here, so a body never holds more than one record per step.
            EXPECT_LE(self->GetRecentCollisionCount(), 1);  // one refreshed record per body
            self->ClearRecentCollisions();
        }
    }
    // Forty steps with both sides reporting give well over twenty records only if a contact that
    // persists is reported again each step, not just when it first touches.
    EXPECT_GT(reports, 20);  // new and persisting contacts alike
    // An index past the count answers nullptr rather than a stale record.
    EXPECT_EQ(a->GetRecentCollision(5), nullptr);
}

TEST(PhyRecentCollisions, LevelContactsFillTwelveRecordsThenDrop) {
    ArenaHeap arena;
    SharedPhyWorld w;
    // A one-segment level in a block that MemFree releases at the end; the ball rests on it.
    Hitcheck2DBlock level = BuildHitcheck2D(-10, 0, 10, 1, {{{{0, 0}, {65535, 0}}, 0}});
    ASSERT_TRUE(w.CreateObject(level.Record(), Category1));
    PhyBody* b = Ball(w, 0.0f, 0.6f);
    b->GetBody()->SetSleepingAllowed(false);  // a sleeping body reports nothing
    b->SetCollisionRecording(true);
    Steps(w, 20);
    // After twenty steps the records stop growing at kMaxRecentCollisions; the loop below assumes
    // that constant is 12.
    ASSERT_EQ(b->GetRecentCollisionCount(), PhyBody::kMaxRecentCollisions);
    for (int32_t k = 0; k < 12; ++k) {
        // Level contacts name no body (other is nullptr), and their normals point up at the ball.
        EXPECT_EQ(b->GetRecentCollision(k)->other, nullptr);
        EXPECT_GT(b->GetRecentCollision(k)->normalY, 0.9f);
    }
    b->ClearRecentCollisions();
    Steps(w, 2);
    // After a clear, two steps add exactly two records, one per step.
    EXPECT_EQ(b->GetRecentCollisionCount(), 2);
    b->SetCollisionRecording(false);
    // Switching recording off drops the stored records at once, and the two further steps add
    // none.
    EXPECT_EQ(b->GetRecentCollisionCount(), 0);
    Steps(w, 2);
    EXPECT_EQ(b->GetRecentCollisionCount(), 0);
    MemFree(level.block);
}

TEST(PhyRecentCollisions, SensorsRecordAndLetBodiesPass) {
    SharedPhyWorld w;
    PhyBody* box = w.CreateBody(false, nullptr);
    box->MakeRectangle(6.0f, 0.5f);
    PhyBody* b = w.CreateBody(false, nullptr);
    b->MakeCircle(0.3f);
    b->MakeRectangle(0.5f, 0.5f);
    b->MakeCircle(0.2f);
    b->SetDensity(1.0f);
    b->SetPosition(0.0f, 1.0f);
    // SetSensor comes after all three shapes, and the loop checks that it marked every fixture,
    // not only the first.
    b->SetSensor(true);
    for (b2Fixture* f = b->GetBody()->GetFixtureList(); f; f = f->GetNext()) EXPECT_TRUE(PhyFixtureData::Of(f)->sensor);
    b->SetCollisionRecording(true);
    bool recorded = false;
    // Sets the flag in whichever step names the box, since the sensor keeps falling and the
    // contact lasts only a few steps.
    for (int i = 0; i < 30; ++i) {
        Steps(w, 1);
        for (int32_t k = 0; k < b->GetRecentCollisionCount(); ++k)
            if (b->GetRecentCollision(k)->other == box) recorded = true;
    }
    EXPECT_TRUE(recorded);
    // Sensors raise no collision response, so the body ends up below the box.
    EXPECT_LT(b->GetPosition().y, -1.0f);  // fell through
}

TEST(PhyRecentCollisions, RecordsOfARemovedBodyNoLongerNameIt) {
    SharedPhyWorld w;
    PhyBody* floor = w.CreateBody(false, nullptr);
    floor->MakeRectangle(4.0f, 1.0f);
    floor->SetCollisionRecording(true);
    PhyBody* b = Ball(w, 0.0f, 1.0f);
    // The ball's user data points at an id, which Destroy clears before the record itself changes.
    uint32_t id = 3;
    b->SetUserData(&id);
    Steps(w, 10);
    // Only the floor records, and after ten steps it holds one record naming the ball.
    ASSERT_EQ(floor->GetRecentCollisionCount(), 1);
    ASSERT_EQ(floor->GetRecentCollision(0)->other, b);
    b->Destroy();
    // Right after Destroy the record still names the handle, but that handle's user data already
    // reads nullptr.
    EXPECT_EQ(floor->GetRecentCollision(0)->other->GetUserData(), nullptr);  // between Destroy and the step
    Steps(w, 1);
    // After the next step no record names the removed body, whether it holds the old contact or
    // not.
    for (int32_t k = 0; k < floor->GetRecentCollisionCount(); ++k) {
        const RecentCollision* r = floor->GetRecentCollision(k);
        EXPECT_TRUE(r->other == nullptr || r->other->GetUserData() == nullptr);
        EXPECT_EQ(r->other, nullptr);
    }
}
