// The LuaLib scenery, water and volume functions over a world on the
// recording device: argument positions, conversions and fallbacks, and the
// results they hand back.
#include <gtest/gtest.h>

#include <string>

#include "core/res/fResRef.h"
#include "lualib/support/ScriptWorld.h"
#include "render/res/FragmentMaterial.h"

namespace {

using scenerytest::FakeLeaf;

// Fixture over worldtest::ScriptWorld whose accessors reach into the world's scenery, volume and
// water stores, so each test can drive LuaLib from Lua and then check the records those calls left
// behind.
class LuaLibScenery : public worldtest::ScriptWorld {
protected:
    SceneryInstances& Scenery() { return world->GetScenery(); }
    // Reads through the pointer GetSlot returns, so tests pass only handles they created earlier;
    // a destroyed slot is still readable, which is what lets the destroy check look at InUse.
    const SceneryInstance& Slot(uint32_t h) { return *Scenery().GetSlot(h); }
    VolumeBodies& Volumes() { return world->GetVolumeBodies(); }
    WaterBodies& Water() { return world->GetWaterBodies(); }
};

TEST_F(LuaLibScenery, InstancesAreMadeAndMoved) {
    // A model name with no resource gives the all-ones handle 4294967295 rather than an error.
    EXPECT_EQ(Eval("LuaLib.CreateSceneryInstance('missing') == 4294967295"), "true");
    // With single-precision numbers, 4294967295 and 4294967296 both round to 2^32, so this
    // comparison holds as well.
    EXPECT_EQ(Eval("LuaLib.CreateSceneryInstance('missing') == 4294967296"), "true");  // single precision
    // The first instance made gets handle 0, and with string animation names it gets a root
    // animation node.
    EXPECT_EQ(Eval("LuaLib.CreateSceneryInstance('tree', 'gustL', 'idle', 'gustR', 'breeze')"), "0");
    EXPECT_NE(Slot(0).root, nullptr);
    // A non-string animation name is none: the instance is not animated.
    EXPECT_EQ(Eval("LuaLib.CreateSceneryInstance('tree', 'gustL', 5, 'gustR', 'breeze')"), "1");
    EXPECT_EQ(Slot(1).root, nullptr);
    // The failed creations above took no slots, so only the two good instances are counted.
    EXPECT_EQ(Scenery().GetCount(), 2u);

    // 1.9 truncates to handle 1, so instance 1 moves to (7, 8, 9); a plain number where a vector
    // belongs leaves instance 0's x at 0.
    ASSERT_EQ(Run("LuaLib.SetSceneryInstancePos(1.9, fv3(7, 8, 9)) LuaLib.SetSceneryInstancePos(0, 5)\n"
                  "LuaLib.SetSceneryInstanceBreezeTarget(1, 0.5)"),
              "");
    EXPECT_EQ(Slot(1).position.y, 8.0f);
    EXPECT_EQ(Slot(0).position.x, 0.0f);
    // Handle 77 names no instance, and its breeze target reads as 0.
    EXPECT_EQ(Eval("LuaLib.GetSceneryInstanceBreezeTarget(1), LuaLib.GetSceneryInstanceBreezeTarget(77)"), "0.5 0");

    // The orientation's rows; any other value leaves the instance as it was.
    ASSERT_EQ(Run("o = orientation.new() o:rotateY(0.5) LuaLib.SetSceneryInstanceOr(1, o)"), "");
    // Reads the orientation userdata back from the Lua global "o" so its rows can be compared with
    // what the instance stored.
    const Matrix34* o = script->Global<Matrix34>("o");
    ASSERT_NE(o, nullptr);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(Slot(1).orientation[r].x, o->row[r].x) << r;
        EXPECT_EQ(Slot(1).orientation[r].z, o->row[r].z) << r;
    }
    // The rows are saved first so the next calls (a colour, a sound object, no argument at all)
    // can be shown to change nothing.
    Vector4 before[3];
    for (int r = 0; r < 3; ++r) before[r] = Slot(0).orientation[r];
    ASSERT_EQ(Run("LuaLib.SetSceneryInstanceOr(0, colour.new()) LuaLib.SetSceneryInstanceOr(0, Sound.NoPlay())\n"
                  "LuaLib.SetSceneryInstanceOr(0)"),
              "");
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(Slot(0).orientation[r].x, before[r].x) << r;
        EXPECT_EQ(Slot(0).orientation[r].y, before[r].y) << r;
    }

    // 0.7 truncates to handle 0; the count drops to 1, and the slot stays readable but is marked
    // unused.
    ASSERT_EQ(Run("LuaLib.DestroySceneryInstance(0.7)"), "");
    EXPECT_EQ(Scenery().GetCount(), 1u);
    EXPECT_FALSE(Slot(0).InUse());
}

