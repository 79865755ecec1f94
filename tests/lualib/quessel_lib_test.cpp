// QuesselLib over a fake application view: level creation and release,
// the 16 values, and who owns the shared physics world through every
// order of the world and level calls.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "luabind/LuaClass.h"
#include "lualib/LuaAppView.h"
#include "lualib/QuesselLib.h"
#include "lualib/SeasonCollisionMask.h"
#include "objects/physics/SharedPhyWorld.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

// A level of the fake view: what it was made with, and its own world when
// it made one (it does when given none and `makesWorld` is set).
struct FakeLevel {
    std::string name;
    // The world passed to LoadLevel, or the level's own world when LoadLevel made one; `ownsWorld`
    // decides whether ReleaseLevel deletes it.
    SharedPhyWorld* world = nullptr;
    bool ownsWorld = false;
    bool hasValues = false;
    // Filled only when LoadLevel gets a non-null array, and then exactly 16 floats are read from
    // it, so a caller must supply at least 16.
    float values[16] = {};
    std::string extra;
    std::string model;
};

class FakeView final : public LuaAppView {
public:
    void UpdateFireLight(bool, const float*) override {}
    void SetSHLightingData(float) override {}
    // Records every argument on a new FakeLevel and counts the load. It makes a world for the
    // level only when none is passed and `makesWorld` is set. The level goes into `live` so
    // TearDown can prove each load was released. The FakeLevel pointer is handed out as an opaque
    // Level*.
    Level* LoadLevel(const char* name, SharedPhyWorld* world, const float* values, const char* extra) override {
        auto* level = new FakeLevel;
        level->name = name;
        level->world = world;
        if (!world && makesWorld) {
            level->world = new SharedPhyWorld();
            level->ownsWorld = true;
        }
        if (values) {
            level->hasValues = true;
            for (int i = 0; i < 16; ++i) level->values[i] = values[i];
        }
        if (extra) level->extra = extra;
        ++loads;
        live.push_back(level);
        return reinterpret_cast<Level*>(level);
    }
    // Deletes the world only when the level made it, so a world passed in by the library outlives
    // the level; removing from `live` is what TearDown checks.
    void ReleaseLevel(Level* opaque) override {
        FakeLevel* level = Of(opaque);
        if (level->ownsWorld) delete level->world;
        std::erase(live, level);
        delete level;
        ++releases;
    }
    SharedPhyWorld* GetLevelWorld(Level* level) override { return Of(level)->world; }
    void SetLevelSceneModel(Level* level, const char* model) override { Of(level)->model = model; }
    // Casts back what LoadLevel handed out, so it is only meaningful on levels made by this view;
    // a null Level* gives a null FakeLevel*.
    static FakeLevel* Of(Level* level) { return reinterpret_cast<FakeLevel*>(level); }

    bool makesWorld = true;
    int loads = 0;
    int releases = 0;
    // Levels loaded and not yet released, in load order.
    std::vector<FakeLevel*> live;
};

class QuesselLibTest : public ::testing::Test {
protected:
    // The view is installed before the module is required, so every Create in a test finds an
    // application; Run returns the empty string when the chunk raised no error.
    void SetUp() override {
        LuaAppView::Install(&view);
        PreloadModule<QuesselLib>(host.L());
        ASSERT_EQ(host.Run("require 'QuesselLib'"), "");
    }
    // Shutdown must leave no level, no shared world and no live fake level whatever a test left
    // behind; the view is uninstalled because it is destroyed with the fixture.
    void TearDown() override {
        QuesselLib::Shutdown();
        EXPECT_EQ(QuesselLib::GetCurrentLevel(), nullptr);
        EXPECT_EQ(QuesselLib::GetSharedWorld(), nullptr);
        EXPECT_TRUE(view.live.empty());
        LuaAppView::Install(nullptr);
    }
    // Asserts the chunk ran without error and prints the chunk on failure.
    void Run(const std::string& code) { ASSERT_EQ(host.Run(code), "") << code; }
    // Null when the library holds no level.
    FakeLevel* Current() { return FakeView::Of(QuesselLib::GetCurrentLevel()); }

    FakeView view;
    Host host;
};

