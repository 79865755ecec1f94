// The LuaLib create and destroy functions of game and effect objects over a
// world with its own manager: the delay checks, the destroy checks, the
// flags handed to the new objects, the script-owned helper objects, and
// the 3D trails of the pool, which world resets take back.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "lualib/support/ScriptWorld.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/model3d/LuaGameObject3D.h"
#include "objects/model3d/LuaGameObjectBloomModel.h"
#include "objects/trails/LuaTextureTrail3D.h"
#include "objects/trails/TrailPool3D.h"

namespace {

using ::testing::HasSubstr;

// The forget hook is a plain function pointer that carries no context, so the state it needs is
// kept here; SetUp sets it and TearDown clears it.
lua_State* g_state = nullptr;
// Drops the script binding of an object the manager forgets, which is why a destroyed object's
// global later reads back as null.
void Forget(LuaGameObject* object) { LuaClass<LuaGameObject>::Forget(g_state, object); }

class LuaLibObjects : public worldtest::ScriptWorld {
protected:
    void SetUp() override {
        ScriptWorld::SetUp();
        if (HasFatalFailure()) return;
        g_state = script->L();
        // The hook is installed only after the base setup has made the script state, so g_state is
        // already valid when it is first used.
        LuaGameObjectManager::SetForgetHook(&Forget);
    }
    void TearDown() override {
        // The world is reset while the hook and g_state are still set, so any forgetting it causes
        // can still reach Forget.
        world.reset();
        LuaGameObjectManager::SetForgetHook(nullptr);
        g_state = nullptr;
        ScriptWorld::TearDown();
    }
    LuaGameObjectManager& Manager() { return *world->GetObjectManager(); }
    // The game object held by a script global; null when none.
    LuaGameObject* Global(const char* name) {
        // GetPtr gives null for nil or for any value that is not a game object, and the pop keeps
        // the stack balanced for later calls.
        lua_getglobal(script->L(), name);
        LuaGameObject* object = LuaClass<LuaGameObject>::GetPtr(script->L(), -1);
        lua_pop(script->L(), 1);
        return object;
    }
};

TEST_F(LuaLibObjects, DelayedCreationNeedsAMirroredObject) {
    // The third argument asks for a delayed creation message, which is refused unless the second
    // argument is true; the refused calls create nothing in either list.
    EXPECT_THAT(Run("LuaLib.CreateGameObject2D(1, false, true)"),
                HasSubstr("LuaLib.CreateGameObject2D: can't delay creation message on a non-mirrored object."));
    EXPECT_THAT(Run("LuaLib.CreateGameObject3D(1, false, true, true, true)"),
                HasSubstr("LuaLib.CreateGameObject3D: can't delay creation message on a non-mirrored object."));
    EXPECT_TRUE(Manager().objects2D.IsEmpty());
    EXPECT_TRUE(Manager().objects3D.IsEmpty());

    // Mirrored: the creation message is pending and the object cannot be
    // destroyed before it is sent.
    ASSERT_EQ(Run("pending = LuaLib.CreateGameObject2D(1, true, true)"), "");
    LuaGameObject* pending = Global("pending");
    ASSERT_NE(pending, nullptr);
    // A 2D game object reports kind 2; in these tests a 2D trail reports 7, a 3D object 3 and a
    // bloom model 8.
    EXPECT_EQ(pending->kind, 2);
    EXPECT_NE(pending->flags & LuaGameObject::kCreateMsgsPending, 0u);
    // The refused destroy leaves the global bound and sets no destroy-requested flag.
    EXPECT_THAT(Run("LuaLib.DestroyGameObject(pending)"),
                HasSubstr("DestroyGameObject called when waiting for SendCreateMsgs."));
    EXPECT_EQ(Global("pending"), pending);
    EXPECT_EQ(pending->flags & LuaGameObject::kDestroyRequested, 0u);
}

TEST_F(LuaLibObjects, DestroyingTwiceDestroysOnce) {
    ASSERT_EQ(Run("a = LuaLib.CreateGameObject2D(7, false)\n"
                  "b = LuaLib.CreateTextureTrail2D(3, true)\n"
                  "c = LuaLib.CreateGameObject3D(2, true)"),
              "");
    ASSERT_NE(Global("a"), nullptr);
    // The first argument to CreateGameObject2D becomes the object's type.
    EXPECT_EQ(Global("a")->type, 7);
    EXPECT_EQ(Global("b")->kind, 7);
    EXPECT_EQ(Global("c")->kind, 3);
    // Each object is destroyed twice in a row; the second call raises no error, and each list is
    // empty afterwards.
    ASSERT_EQ(Run("for _, o in ipairs({a, b, c}) do LuaLib.DestroyGameObject(o) LuaLib.DestroyGameObject(o) end"), "");
    EXPECT_EQ(Global("a"), nullptr);
    EXPECT_TRUE(Manager().objects2D.IsEmpty());
    EXPECT_TRUE(Manager().trails2D.IsEmpty());
    EXPECT_TRUE(Manager().objects3D.IsEmpty());
}

TEST_F(LuaLibObjects, DestroyTakesOnlyGameObjects) {
    ASSERT_EQ(Run("kept = LuaLib.CreateGameObject2D(1, false)"), "");
    for (const char* value : {"5", "orientation.new()", "nil"}) {
        // Numbers, values of other classes and nil are all rejected with the same message, and
        // none of these calls touches the object that is already live.
        EXPECT_THAT(Run(std::string("LuaLib.DestroyGameObject(") + value + ")"), HasSubstr("Expected LuaGameObject"))
            << value;
    }
    ASSERT_NE(Global("kept"), nullptr);
    EXPECT_EQ(Global("kept")->flags & LuaGameObject::kDestroyRequested, 0u);
}

TEST_F(LuaLibObjects, OptionsReachTheNewObjects) {
    ASSERT_EQ(Run("bloom = LuaLib.CreateGameObjectBloomModel()\n"
                  "glow = LuaLib.CreateGameObjectBloomModel(true)\n"
                  "clipped = LuaLib.CreateGameObject3D(1, false, false, true)\n"
                  "plain = LuaLib.CreateGameObject3D(1, false)"),
              "");
    auto* bloom = static_cast<LuaGameObjectBloomModel*>(Global("bloom"));
    ASSERT_NE(bloom, nullptr);
    // A bloom model created with no argument gets type 1 and alphaParam 0; passing true sets
    // alphaParam to 1.
    EXPECT_EQ(bloom->kind, 8);
    EXPECT_EQ(bloom->type, 1);
    EXPECT_EQ(bloom->alphaParam, 0);
    EXPECT_EQ(static_cast<LuaGameObjectBloomModel*>(Global("glow"))->alphaParam, 1);
    auto* clipped = static_cast<LuaGameObject3D*>(Global("clipped"));
    auto* plain = static_cast<LuaGameObject3D*>(Global("plain"));
    ASSERT_TRUE(clipped && plain);
    // Only a true fourth argument to CreateGameObject3D sets the frustum-clipping flag; the
    // two-argument form leaves it clear.
    EXPECT_NE(clipped->objectFlags & LuaGameObject3D::kFrustumClipping, 0u);
    EXPECT_EQ(plain->objectFlags & LuaGameObject3D::kFrustumClipping, 0u);
}

TEST_F(LuaLibObjects, NoWorldGivesNil) {
    // With no world, each create function returns nil instead of raising an error.
    world.reset();
    EXPECT_EQ(Eval("LuaLib.CreateGameObject2D(1, false), LuaLib.CreateGameObject3D(1, false), "
                   "LuaLib.CreateTextureTrail2D(1, false), LuaLib.CreateGameObjectBloomModel()"),
              "nil nil nil nil");
}

// Script-owned helpers: a destroyed one's boxes do nothing afterwards.
TEST_F(LuaLibObjects, HelpersLiveFromCreateToDestroy) {
    // Destroying with the wrong kind's function or with a number leaves the helpers alive; after
    // the real destroys, method calls and second destroys pass without error.
    ASSERT_EQ(Run("s = LuaLib.CreateSnowfield() a = LuaLib.CreateAccelerometers()\n"
                  "assert(getmetatable(s) == package.loaded.LuaSnowfield and getmetatable(a) == package.loaded.LuaAccelerometers)\n"
                  "LuaLib.DestroySnowfield(a) LuaLib.DestroyAccelerometers(s) LuaLib.DestroySnowfield(5)\n"
                  "s:Advance(0.1) a:Advance(0.1)\n"
                  "LuaLib.DestroySnowfield(s) LuaLib.DestroyAccelerometers(a)\n"
                  "s:Advance(0.1) a:Advance(0.1) s:AddRegion_Circle(1, 2, 3)\n"
                  "LuaLib.DestroySnowfield(s) LuaLib.DestroyAccelerometers(a)"),
              "");
}

// ---------------------------------------------------------------------------
// 3D texture trails

class LuaLibTrails3D : public LuaLibObjects {
protected:
    void SetUp() override {
        LuaLibObjects::SetUp();
        if (HasFatalFailure()) return;
        // The pool is built after the base setup so that it can use the fixture's device.
        LuaTextureTrail3D::CreatePool(m_device, nullptr);
    }
    void TearDown() override {
        // The world and the borrowed manager go before the pool is destroyed, so any records they
        // give back land in a pool that still exists.
        world.reset();
        app.reset();
        LuaTextureTrail3D::DestroyPool();
        LuaLibObjects::TearDown();
    }
    static uint32_t FreeCount() { return TrailPool3D::Get().FreeCount(); }
    // A world over a manager of the application's, which it borrows.
    void MakeBorrowingWorld() {
        world.reset();
        app = std::make_unique<LuaGameObjectManager>();
        MakeWorld();
        ASSERT_FALSE(world->OwnsObjectManager());
    }
    std::unique_ptr<LuaGameObjectManager> app;
};

// The pool holds 25 records; the 26th request returns one shared fake object, and calls on it such
// as SetPosition and Advance pass without error.
TEST_F(LuaLibTrails3D, TwentyFiveRecordsThenTheFake) {
    ASSERT_EQ(Run("trails = {} for i = 1, 25 do trails[i] = LuaLib.CreateTextureTrail3D() end\n"
                  "for i = 1, 25 do assert(getmetatable(trails[i]) == package.loaded.LuaTextureTrail3D) end\n"
                  "fake = LuaLib.CreateTextureTrail3D()\n"
                  "assert(getmetatable(fake) == package.loaded.LuaFakeTextureTrail3D)\n"
                  "assert(rawequal(fake, LuaLib.CreateTextureTrail3D()))\n"
                  "fake:SetPosition(1, 2) fake:SetTexture('WindTrail') fake:Advance()"),
              "");
    EXPECT_EQ(FreeCount(), 0u);
    EXPECT_EQ(Manager().trails3D.Count(), 25u);
    // Only trails go back; the fake and other values are ignored.
    ASSERT_EQ(Run("LuaLib.DestroyTextureTrail3D(fake) LuaLib.DestroyTextureTrail3D(5) LuaLib.DestroyTextureTrail3D()"),
              "");
    EXPECT_EQ(FreeCount(), 0u);
    // Freed records are handed out again in the order they were freed: trails[4] was freed first
    // and returns first, then trails[2].
    ASSERT_EQ(Run("LuaLib.DestroyTextureTrail3D(trails[4]) LuaLib.DestroyTextureTrail3D(trails[2])\n"
                  "again = LuaLib.CreateTextureTrail3D()\n"
                  "assert(rawequal(again, trails[4]))\n"
                  "assert(rawequal(LuaLib.CreateTextureTrail3D(), trails[2]))"),
              "");
    EXPECT_EQ(Manager().trails3D.Count(), 25u);
    world.reset();
    // Without a world, even a pool with free records gives nil.
    EXPECT_EQ(Eval("LuaLib.CreateTextureTrail3D()"), "nil");
}

TEST_F(LuaLibTrails3D, WorldResetsGiveTheRecordsBack) {
    MakeBorrowingWorld();
    ASSERT_EQ(Run("a = LuaLib.CreateTextureTrail3D() b = LuaLib.CreateTextureTrail3D() a:SetTexture('WindTrail')"), "");
    EXPECT_EQ(app->trails3D.Count(), 2u);
    // Two records taken from 25 leave 23 free; Reset on a borrowing world empties the borrowed
    // manager's list and returns both records.
    EXPECT_EQ(FreeCount(), 23u);
    world->Reset();
    EXPECT_TRUE(app->trails3D.IsEmpty());
    EXPECT_EQ(FreeCount(), 25u);
    // The next subgame's world finds the whole pool.
    world.reset();
    MakeWorld();
    // All 25 requests get real records, which shows the previous reset left none behind.
    ASSERT_EQ(Run("for i = 1, 25 do assert(getmetatable(LuaLib.CreateTextureTrail3D()) == package.loaded.LuaTextureTrail3D) end"),
              "");
    EXPECT_EQ(app->trails3D.Count(), 25u);
    world->Reset();
    EXPECT_EQ(FreeCount(), 25u);
    world.reset();
    app.reset();

    // A world's own manager gives its records back before it goes.
    MakeWorld();
    ASSERT_TRUE(world->OwnsObjectManager());
    ASSERT_EQ(Run("LuaLib.CreateTextureTrail3D()"), "");
    // The world owns its manager here, so destroying the world alone returns the record to the
    // pool.
    world.reset();
    EXPECT_EQ(FreeCount(), 25u);
}

}  // namespace
