// The snowfield: region sets with their slot tables and ids, the cull pass
// over fixed test effects, the region look-ups and the script class.
#include <gtest/gtest.h>

#include <string>

#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "luabind/LuaOrientation.h"
#include "lualib/support/SubgameScript.h"
#include "objects/helpers/LuaSnowfield.h"
#include "objects/helpers/LuaSnowfieldClass.h"
#include "support/PhysicsFixture.h"
#include "support/TestParticleEffects.h"

using objects_test::FixedEffectRegistry;
using objects_test::FixedParticleEffect;

namespace {

// SetUp must succeed before any helper runs; the helpers add a region to a set, place it and set
// its mask through the field, returning its id.
class Snowfield : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(s.Init()); }

    uint32_t Box(float x0, float y0, float x1, float y1, uint32_t mask = 1) {
        const uint32_t id = s.boxes.Add();
        s.ModifyBox(id, Vector4(x0, y0, 0, 0), Vector4(x1, y1, 0, 0));
        s.SetCullFlags(s.boxes, id, mask);
        return id;
    }
    uint32_t Circle(float x, float y, float r, uint32_t mask = 1) {
        const uint32_t id = s.circles.Add();
        s.ModifyCircle(id, Vector4(x, y, 0, 0), r);
        s.SetCullFlags(s.circles, id, mask);
        return id;
    }
    // 0xDEAD marks a missed look-up, so a missing region is not taken for zero culled particles.
    uint32_t Culled(uint32_t id) {
        const SnowRegion* r = s.FindById(id);
        return r ? r->culledCount : 0xDEADu;
    }

    // Declared before s, so s is destroyed first and the registry it reads outlives it.
    FixedEffectRegistry effects;
    LuaSnowfield s;
};

// A region mask of 0 and a mask of 2 share no bit with the effect's mask 1, so neither culls the
// particle.
TEST_F(Snowfield, MasksMustShareABit) {
    FixedParticleEffect* e = effects.Make(7);
    e->Add(0.5f, 0.5f);
    const uint32_t off = Box(0, 0, 1, 1, 0);
    const uint32_t other = Box(0, 0, 1, 1, 2);
    s.AddParticleEffect(7, 1);
    s.Advance();
    EXPECT_EQ(Culled(off), 0u);
    EXPECT_EQ(Culled(other), 0u);
    EXPECT_EQ(e->CulledCount(), 0u);
    // An effect registered with mask 0 is never culled.
    FixedParticleEffect* f = effects.Make(8);
    f->Add(0.5f, 0.5f);
    s.AddParticleEffect(8, 0);
    // With every bit set the box now culls effect 7, yet effect 8, registered with mask 0, stays
    // unculled.
    s.SetCullFlags(s.boxes, off, 0xFFFFFFFFu);
    s.Advance();
    EXPECT_EQ(f->CulledCount(), 0u);
    EXPECT_EQ(e->CulledCount(), 1u);
}

TEST_F(Snowfield, ParticleRadiiWidenRegionsUnlessIgnored) {
    FixedParticleEffect* e = effects.Make(1);
    e->Add(1.2f, 0.5f, 0.3f);   // reaches into the box only by its radius
    e->Add(0.0f, 5.25f, 0.3f);  // reaches into the circle only by its radius
    const uint32_t box = Box(0, 0, 1, 1);
    const uint32_t circle = Circle(0, 4, 1);
    s.AddParticleEffect(1, 1);
    s.FindById(box)->ignoreParticleRadii = true;
    s.FindById(circle)->ignoreParticleRadii = true;
    s.Advance();
    EXPECT_EQ(Culled(box), 0u);
    EXPECT_EQ(Culled(circle), 0u);
    s.FindById(box)->ignoreParticleRadii = false;
    s.FindById(circle)->ignoreParticleRadii = false;
    s.Advance();
    EXPECT_EQ(Culled(box), 1u);
    EXPECT_EQ(Culled(circle), 1u);
}

