// The shared physics world: fixed stepping and smoothing, the body list,
// friction scales and the level outlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <box2d/b2_block_allocator.h>
#include <box2d/b2_body.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_world.h>

#include "core/mem/fMemory.h"
#include "objects/physics/PhyBody.h"
#include "objects/physics/SharedPhyWorld.h"
#include "support/PhysicsFixture.h"

using namespace objects_test;

namespace {

// Creates a body through the world, gives it a circle of radius 0.5 with density 1, and sets the
// position together with its smoothed copy, so interpolation starts from the placed point rather
// than from the origin.
PhyBody* FallingCircle(SharedPhyWorld& w, float x, float y) {
    PhyBody* b = w.CreateBody(false, nullptr);
    b->MakeCircle(0.5f);
    b->SetDensity(1.0f);
    b->SetPositionAlsoSmoothed(x, y);
    return b;
}

// Walks the ground body's fixture list through GetNext until null, keeping Box2D's list order; the
// outline tests count level edges with it.
std::vector<b2Fixture*> GroundFixtures(const SharedPhyWorld& w) {
    std::vector<b2Fixture*> out;
    for (b2Fixture* f = w.GetGroundBody()->GetFixtureList(); f; f = f->GetNext()) out.push_back(f);
    return out;
}

// Masks the stored value to 0..31 before shifting, so the shift never reaches 32; stored 2 gives 4
// and stored 33 gives 2.
uint32_t CategoryBit(uint32_t stored) { return 1u << (stored & 31); }

}  // namespace

// Gravity of 20 with a step of about 1/30 is what the expected numbers assume: 0.02 is below one
// step, so nothing moves; 0.04 runs one step and leaves 0.04 - 0.03333 = 0.00667 behind, which is
// alpha 0.2.
TEST(SharedPhyWorld, StepsOnlyPastTheFixedStepAndSmoothsByTheRest) {
    SharedPhyWorld w;
    PhyBody* b = FallingCircle(w, 0.0f, 10.0f);
    w.Step(0.02f);
    EXPECT_FLOAT_EQ(b->GetVelocity().y, 0.0f);  // no step yet
    EXPECT_FLOAT_EQ(w.GetTimeAccumulator(), 0.02f);
    w.Step(0.02f);
    EXPECT_NEAR(b->GetVelocity().y, -20.0f / 30.0f, 1e-5f);  // exactly one step
    EXPECT_NEAR(w.GetTimeAccumulator(), 0.0066667f, 1e-6f);
    const float alpha = w.GetTimeAccumulator() / SharedPhyWorld::kFixedStep;
    EXPECT_NEAR(alpha, 0.2f, 1e-4f);
    const float y = b->GetPosition().y;
    EXPECT_LT(y, 10.0f);
    // The smoothed y lies 20% of the way from the pre-step 10 toward the stepped y.
    EXPECT_FLOAT_EQ(b->GetSmoothedPosition().y, 10.0f + (y - 10.0f) * alpha);
}

// A step runs only when the accumulator is strictly greater than one fixed step, so exactly
// kFixedStep is held over.
TEST(SharedPhyWorld, AnAccumulatorOfExactlyOneStepIsNotStepped) {
    SharedPhyWorld w;
    PhyBody* b = FallingCircle(w, 0.0f, 10.0f);
    w.Step(SharedPhyWorld::kFixedStep);
    EXPECT_FLOAT_EQ(b->GetVelocity().y, 0.0f);
    EXPECT_FLOAT_EQ(w.GetTimeAccumulator(), SharedPhyWorld::kFixedStep);
    // The held 1/30 plus 0.1 makes about 0.1333, and the expected velocity is four steps of
    // gravity, 20 × 4 / 30.
    w.Step(0.1f);  // several sub-steps interpolate from one snapshot
    EXPECT_NEAR(b->GetVelocity().y, -20.0f * 4 / 30.0f, 1e-4f);

    // Frame times that would stall the stepping for good are refused.
    ReportCapture reports;
    // NaN, infinity, a negative time and 1e30 each raise one report and leave the accumulator as
    // it was.
    const float before = w.GetTimeAccumulator();
    for (float dt : {NAN, INFINITY, -0.01f, 1e30f}) w.Step(dt);
    EXPECT_EQ(reports.texts.size(), 4u);
    EXPECT_FLOAT_EQ(w.GetTimeAccumulator(), before);
}