TEST_F(QuesselLibTest, CreateMakesOneLevelAndDestroyReleasesIt) {
    // Arguments in order: level name, scene model, world flag (nil), values (nil), extra string.
    Run("QuesselLib.Create('abc_x', 'scene', nil, nil, 'extra')");
    ASSERT_NE(Current(), nullptr);
    EXPECT_EQ(Current()->name, "abc_x");
    EXPECT_EQ(Current()->model, "scene");
    EXPECT_EQ(Current()->extra, "extra");
    EXPECT_FALSE(Current()->hasValues);  // no world flag: no values
    // A second Create while a level exists changes nothing.
    Run("QuesselLib.Create('other', '')");
    EXPECT_EQ(view.loads, 1);
    EXPECT_EQ(Current()->name, "abc_x");
    Run("QuesselLib.Destroy()");
    EXPECT_EQ(QuesselLib::GetCurrentLevel(), nullptr);
    EXPECT_EQ(view.releases, 1);
    // Destroy without a level changes nothing.
    Run("QuesselLib.Destroy()");
    EXPECT_EQ(view.releases, 1);
    // The stubs.
    lua_settop(host.L(), 0);
    Run("return QuesselLib.IsQuesselLoading('x')");
    // The result must be a real boolean false, not nil.
    EXPECT_TRUE(lua_isboolean(host.L(), -1) && !lua_toboolean(host.L(), -1));
    Run("QuesselLib.SetGrayLandscape(true)");
}

TEST_F(QuesselLibTest, ShortValueTableFillsTheRestWithZero) {
    Run("QuesselLib.InitSharedPhyWorld()");
    // The string 'shared' is a truthy world flag, so the values table is used: 0.5 stays, 'x'
    // reads as 0, '2' converts to 2, and slots 3 to 15 are zero.
    Run("QuesselLib.Create('lvl', '', 'shared', {0.5, 'x', '2'})");
    ASSERT_NE(Current(), nullptr);
    ASSERT_TRUE(Current()->hasValues);
    EXPECT_FLOAT_EQ(Current()->values[0], 0.5f);
    EXPECT_FLOAT_EQ(Current()->values[1], 0.0f);  // not a number
    EXPECT_FLOAT_EQ(Current()->values[2], 2.0f);  // a numeric string converts
    for (int i = 3; i < 16; ++i) EXPECT_FLOAT_EQ(Current()->values[i], 0.0f) << i;
    EXPECT_EQ(Current()->model, "");
}

TEST_F(QuesselLibTest, TheWorldFlagTakesTheSharedWorldWithoutItTheReferenceNamesTheLevels) {
    Run("QuesselLib.InitSharedPhyWorld()");
    SharedPhyWorld* shared = QuesselLib::GetSharedWorld();
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(QuesselLib::OwnsSharedWorld());
    Run("QuesselLib.Create('lvl', '', 1)");  // a number flag counts
    EXPECT_EQ(Current()->world, shared);
    EXPECT_EQ(QuesselLib::GetCurrentWorld(), shared);
    Run("QuesselLib.Destroy()");
    EXPECT_EQ(QuesselLib::GetSharedWorld(), shared);  // unchanged by Destroy
    // Releases the owned world so the second half starts with no shared world.
    Run("QuesselLib.ShutdownSharedPhyWorld()");

    // With no world flag the view makes the level's own world, and the library records that world
    // as the shared one without owning it.
    Run("QuesselLib.Create('lvl', '')");
    ASSERT_NE(Current()->world, nullptr);
    EXPECT_EQ(QuesselLib::GetSharedWorld(), Current()->world);
    EXPECT_FALSE(QuesselLib::OwnsSharedWorld());
    // Destroy frees the level's world with it: the reference goes too.
    Run("QuesselLib.Destroy()");
    EXPECT_EQ(QuesselLib::GetSharedWorld(), nullptr);
}