// The regions lie far from the sphere at (10, 10) with radius 1, so their particles are skipped
// even though one sits in the box.
TEST_F(Snowfield, ARegionOutsideTheEffectsSphereTestsNoneOfItsParticles) {
    // The effect says its particles lie within 1 of (10, 10); a particle it
    // reports inside the box anyway is not tested against it.
    FixedParticleEffect* e = effects.Make(1, 10.0f, 10.0f, 1.0f);
    e->Add(0.5f, 0.5f);
    e->Add(4.5f, 0.0f);
    const uint32_t box = Box(0, 0, 1, 1);
    const uint32_t circle = Circle(4, 0, 1);
    s.AddParticleEffect(1, 1);
    s.Advance();
    EXPECT_EQ(Culled(box), 0u);
    EXPECT_EQ(Culled(circle), 0u);
    // A sphere that reaches them.
    e->centre = Vector4(2.0f, 0.0f, 0.0f, 0.0f);
    e->radius = 3.0f;
    s.Advance();
    EXPECT_EQ(Culled(box), 1u);
    EXPECT_EQ(Culled(circle), 1u);
}

// The particle lies in all three regions; box1, added first among the boxes, culls and flags it,
// so box2, the circle and the second effect entry pass it over.
TEST_F(Snowfield, AParticleIsCulledOnceByTheFirstBoxAndSkippedUntilRespawned) {
    FixedParticleEffect* e = effects.Make(1);
    e->Add(0.5f, 0.5f);
    const uint32_t circle = Circle(0.5f, 0.5f, 2);
    const uint32_t box1 = Box(0, 0, 1, 1);
    const uint32_t box2 = Box(-1, -1, 2, 2);
    s.AddParticleEffect(1, 1);
    s.AddParticleEffect(1, 1);  // twice: the second entry finds it flagged
    s.Advance();
    EXPECT_EQ(Culled(box1), 1u);
    EXPECT_EQ(Culled(box2), 0u);
    EXPECT_EQ(s.circles.Lookup(circle)->culledCount, 0u);
    // The effect was filled twice in the pass, once per entry.
    EXPECT_EQ(e->fills, 2u);
    s.Advance();
    // Still flagged, the particle is skipped and box1's count drops back to 0.
    EXPECT_EQ(Culled(box1), 0u);
    e->culled[0] = 0;  // respawned
    s.Advance();
    EXPECT_EQ(Culled(box1), 1u);
}

// Positions are stored from index 1: twenty culled particles need indices 1..20, more than the 16
// entries, so the array grows by 8 to 24; particle 19 at x 0.19 lands at index 20.
TEST_F(Snowfield, CulledPositionsStartAtOneAndGrowByEight) {
    FixedParticleEffect* e = effects.Make(1);
    for (int i = 0; i < 20; ++i) e->Add(0.01f * (float)i, 0.5f);
    const uint32_t box = Box(0, 0, 1, 1);
    s.AddParticleEffect(1, 1);
    const SnowRegion* r = s.FindById(box);
    ASSERT_EQ(r->culledPositions.Count(), 16u);
    s.Advance();
    EXPECT_EQ(r->culledCount, 20u);
    EXPECT_EQ(r->culledPositions.Count(), 24u);
    EXPECT_EQ(r->culledPositions[1].x, 0.0f);
    EXPECT_FLOAT_EQ(r->culledPositions[20].x, 0.19f);
    EXPECT_EQ(r->culledPositions[1].y, 0.5f);
}