// Destroy only marks a body: the count stays 5 until the next Step removes all three marked bodies
// together.
TEST(SharedPhyWorld, MarkedBodiesGoInOneStepAndSurvivorsKeepTheirSmoothing) {
    SharedPhyWorld w;
    std::vector<PhyBody*> bodies;
    for (int i = 0; i < 5; ++i) bodies.push_back(FallingCircle(w, float(i) * 3.0f, 10.0f));
    PhyBody* holder = bodies[4];
    // The holder slot is registered on body 4, which is then destroyed, so the step must null it.
    bodies[4]->SetHolder(&holder);
    for (int i : {0, 1, 4}) bodies[i]->Destroy();
    EXPECT_EQ(w.GetBodyCount(), 5u);
    // 0.04 runs one step, so survivors fall below 10 in y while x is untouched and the smoothed x
    // equals the real x.
    w.Step(0.04f);
    ASSERT_EQ(w.GetBodyCount(), 2u);
    EXPECT_EQ(holder, nullptr);  // the slot naming a freed body is cleared
    for (uint32_t i = 0; i < 2; ++i) {
        PhyBody* s = w.GetBodyAt(i);
        // Survivor order is not checked, only that both kept bodies are present.
        EXPECT_TRUE(s == bodies[2] || s == bodies[3]);
        EXPECT_FLOAT_EQ(s->GetSmoothedPosition().x, s->GetPosition().x);
        EXPECT_LT(s->GetSmoothedPosition().y, 10.0f);
    }
}

// The capacity starts at 64 and is 128 from the 65th body on; the bodies keep their creation order
// across the growth.
TEST(SharedPhyWorld, TheBodyArrayDoublesAndTheDestructorClearsHolders) {
    std::vector<PhyBody*> holders(65);
    {
        SharedPhyWorld w;
        for (int i = 0; i < 65; ++i) {
            holders[i] = w.CreateBody(false, nullptr);
            holders[i]->SetHolder(&holders[i]);
            EXPECT_EQ(w.GetBodyCapacity(), i < 64 ? 64u : 128u);
        }
        for (int i = 0; i < 65; ++i) EXPECT_EQ(w.GetBodyAt(uint32_t(i)), holders[i]);
        uint32_t category = 6;
        EXPECT_EQ(w.CreateBody(true, &category)->GetFilterCategory(), 0u);  // no fixture yet
    }
    // Leaving the block destroys the world, which must null every one of the 65 registered holder
    // slots.
    for (PhyBody* h : holders) EXPECT_EQ(h, nullptr);
}

// A mask takes the smallest of 1 and the scales of its set bits: 0x9 sets bits 0 and 3, giving
// min(1, 0.5, 0.25) = 0.25; bit 5 holds 2.0 but the result is capped at 1.
TEST(SharedPhyWorld, FrictionScaleIsTheSmallestOfOneAndTheSetBits) {
    SharedPhyWorld w;
    float scales[16];
    for (float& s : scales) s = 1.0f;
    scales[0] = 0.5f;
    scales[3] = 0.25f;
    scales[5] = 2.0f;
    ASSERT_TRUE(w.SetFrictionScales(scales));
    EXPECT_FLOAT_EQ(w.FrictionScaleFor(0x9), 0.25f);
    EXPECT_FLOAT_EQ(w.FrictionScaleFor(1u << 5), 1.0f);
    EXPECT_FLOAT_EQ(w.FrictionScaleFor(0), 1.0f);
    EXPECT_FLOAT_EQ(w.FrictionScaleFor(1u << 20), 1.0f);  // entries 16..31 untouched

    // Entry 7 set to NaN, -1 or infinity makes the whole array refused with one report each, and
    // the earlier scale 0.5 stays in place.
    ReportCapture reports;
    float bad[16] = {};
    for (float v : {NAN, -1.0f, INFINITY}) {
        bad[7] = v;
        EXPECT_FALSE(w.SetFrictionScales(bad));
    }
    EXPECT_EQ(reports.texts.size(), 3u);
    EXPECT_FLOAT_EQ(w.GetFrictionScale(0), 0.5f);  // unchanged
}