// Each order runs clean (the sanitizer build sees double frees and stale
// worlds); Shutdown in TearDown follows each.
TEST_F(QuesselLibTest, WorldAndLevelCallOrdersRunClean) {
    // Every order below leaves a different mix of level and shared world alive, from nothing open
    // to a level on an owned world still standing.
    const char* const orders[] = {
        ("QuesselLib.InitSharedPhyWorld(); QuesselLib.Create('a', '', 'w'); QuesselLib.Destroy(); "
         "QuesselLib.ShutdownSharedPhyWorld()"),
        "QuesselLib.Create('a', ''); QuesselLib.Destroy(); QuesselLib.ShutdownSharedPhyWorld()",
        "QuesselLib.InitSharedPhyWorld(); QuesselLib.InitSharedPhyWorld()",
        "QuesselLib.InitSharedPhyWorld(); QuesselLib.Create('a', '', 'w'); QuesselLib.ShutdownSharedPhyWorld()",
        "QuesselLib.Create('a', ''); QuesselLib.ShutdownSharedPhyWorld()",
        "QuesselLib.Create('a', '')",
        "QuesselLib.InitSharedPhyWorld(); QuesselLib.Create('a', '', 'w')",
    };
    for (const char* order : orders) {
        SCOPED_TRACE(order);
        Run(order);
        // Stepping the level's world makes a freed world visible to the sanitizer before Shutdown
        // runs.
        if (FakeLevel* level = Current()) {
            // The level's world is alive while the level is.
            ASSERT_NE(level->world, nullptr);
            level->world->Step(0.05f);
        }
        // Shutdown after each order so the next order starts empty; TearDown's own Shutdown then
        // runs on an empty library.
        QuesselLib::Shutdown();
        EXPECT_EQ(QuesselLib::GetCurrentLevel(), nullptr);
        EXPECT_EQ(QuesselLib::GetSharedWorld(), nullptr);
        EXPECT_TRUE(view.live.empty());
    }
}

// A second InitSharedPhyWorld keeps the first world instead of replacing it.
TEST_F(QuesselLibTest, SecondInitKeepsTheOwnedWorld) {
    Run("QuesselLib.InitSharedPhyWorld()");
    SharedPhyWorld* first = QuesselLib::GetSharedWorld();
    Run("QuesselLib.InitSharedPhyWorld()");
    EXPECT_EQ(QuesselLib::GetSharedWorld(), first);
}

// Shutdown drops the library's shared-world reference at once, but the world stays usable through
// the level until Destroy releases it.
TEST_F(QuesselLibTest, OwnedWorldShutDownUnderItsLevelLastsUntilTheLevelGoes) {
    Run("QuesselLib.InitSharedPhyWorld(); QuesselLib.Create('a', '', 'w')");
    SharedPhyWorld* shared = QuesselLib::GetSharedWorld();
    Run("QuesselLib.ShutdownSharedPhyWorld()");
    EXPECT_EQ(QuesselLib::GetSharedWorld(), nullptr);
    ASSERT_EQ(QuesselLib::GetCurrentWorld(), shared);
    shared->Step(0.05f);  // still alive for the level
    Run("QuesselLib.Destroy()");
    EXPECT_EQ(QuesselLib::GetCurrentWorld(), nullptr);
}

// With no application installed, Create raises no error (Run asserts that) and makes no level.
TEST_F(QuesselLibTest, WithoutAnApplicationNoLevelIsMade) {
    LuaAppView::Install(nullptr);
    Run("QuesselLib.Create('a', '')");
    EXPECT_EQ(QuesselLib::GetCurrentLevel(), nullptr);
    // Reinstalled so TearDown's checks and its Install(nullptr) run as in every other test.
    LuaAppView::Install(&view);
}

// The first check reads the mask before this test has changed it; Set replaces the whole value and
// Reset restores kDefault.
TEST(SeasonCollisionMaskTest, StartsWithTheSeasonBitsClearedAndResets) {
    EXPECT_EQ(SeasonCollisionMask::Get(), 0xFFFFFF9Fu);
    SeasonCollisionMask::Set(0xFFFFFFF4u);
    EXPECT_EQ(SeasonCollisionMask::Get(), 0xFFFFFFF4u);
    SeasonCollisionMask::Reset();
    EXPECT_EQ(SeasonCollisionMask::Get(), SeasonCollisionMask::kDefault);
}

}  // namespace