// Box i gets i + 1 particles, so each box's count and first position tell whether its record
// survived the doubling from 16 to 32 slots.
TEST_F(Snowfield, ASeventeenthRegionDoublesTheTableAndKeepsEveryId) {
    FixedParticleEffect* e = effects.Make(1);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 16; ++i) {
        ids.push_back(Box((float)(10 * i), 0, (float)(10 * i + 1), 1));
        for (int k = 0; k <= i; ++k) e->Add((float)(10 * i) + 0.5f, 0.5f);
    }
    s.AddParticleEffect(1, 1);
    s.Advance();
    ASSERT_EQ(s.boxes.SlotTableSize(), 16u);
    ids.push_back(Box(500, 0, 501, 1));
    EXPECT_EQ(s.boxes.SlotTableSize(), 32u);
    EXPECT_EQ(s.boxes.RecordCount(), 32u);
    for (uint32_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const SnowRegion* r = s.boxes.Lookup(ids[i]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, ids[i]);
        EXPECT_EQ(r->culledCount, i + 1);
        EXPECT_EQ(r->culledPositions[1].x, (float)(10 * i) + 0.5f);
    }
    // The id expected for the seventeenth region is 32 × 16 + 1 = 513.
    EXPECT_EQ(ids[16], 32u * 16u + 1u);  // size x generation + the first free slot
    EXPECT_EQ(s.boxes.Lookup(ids[16])->centre.x, 500.5f);
}

// Removing b moves c, the last record, into index 1 and marks index 2 spare, and the slot table
// now points c's id at index 1.
TEST_F(Snowfield, RemovingTheMiddleRegionMovesTheLastIntoItsRecord) {
    const uint32_t a = Box(0, 0, 1, 1);
    const uint32_t b = Box(2, 0, 3, 1);
    const uint32_t c = Box(4, 0, 5, 1);
    s.boxes.Remove(b);
    EXPECT_EQ(s.boxes.Count(), 2u);
    EXPECT_EQ(s.boxes.Record(1).id, c);
    EXPECT_EQ(s.boxes.Record(2).id, SnowRegion::kSpareId);
    EXPECT_EQ(s.boxes.Lookup(c), &s.boxes.Record(1));
    EXPECT_EQ(s.boxes.Lookup(c)->centre.x, 4.5f);
    EXPECT_EQ(s.boxes.Lookup(a), &s.boxes.Record(0));
    EXPECT_EQ(s.FindById(b), nullptr);
}

// old and fresh share the low four bits, so they hold the same slot of the 16-slot table.
TEST_F(Snowfield, AReusedSlotAnswersTheOldIdOnlyThroughTheTable) {
    FixedParticleEffect* e = effects.Make(1);
    e->Add(10.5f, 0.5f);
    const uint32_t old = Box(0, 0, 1, 1);
    s.boxes.Remove(old);
    const uint32_t fresh = Box(10, 0, 11, 1, 0);
    ASSERT_NE(old, fresh);
    ASSERT_EQ(old & 15u, fresh & 15u);
    // Through the slot table the old id names the new region ...
    s.SetCullFlags(s.boxes, old, 1);
    EXPECT_EQ(s.FindById(fresh)->cullMask, 1u);
    s.ModifyBox(old, Vector4(10, 0, 0, 0), Vector4(12, 1, 0, 0));
    EXPECT_EQ(s.FindById(fresh)->halfExtents.x, 1.0f);
    // ... but the id-comparing look-ups do not find it.
    EXPECT_EQ(s.FindById(old), nullptr);
    s.AddParticleEffect(1, 1);
    s.Advance();
    EXPECT_EQ(Culled(fresh), 1u);
    // Removal by the old id takes out the fresh region too, leaving none.
    s.boxes.Remove(old);
    EXPECT_EQ(s.boxes.Count(), 0u);
}