// The rows run in order on instance 0 and their state carries over from one row to the next.
TEST_F(LuaLibScenery, GustDelaysAndRoundedHandles) {
    ASSERT_EQ(Run("LuaLib.CreateSceneryInstance('tree', 'gustL', 'idle', 'gustR', 'breeze')\n"
                  "LuaLib.CreateSceneryInstance('tree', 'gustL', 'idle', 'gustR', 'breeze')"),
              "");
    // Expected gustTarget, delayedGust and gustDelay after each call.
    struct Row {
        const char* call;
        float target, delayed, delay;
    } rows[] = {
        {"LuaLib.SetSceneryInstanceGustTarget(0, 0.5)", 0.5f, 0.0f, -1.0f},
        {"LuaLib.SetSceneryInstanceGustTarget(0, 0.25, 0)", 0.25f, 0.0f, -1.0f},
        {"LuaLib.SetSceneryInstanceGustTarget(0, -0.5, -1)", -0.5f, 0.0f, -1.0f},
        {"LuaLib.SetSceneryInstanceGustTarget(0, 0.75, 'soon')", 0.75f, 0.0f, -1.0f},
        {"LuaLib.SetSceneryInstanceGustTarget(0, 0.125, 0.5)", 0.75f, 0.125f, 0.5f},
    };
    // With a delay that is missing, 0, negative or not a number, the target is set at once and
    // gustDelay is -1. A positive delay such as 0.5 leaves the previous row's target (0.75) in
    // place and stores 0.125 as delayedGust.
    for (const Row& r : rows) {
        ASSERT_EQ(Run(r.call), "") << r.call;
        EXPECT_EQ(Slot(0).gustTarget, r.target) << r.call;
        EXPECT_EQ(Slot(0).delayedGust, r.delayed) << r.call;
        EXPECT_EQ(Slot(0).gustDelay, r.delay) << r.call;
    }

    // Material override and idle rate round the handle: 0.6 is handle 1.
    Scenery().Advance(0.0f);  // makes the model instances
    // 0.6 rounds to handle 1, so instance 1 gets the two 'a=b' and 'c=d' overrides and an idle
    // rate of 0.25. 0.4 rounds to 0, and the non-string 7 adds no override to instance 0.
    ASSERT_EQ(Run("LuaLib.SetSceneryInstanceMaterialOverride(0.6, 'a=b|c=d')\n"
                  "LuaLib.SetSceneryInstanceIdleAnimRate(0.6, 0.25)\n"
                  "LuaLib.SetSceneryInstanceMaterialOverride(0.4, 7)"),
              "");
    EXPECT_EQ(Slot(1).materialOverrides.Count(), 2u);
    EXPECT_EQ(Slot(0).materialOverrides.Count(), 0u);
    ASSERT_NE(Slot(1).Leaf(SceneryInstance::kIdle), nullptr);
    // The leaves are the test's FakeLeaf type, so the rate can be read directly; instance 0 keeps
    // the default rate of 1.
    EXPECT_EQ(reinterpret_cast<FakeLeaf*>(Slot(1).Leaf(SceneryInstance::kIdle))->rate, 0.25f);
    EXPECT_EQ(reinterpret_cast<FakeLeaf*>(Slot(0).Leaf(SceneryInstance::kIdle))->rate, 1.0f);
}

TEST_F(LuaLibScenery, WaterBodies) {
    // Bad arguments still create a body: the second call returns id 1 with zeroed vectors.
    EXPECT_EQ(Eval("LuaLib.AddWaterBody(fv3(0, 0, 0), fv3(8, 2, 8), true), LuaLib.AddWaterBody(4, 'x')"), "0 1");
    ASSERT_EQ(Water().GetCount(), 2u);
    const WaterBodyRecord& w = Water().GetRecord(0);
    // true for the third argument stores waves as 1.
    EXPECT_EQ(w.waves, 1);
    EXPECT_EQ(w.second.y, 2.0f);
    EXPECT_EQ(Water().GetRecord(1).second.x, 0.0f);

    // 0.9 truncates to body 0; false turns waves off, and the new second corner (6, 3, 8) replaces
    // the old one. The reference w still names body 0.
    ASSERT_EQ(Run("LuaLib.ModifyWaterBody(0.9, fv3(0, 0, 0), fv3(6, 3, 8), false)"), "");
    EXPECT_EQ(w.waves, 0);
    EXPECT_EQ(w.second.x, 6.0f);
    // With waves off, FrontWave gives the second corner's y, 3, whatever its two arguments are.
    EXPECT_EQ(w.FrontWave(1.0f, 0.3f), 3.0f);  // a flat front edge
    EXPECT_EQ(w.FrontWave(2.5f, 0.7f), 3.0f);

    ASSERT_EQ(Run("LuaLib.SetCursedWater(1)"), "");
    EXPECT_TRUE(Water().IsCursed());
    // A missing argument counts as false and clears the cursed flag.
    ASSERT_EQ(Run("LuaLib.SetCursedWater()"), "");
    EXPECT_FALSE(Water().IsCursed());
    // Removing id 0 a second time has no effect, so one body remains.
    ASSERT_EQ(Run("LuaLib.RemoveWaterBody(0) LuaLib.RemoveWaterBody(0)"), "");
    EXPECT_EQ(Water().GetCount(), 1u);
    // Ids are not reused after a removal: the next body gets 2, even though 0 is now free.
    EXPECT_EQ(Eval("LuaLib.AddWaterBody(fv3(0, 0, 0), fv3(1, 1, 1))"), "2");
}