// Outline points run 0..65535 across the bounds, so (0, 65535) maps to x -10 and y 15, the corner
// an edge must start from.
TEST(SharedPhyWorld, OutlinesBecomeTwoSidedEdgesOfTheLevel) {
    ArenaHeap arena;
    SharedPhyWorld w;
    float scales[16];
    for (float& s : scales) s = 1.0f;
    scales[2] = 0.5f;
    w.SetFrictionScales(scales);
    // A triangle with a repeated point (a zero-length segment is skipped).
    Hitcheck2DBlock first = BuildHitcheck2D(-10, -5, 30, 15, {{{{0, 65535}, {65535, 0}, {65535, 0}, {65535, 65535}}, 2}});
    ASSERT_TRUE(first.Record()->Validate(first.block, first.size));
    // Four points with one repeat are expected to give three two-sided edges; each carries the
    // surface bit 1 << 2 with the level category, and friction 0.2 scaled by entry 2's 0.5.
    ASSERT_TRUE(w.CreateObject(first.Record(), CategoryBit));
    std::vector<b2Fixture*> fixtures = GroundFixtures(w);
    ASSERT_EQ(fixtures.size(), 3u);
    bool sawCorner = false;
    for (b2Fixture* f : fixtures) {
        const auto* edge = static_cast<const b2EdgeShape*>(f->GetShape());
        EXPECT_EQ(f->GetShape()->GetType(), b2Shape::e_edge);
        EXPECT_FALSE(edge->m_oneSided);
        EXPECT_EQ(PhyFilterOf(f).categoryBits, (1u << 2) | kPhyLevelCategory);
        EXPECT_FLOAT_EQ(f->GetFriction(), 0.2f * 0.5f);
        if (edge->m_vertex1.x == -10.0f && edge->m_vertex1.y == 15.0f) sawCorner = true;
    }
    EXPECT_TRUE(sawCorner);
    // Index 3 of the level bounds holds 15, the upper y passed to the builder.
    EXPECT_FLOAT_EQ(w.GetLevelBounds()[3], 15.0f);

    // A second object replaces the first outlines: only its one edge remains, from x 0 to x 10.
    Hitcheck2DBlock second = BuildHitcheck2D(0, 0, 10, 10, {{{{0, 0}, {65535, 0}}, 0}});
    ASSERT_TRUE(w.CreateObject(second.Record(), CategoryBit));
    fixtures = GroundFixtures(w);
    ASSERT_EQ(fixtures.size(), 1u);
    const auto* edge = static_cast<const b2EdgeShape*>(fixtures[0]->GetShape());
    EXPECT_FLOAT_EQ(edge->m_vertex2.x, 10.0f);

    // A ball dropped on the segment rests on it; from below it is stopped too.
    PhyBody* above = FallingCircle(w, 5.0f, 2.0f);
    // Each call is 1% over one step, so each runs exactly one step; over 60 calls the leftover
    // reaches only 0.6 of a step.
    for (int i = 0; i < 60; ++i) w.Step(SharedPhyWorld::kFixedStep * 1.01f);
    // A circle of radius 0.5 resting on the edge at y 0 keeps its centre near 0.5.
    EXPECT_NEAR(above->GetPosition().y, 0.5f, 0.05f);
    PhyBody* below = FallingCircle(w, 5.0f, -0.7f);
    // Starting 0.7 below the edge and moving up at 30, the circle must stay under y 0 because the
    // edge is two-sided.
    below->SetVelocity(0.0f, 30.0f);
    for (int i = 0; i < 5; ++i) w.Step(SharedPhyWorld::kFixedStep * 1.01f);
    EXPECT_LT(below->GetPosition().y, 0.0f);
    MemFree(first.block);
    MemFree(second.block);
}