TEST_F(Snowfield, AFreeSlotsIdChangesNothing) {
    const uint32_t a = Box(0, 0, 1, 1, 3);
    s.boxes.Remove(a);
    const uint32_t b = Box(0, 0, 1, 1, 3);
    // Keeps b's upper bits but picks the next slot index, a slot not in use, so every call below
    // must change nothing.
    const uint32_t freeId = (b & ~15u) | ((b + 1) & 15u);
    s.SetCullFlags(s.boxes, freeId, 9);
    s.ModifyBox(freeId, Vector4(5, 5, 0, 0), Vector4(6, 6, 0, 0));
    // The circle set is empty, so ModifyCircle and Remove with id 3 must leave it as it is.
    s.ModifyCircle(3, Vector4(5, 5, 0, 0), 2.0f);
    s.boxes.Remove(freeId);
    s.circles.Remove(3);
    EXPECT_EQ(s.boxes.Count(), 1u);
    EXPECT_EQ(s.circles.Count(), 0u);
    EXPECT_EQ(s.FindById(b)->cullMask, 3u);
    EXPECT_EQ(s.FindById(b)->centre.x, 0.5f);
    // The spare records are untouched too.
    for (uint32_t i = 0; i < s.boxes.RecordCount(); ++i) EXPECT_NE(s.boxes.Record(i).cullMask, 9u);
}

// Boxes are searched before circles: (0.5, 0.5) lies in both and the box wins; margin 0.25 grows
// the box to 1.25, and (2.5, 0) is 2.5 from the circle's centre, within radius 2 plus margin 0.5.
TEST_F(Snowfield, FindRegionApproxTestsBoxesFirst) {
    const uint32_t circle = Circle(0, 0, 2);
    const uint32_t box = Box(0, 0, 1, 1);
    EXPECT_EQ(s.FindRegionApprox(0.5f, 0.5f, 0.0f)->id, box);
    EXPECT_EQ(s.FindRegionApprox(-1.0f, 0.0f, 0.0f)->id, circle);
    EXPECT_EQ(s.FindRegionApprox(1.2f, 1.2f, 0.25f)->id, box);  // the margin grows the box
    EXPECT_EQ(s.FindRegionApprox(2.5f, -0.5f, 0.0f), nullptr);
    EXPECT_EQ(s.FindRegionApprox(2.5f, 0.0f, 0.5f)->id, circle);
    s.SetCullFlags(s.boxes, box, 0);  // masks play no part
    EXPECT_EQ(s.FindRegionApprox(0.5f, 0.5f, 0.0f)->id, box);
}

// An unknown id registers nothing; a dropped effect leaves its entry, which is looked up again
// each pass and skipped while missing.
TEST_F(Snowfield, EffectsAreLookedUpInEveryPass) {
    // An id nobody knows registers nothing.
    s.AddParticleEffect(99, 1);
    EXPECT_EQ(s.effectCount, 0u);
    FixedParticleEffect* e = effects.Make(1);
    e->Add(0.5f, 0.5f);
    const uint32_t box = Box(0, 0, 1, 1);
    s.AddParticleEffect(1, 1);
    // The script deletes the effect: the entry stays and is passed over.
    effects.Drop(1);
    s.Advance();
    EXPECT_EQ(s.effectCount, 1u);
    EXPECT_EQ(Culled(box), 0u);
    // A new effect under the same id is culled again.
    effects.Make(1)->Add(0.5f, 0.5f);
    s.Advance();
    EXPECT_EQ(Culled(box), 1u);
    s.RemoveParticleEffect(1);
    EXPECT_EQ(s.effectCount, 0u);
    EXPECT_EQ(s.effects[0].effectId, SnowfieldEffectEntry::kFree);
}

// Seventeen entries grow the array from 16 to 24; removing id 3 moves the last entry, id 16 with
// mask 17, into its place, and an unknown id changes nothing.
TEST_F(Snowfield, EffectEntriesGrowByEightAndRemoveBySwapping) {
    for (uint32_t i = 0; i < 17; ++i) effects.Make(i);
    for (uint32_t i = 0; i < 17; ++i) s.AddParticleEffect(i, i + 1);
    EXPECT_EQ(s.effectCount, 17u);
    EXPECT_EQ(s.effects.Count(), 24u);
    s.RemoveParticleEffect(3);
    EXPECT_EQ(s.effectCount, 16u);
    EXPECT_EQ(s.effects[3].effectId, 16u);
    EXPECT_EQ(s.effects[3].cullMask, 17u);
    s.RemoveParticleEffect(1234);
    EXPECT_EQ(s.effectCount, 16u);
}

