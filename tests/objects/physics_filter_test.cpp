// The collision filter rule through real contacts, and the ray filter.
#include <gtest/gtest.h>

#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>

#include "objects/physics/PhyBody.h"
#include "objects/physics/PhyFilter.h"
#include "objects/physics/SharedPhyWorld.h"
#include "support/PhysicsFixture.h"

using namespace objects_test;

namespace {

// Writes the filter straight into each fixture's PhyFixtureData, so the group can be set too,
// which the PhyBody setters do not reach. Refilter makes the library look at the fixture's
// contacts again.
void SetFilter(PhyBody* b, PhyFilterData filter) {
    for (b2Fixture* f = b->GetBody()->GetFixtureList(); f; f = f->GetNext()) {
        PhyFixtureData::Of(f)->filter = filter;
        f->Refilter();
    }
}

// Returns 0 for every stored value, so the level marking is the only way the ground fixture can
// pass a ray filter.
uint32_t Category20(uint32_t) { return 0; }

}  // namespace

// Each filter row is {category, mask, exclude, group}. A shared negative group never collides and
// a shared positive group always does. Otherwise the masks and the excludes decide, and category 0
// collides with nothing.
TEST(PhyContactFilter, PairRuleDecidesRealContacts) {
    struct Row {
        const char* what;
        PhyFilterData a, b;
        bool collides;
    } rows[] = {
        {"shared negative group never", {1, 0xFFFFFFFFu, 0, -3}, {1, 0xFFFFFFFFu, 0, -3}, false},
        {"shared positive group always", {1, 0, 0, 5}, {1, 0, 0, 5}, true},
        {"different groups use the bits", {1, 0xFFFFFFFFu, 0, 2}, {2, 0xFFFFFFFFu, 0, 5}, true},
        {"different groups, mask refuses", {1, 0xFFFFFFFEu, 0, 2}, {2, 0xFFFFFFFFu, 0, 5}, true},
        {"different groups, mask refuses B", {1, 0xFFFFFFFDu, 0, 2}, {2, 0xFFFFFFFFu, 0, 5}, false},
        {"B excludes A's category", {1, 0xFFFFFFFFu, 0, 0}, {2, 0xFFFFFFFFu, 1, 0}, false},
        {"A excludes B's category", {1, 0xFFFFFFFFu, 2, 0}, {2, 0xFFFFFFFFu, 0, 0}, false},
        {"category 0 touches nothing", {0, 0xFFFFFFFFu, 0, 0}, {1, 0xFFFFFFFFu, 0, 0}, false},
        {"defaults collide", {}, {}, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PhyFilterData::ShouldCollide(row.a, row.b), row.collides) << row.what;
        // The rule must give the same answer with the two sides swapped.
        EXPECT_EQ(PhyFilterData::ShouldCollide(row.b, row.a), row.collides) << row.what << " (swapped)";
        // A ball dropped on a massless (static) box: stopped or through.
        SharedPhyWorld w;
        PhyBody* box = w.CreateBody(false, nullptr);
        // The 10 by 1 box has its top at y = 0.5, so the radius 0.5 ball rests near y = 1. A
        // height above 0.9 therefore means it was stopped.
        ASSERT_TRUE(box->MakeRectangle(10.0f, 1.0f));
        PhyBody* ball = w.CreateBody(false, nullptr);
        ASSERT_TRUE(ball->MakeCircle(0.5f));
        ball->SetDensity(1.0f);
        ball->SetPosition(0.0f, 1.5f);
        SetFilter(box, row.a);
        SetFilter(ball, row.b);
        // Thirty steps give the ball time to land or fall through.
        for (int i = 0; i < 30; ++i) w.Step(SharedPhyWorld::kFixedStep * 1.01f);
        EXPECT_EQ(ball->GetPosition().y > 0.9f, row.collides) << row.what << " y=" << ball->GetPosition().y;
    }
}

// A filter change on a body already resting in contact takes effect on that contact.
TEST(PhyContactFilter, RefilterAppliesToTouchingBodies) {
    SharedPhyWorld w;
    PhyBody* box = w.CreateBody(false, nullptr);
    box->MakeRectangle(10.0f, 1.0f);
    PhyBody* ball = w.CreateBody(false, nullptr);
    ball->MakeCircle(0.5f);
    ball->SetDensity(1.0f);
    ball->SetPosition(0.0f, 1.5f);
    for (int i = 0; i < 30; ++i) w.Step(SharedPhyWorld::kFixedStep * 1.01f);
    EXPECT_GT(ball->GetPosition().y, 0.9f);
    // The ball now drops below 0 within thirty steps.
    ball->SetFilterExclude(1);  // now excludes the box's category
    for (int i = 0; i < 30; ++i) w.Step(SharedPhyWorld::kFixedStep * 1.01f);
    EXPECT_LT(ball->GetPosition().y, 0.0f);
}

// Each filter is {include, exclude}. It is valid only when include is nonzero and the two masks
// share no bit. An invalid filter passes nothing, and a valid one passes a category that meets
// include and misses exclude.
TEST(PhyRayFilter, PassesAndValidity) {
    struct Row {
        PhyRayFilter filter;
        uint32_t category;
        bool passes, valid;
    } rows[] = {
        {{kPhyLevelCategory, 0}, kPhyLevelCategory | 4, true, true},
        {{kPhyLevelCategory, 0}, 1, false, true},
        {{kPhyLevelCategory, kPhyLevelCategory}, kPhyLevelCategory, false, false},
        {{0, 0}, 0xFFFFFFFFu, false, false},
        {{0xFFFFFFFFu, 4}, 5, false, false},  // any overlap of the masks is invalid
        {{3, 4}, 1, true, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.filter.Passes(row.category), row.passes);
        EXPECT_EQ(row.filter.IsValid(), row.valid);
    }
}

TEST(PhyRayFilter, RayCollideSeesLevelFixturesOnly) {
    ArenaHeap arena;
    SharedPhyWorld w;
    // A level record spanning 0..10 on both axes, with one two-point outline whose stored value is
    // 0.
    Hitcheck2DBlock level = BuildHitcheck2D(0, 0, 10, 10, {{{{0, 0}, {65535, 0}}, 0}});
    ASSERT_TRUE(w.CreateObject(level.Record(), Category20));
    PhyBody* body = w.CreateBody(false, nullptr);
    body->MakeCircle(1.0f);
    // The level outline becomes a fixture on the world's ground body.
    b2Fixture* ground = w.GetGroundBody()->GetFixtureList();
    b2Fixture* script = body->GetBody()->GetFixtureList();
    PhyContactFilter& filter = *w.GetContactFilter();
    PhyRayFilter levelOnly{kPhyLevelCategory, 0};
    // The level-only filter accepts the ground fixture and rejects the script body's fixture.
    EXPECT_TRUE(filter.RayCollide(&levelOnly, ground));
    EXPECT_FALSE(filter.RayCollide(&levelOnly, script));
    // A null filter accepts neither fixture.
    EXPECT_FALSE(filter.RayCollide(nullptr, ground));
    EXPECT_FALSE(filter.RayCollide(nullptr, script));
    PhyRayFilter none{kPhyLevelCategory, kPhyLevelCategory};
    // An invalid filter rejects even the level fixture.
    EXPECT_FALSE(filter.RayCollide(&none, ground));
    MemFree(level.block);
}