TEST_F(LuaLibScenery, VolumeBodiesAndTheirMaterials) {
    // With the material kind registered the nodes carry the names.
    FragmentMaterial::RegisterType(nullptr);
    // Qualified names for the empty string and "rock" under the material type, to compare with
    // what the nodes report.
    const fString empty = fResQualifyName(fString(""), FragmentMaterial::GetResType());
    const fString rock = fResQualifyName(fString("rock"), FragmentMaterial::GetResType());
    // The fourth argument is not read here; the fifth names the top material, and when it is
    // missing or not a string the top gets the empty name.
    EXPECT_EQ(Eval("LuaLib.AddVolumeBody(fv3(0, 0, 0), fv3(8, 4, 10), 'rock', 'unused')"), "0");
    EXPECT_EQ(Eval("LuaLib.AddVolumeBody(fv3(0, 0, 0), fv3(8, 4, 10), 'rock', 'unused', 'rock')"), "1");
    EXPECT_EQ(Eval("LuaLib.AddVolumeBody(fv3(0, 0, 0), fv3(8, 4, 10), 'rock', 'unused', 12)"), "2");
    ASSERT_EQ(Volumes().GetCount(), 3u);
    EXPECT_EQ(Volumes().GetRecord(0).front->GetMaterial().GetName(), rock);
    EXPECT_EQ(Volumes().GetRecord(0).top->GetMaterial().GetName(), empty);
    EXPECT_EQ(Volumes().GetRecord(1).top->GetMaterial().GetName(), rock);
    EXPECT_EQ(Volumes().GetRecord(0).second.z, 10.0f);

    // Body 1 moves to (1, 1, 1)-(5, 5, 5). Id 9 names no body, so body 0 stays where it was. Body
    // 2 is removed, which leaves two.
    ASSERT_EQ(Run("LuaLib.ModifyVolumeBody(1, fv3(1, 1, 1), fv3(5, 5, 5)) LuaLib.ModifyVolumeBody(9, fv3(2, 2, 2))\n"
                  "LuaLib.RemoveVolumeBody(2)"),
              "");
    EXPECT_EQ(Volumes().Find(1).first.x, 1.0f);
    EXPECT_EQ(Volumes().Find(1).second.y, 5.0f);
    EXPECT_EQ(Volumes().Find(0).first.x, 0.0f);
    EXPECT_EQ(Volumes().GetCount(), 2u);

    // Tile size truncates the id, tiling style rounds the style.
    ASSERT_EQ(Run("LuaLib.SetTextureTileSize(0.6, 2) LuaLib.SetTilingStyle(1, 0.4)"), "");
    EXPECT_EQ(Volumes().Find(0).tileSize, 2.0f);
    EXPECT_EQ(Volumes().Find(1).tileSize, 4.0f);
    EXPECT_EQ(Volumes().Find(1).tilingStyle, 0);
    ASSERT_EQ(Run("LuaLib.SetTilingStyle(1, 0.6)"), "");
    EXPECT_EQ(Volumes().Find(1).tilingStyle, 1);

    // The remaining bodies are removed while the material type is still registered, and only then
    // is the type unregistered.
    Volumes().Remove(0);
    Volumes().Remove(1);
    FragmentMaterial::UnregisterType();
}