// Allocation counts of a heap of the test's own, pushed as the current heap.
uint32_t Allocations(fLockedHeap& heap) { return heap.GetAllocCount() + heap.GetPoolAllocCount(); }

// The arena is declared first so its heap outlives the field and the effects.
TEST(SnowfieldPass, AllocatesNothingOnceGrown) {
    objects_test::ArenaHeap arena;  // outlives everything below
    FixedEffectRegistry effects;
    LuaSnowfield* s = LuaSnowfield::Create();
    ASSERT_NE(s, nullptr);
    const uint32_t box = s->boxes.Add(), circle = s->circles.Add();
    s->ModifyBox(box, Vector4(0, 0, 0, 0), Vector4(1, 1, 0, 0));
    s->ModifyCircle(circle, Vector4(0, 0, 0, 0), 0.5f);
    s->SetCullFlags(s->boxes, box, 1);
    s->SetCullFlags(s->circles, circle, 1);
    // refill calls Make again for each id before a pass, giving 100 particles an effect inside the
    // box from 0 to 1; the second pass culls all 400 again.
    auto refill = [&] {
        for (uint32_t id = 0; id < 4; ++id) {
            FixedParticleEffect* e = effects.Make(id);
            for (int i = 0; i < 100; ++i) e->Add(0.01f * (float)i, 0.5f * (float)(id % 2));
        }
    };
    refill();
    for (uint32_t id = 0; id < 4; ++id) s->AddParticleEffect(id, 1);
    uint32_t before = Allocations(arena.heap);
    s->Advance();  // grows the query and the culled-position arrays
    // Only the first pass may allocate; once the arrays have grown, the same work allocates
    // nothing.
    EXPECT_GT(Allocations(arena.heap), before);
    refill();
    before = Allocations(arena.heap);
    s->Advance();
    EXPECT_EQ(Allocations(arena.heap), before);
    EXPECT_EQ(s->FindById(box)->culledCount, 400u);
    LuaSnowfield::Destroy(s);
}

// A new field has 16 slots, 16 records and 16 effect entries, all free; Destroy accepts null.
TEST(SnowfieldCreate, CreateAndDestroy) {
    LuaSnowfield* s = LuaSnowfield::Create();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->boxes.SlotTableSize(), 16u);
    EXPECT_EQ(s->circles.RecordCount(), 16u);
    EXPECT_EQ(s->effects.Count(), 16u);
    EXPECT_EQ(s->effects[15].effectId, SnowfieldEffectEntry::kFree);
    EXPECT_EQ(s->effectCount, 0u);
    LuaSnowfield::Destroy(s);
    LuaSnowfield::Destroy(nullptr);
}

class SnowfieldScript : public ::testing::Test {
protected:
    // Registers the class, creates a field and pushes it as the global sf; TearDown destroys it,
    // with a null field when a test has already done so.
    void SetUp() override {
        s.Require("LuaSnowfield", &LuaSnowfieldClass::luaopen);
        field = LuaSnowfieldClass::Create();
        ASSERT_NE(field, nullptr);
        LuaClass<LuaSnowfield>::PushObject(s.L(), field);
        lua_setglobal(s.L(), "sf");
    }
    void TearDown() override { LuaSnowfieldClass::Destroy(s.L(), field); }

    FixedEffectRegistry effects;
    subgametest::ScriptSubgame s;
    LuaSnowfield* field = nullptr;
};