TEST(SharedPhyWorld, BadRecordsAreRefusedAndTheGroundStays) {
    ArenaHeap arena;
    ReportCapture reports;
    SharedPhyWorld w;
    Hitcheck2DBlock good = BuildHitcheck2D(0, 0, 10, 10, {{{{0, 0}, {65535, 0}, {0, 65535}}, 0}});
    ASSERT_TRUE(good.Record()->Validate(good.block, good.size));
    ASSERT_TRUE(w.CreateObject(good.Record(), CategoryBit));

    // Each row pairs a label printed on failure with a function that corrupts one field of a
    // freshly built valid block.
    struct Row {
        const char* what;
        void (*damage)(Hitcheck2DBlock&);
    } rows[] = {
        {"index past the positions", [](Hitcheck2DBlock& b) { const_cast<int16_t*>(b.Record()->vertexIndices.Get())[1] = 3; }},
        {"negative index", [](Hitcheck2DBlock& b) { const_cast<int16_t*>(b.Record()->vertexIndices.Get())[0] = -1; }},
        {"counts past the block", [](Hitcheck2DBlock& b) { const_cast<uint32_t*>(b.Record()->vertexCounts.Get())[0] = 0x80000000u; }},
        {"outline count past the block", [](Hitcheck2DBlock& b) { b.Record()->outlineCount = 0xFFFFFFFFu; }},
        {"misaligned table", [](Hitcheck2DBlock& b) { b.Record()->surfaceValues.offset += 1; }},
        {"table outside the block", [](Hitcheck2DBlock& b) { b.Record()->vertexCounts.offset += 0x100000; }},
        {"null table", [](Hitcheck2DBlock& b) { b.Record()->positions.offset = 0; }},
        {"block too short", [](Hitcheck2DBlock& b) { b.size = 20; }},
        {"NaN bound", [](Hitcheck2DBlock& b) { b.Record()->maxX = NAN; }},
        {"huge bound", [](Hitcheck2DBlock& b) { b.Record()->minY = -1e30f; }},
    };
    // Every row builds its own block, so one damage never adds to another.
    for (const Row& row : rows) {
        Hitcheck2DBlock b = BuildHitcheck2D(0, 0, 10, 10, {{{{0, 0}, {65535, 0}, {0, 65535}}, 0}});
        row.damage(b);
        EXPECT_FALSE(b.Record()->Validate(b.block, b.size)) << row.what;
        MemFree(b.block);
    }
    // Each refused record raises exactly one report; the earlier valid record raised none.
    EXPECT_EQ(reports.texts.size(), std::size(rows));
    Hitcheck2DBlock nanBounds = BuildHitcheck2D(0, 0, INFINITY, 10, {});
    // An infinite max x and a null record are both refused, and the ground keeps the three edges
    // of the good record.
    EXPECT_FALSE(w.CreateObject(nanBounds.Record(), CategoryBit));
    EXPECT_FALSE(w.CreateObject(nullptr, CategoryBit));
    EXPECT_EQ(GroundFixtures(w).size(), 3u);
    MemFree(good.block);
    MemFree(nanBounds.block);
}

// A body is frozen once a shape's box no longer overlaps the world box
// (-200 to 200): partly across an edge it steps on; touching an edge from
// outside counts as outside.
TEST(SharedPhyWorld, ABodyIsFrozenOnlyWhenItsBoxLeavesTheWorldBox) {
    // The circle's box spans its centre ±0.5: at x 200.4 it reaches 199.9..200.9 and overlaps, at
    // 200.5 it spans 200..201 and only touches the edge, so it is frozen; at y 200.75 it starts at
    // 200.25.
    struct Row {
        float x, y;  // centre of a circle of radius 0.5
        bool frozen;
    };
    const Row rows[] = {
        {0.0f, 0.0f, false},       {200.0f, 0.0f, false},   {200.4f, 0.0f, false},
        {-199.8f, 199.9f, false},  {0.0f, -200.45f, false}, {200.5f, 0.0f, true},
        {201.0f, 0.0f, true},      {-200.6f, 0.0f, true},   {0.0f, 200.75f, true},
        {0.0f, -300.0f, true},
    };
    SharedPhyWorld w;
    // Gravity is off so only the starting places decide who is frozen.
    w.GetWorld()->SetGravity(b2Vec2(0.0f, 0.0f));
    std::vector<PhyBody*> bodies;
    for (const Row& r : rows) bodies.push_back(FallingCircle(w, r.x, r.y));
    w.Step(0.04f);
    for (size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(bodies[i]->GetBody()->IsEnabled(), !rows[i].frozen) << rows[i].x << ", " << rows[i].y;
}

TEST(SharedPhyWorld, ABodyLeavingTheWorldBoxIsFrozenAndTheRestStepsOn) {
    SharedPhyWorld w;
    w.GetWorld()->SetGravity(b2Vec2(0.0f, 0.0f));
    PhyBody* leaving = FallingCircle(w, 199.0f, 0.0f);
    PhyBody* staying = FallingCircle(w, 0.0f, 0.0f);
    // At 30 units a second a step of 1/30 moves the body one unit.
    leaving->SetVelocity(30.0f, 0.0f);  // one unit a step
    staying->SetVelocity(30.0f, 0.0f);
    w.Step(0.04f);
    // At 200 the circle is half across the edge: it steps on.
    EXPECT_TRUE(leaving->GetBody()->IsEnabled());
    EXPECT_NEAR(leaving->GetPosition().x, 200.0f, 1e-3f);
    // The 0.00667 left from 0.04 plus 1/30 exceeds one step, so exactly one more step runs and
    // moves it to 201, where its box 200.5..201.5 lies outside.
    w.Step(1.0f / 30.0f);
    // At 201 it lies wholly outside: it is out of the simulation.
    EXPECT_FALSE(leaving->GetBody()->IsEnabled());
    const float frozenAt = leaving->GetPosition().x;
    EXPECT_NEAR(frozenAt, 201.0f, 1e-3f);
    const float stayingAt = staying->GetPosition().x;
    // Three calls of 0.04 plus the leftover run three steps: the staying body moves 3 units while
    // the frozen one keeps its x.
    for (int i = 0; i < 3; ++i) w.Step(0.04f);
    EXPECT_FLOAT_EQ(leaving->GetPosition().x, frozenAt);
    EXPECT_TRUE(staying->GetBody()->IsEnabled());
    EXPECT_NEAR(staying->GetPosition().x, stayingAt + 3.0f, 1e-3f);
}

#if defined(B2_USER_SETTINGS)
// Box2D built from its sources carries the program's motion limits: a body
// moves up to 200 units and turns up to 250 radians a second; faster ones
// are slowed to those rates.
TEST(SharedPhyWorld, BodiesMoveUpTo200UnitsAndTurnUpTo250RadiansASecond) {
    // Speeds are capped along their direction: (300, 400) has length 500 and is scaled to 200, so
    // one step moves 200/30 along the same angle; a turn rate of 400 becomes 250.
    struct Row {
        float vx, vy, w;               // set before one fixed step
        float speed, turnRate;         // after it
    };
    const Row rows[] = {
        {150.0f, 0.0f, 0.0f, 150.0f, 0.0f},      // 5 units a step
        {0.0f, -199.0f, 0.0f, 199.0f, 0.0f},
        {300.0f, 400.0f, 0.0f, 200.0f, 0.0f},    // slowed along its direction
        {0.0f, 0.0f, 200.0f, 0.0f, 200.0f},
        {0.0f, 0.0f, -249.0f, 0.0f, -249.0f},
        {0.0f, 0.0f, 400.0f, 0.0f, 250.0f},
    };
    for (const Row& r : rows) {
        // A fresh world for each row keeps one row's body from affecting the next.
        SharedPhyWorld w;
        w.GetWorld()->SetGravity(b2Vec2(0.0f, 0.0f));
        PhyBody* b = FallingCircle(w, 0.0f, 0.0f);
        b->SetVelocity(r.vx, r.vy);
        b->SetAngVelocity(r.w);
        w.Step(0.04f);
        const Vector4 v = b->GetVelocity(), p = b->GetPosition();
        const float speed = std::sqrt(v.x * v.x + v.y * v.y);
        EXPECT_NEAR(speed, r.speed, 1e-3f) << r.vx << ", " << r.vy << ", " << r.w;
        // Distance from the origin after one step must equal the capped speed times 1/30, showing
        // the capped speed is what moved the body.
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y), r.speed / 30.0f, 1e-4f) << r.vx << ", " << r.vy;
        if (r.speed > 0.0f) {
            EXPECT_NEAR(std::atan2(p.y, p.x), std::atan2(r.vy, r.vx), 1e-4f);
        }
        EXPECT_NEAR(b->GetAngVelocity(), r.turnRate, 1e-3f) << r.w;
        EXPECT_NEAR(b->GetOrientation(), r.turnRate / 30.0f, 1e-4f) << r.w;
    }
}
#endif