// Colours pack as ARGB with alpha in the top byte. For example, fv3(1, 1, 1) with alpha 0.5 gives
// 0.5*255 = 127.5, which becomes 0x7F, so the packed value is 0x7FFFFFFF.
TEST_F(LuaLibScenery, VertexColoursAndTheirDefaults) {
    ASSERT_EQ(Run("id = LuaLib.AddVolumeBody(fv3(0, 0, 0), fv3(8, 4, 10), 'f', '')"), "");
    const VolumeBody& b = Volumes().Find(0);
    // Expected colourA, colourB, colourC and bandDepth after each call, run in order on body 0.
    struct Row {
        const char* call;
        uint32_t a, b, c;
        float band;
    } rows[] = {
        {"LuaLib.SetFrontVertexDiffuse(id, fv3(0, 0, 1), 1, fv3(0, 1, 0), 1, fv3(1, 1, 1), 0.5, 2)", 0xFF0000FFu,
         0xFF00FF00u, 0x7FFFFFFFu, 2.0f},
        {"LuaLib.SetFrontVertexDiffuse(id, fv3(1, 0, 0), 1)", 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0.0f},
        {"LuaLib.SetFrontVertexDiffuse(id, fv3(1, 0, 0), 1, fv3(0, 0, 1))", 0xFFFF0000u, 0x000000FFu, 0x000000FFu,
         0.0f},
        {"LuaLib.SetFrontVertexDiffuse(id, fv3(1, 0, 0), 1, 5, 1, fv3(0, 1, 0), 1, 3)", 0xFFFF0000u, 0xFFFF0000u,
         0xFF00FF00u, 3.0f},
        {"LuaLib.SetFrontVertexDiffuse(id)", 0u, 0u, 0u, 0.0f},
    };
    // Arguments sit at fixed places: colour and alpha pairs at 2-3, 4-5 and 6-7, then the band at
    // 8. A missing or non-vector colour copies the one before it. A colour given without an alpha
    // gets alpha 0 (0x000000FF). A call with only the id zeroes everything.
    for (const Row& r : rows) {
        ASSERT_EQ(Run(r.call), "") << r.call;
        EXPECT_EQ(b.colourA, r.a) << r.call;
        EXPECT_EQ(b.colourB, r.b) << r.call;
        EXPECT_EQ(b.colourC, r.c) << r.call;
        EXPECT_EQ(b.bandDepth, r.band) << r.call;
    }

    // Given one colour, the top call gives both colourD and colourE that colour, with 0.5 alpha
    // packed as 0x7F.
    ASSERT_EQ(Run("LuaLib.SetTopVertexDiffuse(id, fv3(0, 1, 0), 0.5)"), "");
    EXPECT_EQ(b.colourD, b.colourE);
    EXPECT_EQ(b.colourD, 0x7F00FF00u);
    // The second colour has no alpha, so it is stored with alpha 0 as 0x00FF0000.
    ASSERT_EQ(Run("LuaLib.SetTopVertexDiffuse(id, fv3(0, 1, 0), 1, fv3(1, 0, 0))"), "");
    EXPECT_EQ(b.colourD, 0xFF00FF00u);
    EXPECT_EQ(b.colourE, 0x00FF0000u);

    // An id naming no body writes the inert record only.
    ASSERT_EQ(Run("LuaLib.SetTopVertexDiffuse(5, fv3(0, 0, 0), 0) LuaLib.SetFrontVertexDiffuse(-1, fv3(0, 0, 0), 0)"),
              "");
    EXPECT_EQ(b.colourD, 0xFF00FF00u);
    EXPECT_EQ(Volumes().Find(0).colourB, 0u);
    EXPECT_EQ(Volumes().Find(0).id, 0);
}

TEST_F(LuaLibScenery, NothingWithoutAWorld) {
    // Once the world is gone, the value-returning functions return no values at all, and the
    // setters below run without raising an error.
    world.reset();
    EXPECT_EQ(Eval("select('#', LuaLib.ParticleCreate('Quasi2D'))"), "0");
    EXPECT_EQ(Eval("select('#', LuaLib.AddWaterBody(fv3(0, 0, 0), fv3(1, 1, 1), true))"), "0");
    EXPECT_EQ(Eval("select('#', LuaLib.AddVolumeBody(fv3(0, 0, 0), fv3(1, 1, 1), 'a', 'b'))"), "0");
    EXPECT_EQ(Eval("select('#', LuaLib.CreateSceneryInstance('tree'))"), "0");
    EXPECT_EQ(Eval("select('#', LuaLib.GetSceneryInstanceBreezeTarget(0))"), "0");
    EXPECT_EQ(Eval("select('#', LuaLib.ParticleLinearAttractorCreate(fv3(0, 0, 0), fv3(1, 0, 0), 1, 1))"), "0");
    ASSERT_EQ(Run("LuaLib.SetFrontVertexDiffuse(0, fv3(1, 0, 0), 1) LuaLib.SetCursedWater(true)\n"
                  "LuaLib.ParticleSpotEffect('Quasi2D', 'Trigger', 3) LuaLib.ParticleLinearAttractorSetPoints(0)\n"
                  "LuaLib.SetSceneryInstanceOr(0, orientation.new()) LuaLib.ParticleDestroy(0)"),
              "");
}

}  // namespace