TEST_F(SnowfieldScript, MethodsReadTheirArguments) {
    FixedParticleEffect* e = effects.Make(4);
    e->Add(1.5f, 1.5f, 0.25f);
    e->Add(5.0f, 0.0f, 0.25f);
    // Boxes and circles number their ids apart, so each first region is 0; the second box gets 17.
    EXPECT_EQ(s.Eval("sf:AddRegion_AABB(), sf:AddRegion_Circle(), sf:AddRegion_AABB()"), "0 0 17");
    EXPECT_EQ(s.Eval("sf:SetCullFlags_AABB(0, 5)"), "5");
    EXPECT_EQ(s.Eval("sf:SetCullFlags_Circle(0, 1.9, 8)"), "8");
    // Missing arguments return nil; the circle mask 1.9 is truncated to 1 and the effect id 4.7 to
    // 4.
    EXPECT_EQ(s.Eval("sf:SetCullFlags_AABB()"), "nil");
    EXPECT_EQ(s.Run("sf:SetCullFlags_AABB(0, 5) sf:SetCullFlags_Circle(0, 1.9) "
                    "sf:ModifyRegion_AABB(0, fv2(1, 1), fv2(2, 2)) sf:ModifyRegion_Circle(0, fv2(5, 0), 0.5) "
                    "sf:AddParticleEffect(4.7, 3) sf:Advance(0.1)"),
              "");
    EXPECT_EQ(field->boxes.Lookup(0)->cullMask, 5u);
    EXPECT_EQ(field->circles.Lookup(0)->cullMask, 1u);  // truncated
    // The box moved to (1, 1)..(2, 2) culls the particle at (1.5, 1.5), stored at index 1.
    EXPECT_EQ(s.Eval("sf:GetNumCulledParticles(0), sf:GetCulledParticlePositions(0, 1)"), "1 1.5 1.5");
    // The circle shares id 0 with the first box, which is found first.
    EXPECT_EQ(s.Eval("sf:GetNumCulledParticles(17), sf:GetNumCulledParticles(77)"), "0 0");
    // Outside the stored positions (0, 0); inside but past the count, stale.
    EXPECT_EQ(s.Eval("sf:GetCulledParticlePositions(0, 16)"), "0 0");
    EXPECT_EQ(s.Eval("sf:GetCulledParticlePositions(0, -1)"), "0 0");
    EXPECT_EQ(s.Eval("sf:GetCulledParticlePositions(0, 15)"), "0 0");
    EXPECT_EQ(s.Eval("sf:GetCulledParticlePositions(77, 1)"), "0 0");
    EXPECT_EQ(s.Eval("sf:FindRegionApprox(fv2(1.5, 1.5), 0)"), "0");
    EXPECT_EQ(s.Eval("sf:FindRegionApprox(fv2(9, 9), 1)"), "");
    // The circle at (5, 0) with radius 0.5 plus margin 0.25 reaches 0.75, enough for y 0.7.
    EXPECT_EQ(s.Eval("sf:FindRegionApprox(fv2(5, 0.7), 0.25)"), "0");
    EXPECT_EQ(s.Run("sf:SetIgnoreParticleRadii(0, true) sf:RenderDebug(1, 2) sf:RemoveParticleEffect(4) "
                    "sf:RemoveRegion_AABB(17) sf:RemoveRegion_Circle(0)"),
              "");
    EXPECT_TRUE(field->boxes.Lookup(0)->ignoreParticleRadii);
    EXPECT_EQ(field->effectCount, 0u);
    EXPECT_EQ(field->boxes.Count(), 1u);
    EXPECT_EQ(field->circles.Count(), 0u);
    // Wrong types read as 0 and (0, 0).
    EXPECT_EQ(s.Run("sf:ModifyRegion_AABB('a', 1, {})"), "");
    EXPECT_EQ(field->boxes.Lookup(0)->centre.x, 0.0f);
}

// After Destroy, methods on sf return nothing and the global reads as null.
TEST_F(SnowfieldScript, DestroyEmptiesTheScriptsBox) {
    EXPECT_EQ(s.Eval("sf:AddRegion_AABB()"), "0");
    LuaSnowfieldClass::Destroy(s.L(), field);
    field = nullptr;
    EXPECT_EQ(s.Eval("sf:AddRegion_AABB()"), "");
    EXPECT_EQ(s.Eval("sf:Advance(1)"), "");
    EXPECT_EQ(s.Global<LuaSnowfield>("sf"), nullptr);
}

}  // namespace