#if defined(B2_USER_SETTINGS)
// Box2D built with the program's settings allocates through the kit.
TEST(SharedPhyWorld, BodiesAllocateThroughTheKitAndGiveEverythingBack) {
    // MemTrackEnd(start) gives what is still held from the kit since this mark; one 64-byte block
    // pulls a chunk of at least 16 KiB.
    const uint32_t start = MemTrackBegin();
    {
        // The library's own allocator takes its chunks from the kit.
        b2BlockAllocator blocks;
        void* p = blocks.Allocate(64);
        EXPECT_GE(MemTrackEnd(start), 16u * 1024u);
        blocks.Free(p, 64);
    }
    EXPECT_EQ(MemTrackEnd(start), 0u);
    {
        SharedPhyWorld w;
        const uint32_t made = MemTrackEnd(start);
        EXPECT_GT(made, 0u);  // the world's own blocks
        uint32_t peak = 0;
        // 10000 create-and-remove cycles must not push the held amount past its peak, so removed
        // bodies hand their memory back instead of piling up.
        for (int i = 0; i < 10000; ++i) {
            PhyBody* b = FallingCircle(w, float(i % 100), 10.0f);
            peak = std::max(peak, MemTrackEnd(start));
            w.RemoveBody(b);
        }
        EXPECT_GT(peak, made);  // the body, its fixture and shape came from the kit
        // Only the block allocator's pooled chunks stay with the world.
        EXPECT_LE(MemTrackEnd(start), peak);
    }
    // Destroying the world returns everything, pooled chunks included.
    EXPECT_EQ(MemTrackEnd(start), 0u);
}
#endif
