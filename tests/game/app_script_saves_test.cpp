// The script save, settings and platform functions over the application's
// own view: a snapshot saved and autosaved through the save store and taken
// over by a fresh game data record, the settings and named preferences
// under a scratch settings key, and the achievements gui of the local
// platform, which leaves the sound playing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "audio/game/GameAudio.h"
#include "audio/game/MusicStream.h"
#include "audio/voice/AudioVoice.h"
#include "core/support/TempDir.h"
#include "game/app/App.h"
#include "game/save/GameSaveManager.h"
#include "game/save/SaveSnapshot.h"
#include "lualib/LuaLib.h"
#include "script/support/HostState.h"
#include "services/platform/GamingPlatform.h"
#include "services/save/fSaveContent.h"
#include "services/support/FakeGamingClient.h"
#include "support/GameFlowFixture.h"
#include "support/MemorySaveStore.h"

namespace {

// A script host with LuaLib as the global L.
class ScriptHost {
public:
    // The host preloads LuaLib into its own state and then requires it, binding the module to the
    // global L so every script below can call L.Name; a failed require shows up as a nonempty
    // error string in the EXPECT.
    ScriptHost() {
        PreloadModule<LuaLib>(host.L());
        EXPECT_EQ(Run("require 'LuaLib' L = LuaLib"), "");
    }
    // Returns the host's error text, which is empty on success, and empties the Lua stack so
    // values left by one script never pile up under the next.
    std::string Run(const std::string& code) {
        std::string error = host.Run(code);
        lua_settop(host.L(), 0);
        return error;
    }
    // The expression is wrapped in tostring, so the answer always compares as a string: booleans
    // come back as "true" or "false", nil as "nil", and a script error as "<error: ...>" text that
    // makes the EXPECT fail with the message shown instead of reading a missing value.
    std::string Eval(const std::string& code) {
        lua_settop(host.L(), 0);
        const std::string error = host.Run("return tostring(" + code + ")");
        if (!error.empty()) return "<error: " + error + ">";
        std::string s = lua_tostring(host.L(), -1);
        lua_settop(host.L(), 0);
        return s;
    }
    hosttest::Host host;
};

// A snapshot table as text, keys sorted, sets by their keys.
constexpr const char* kDump =
    "function dump(t) "
    "  local keys = {} for k in pairs(t) do keys[#keys + 1] = tostring(k) end table.sort(keys) "
    "  local out = {} "
    "  for _, k in ipairs(keys) do "
    "    local v = t[k] if v == nil then v = t[tonumber(k)] end "
    "    out[#out + 1] = k .. '=' .. (type(v) == 'table' and '{' .. dump(v) .. '}' or tostring(v)) "
    "  end "
    "  return table.concat(out, ',') "
    "end";

// The backend factory is a plain function with no context, so the store it builds finds the
// fixture's files through this pointer; SetUp sets it and TearDown clears it.
gametest::MemoryFiles* g_files = nullptr;
// Each call builds a new store over the same g_files, so every store made during a test reads and
// writes the one fixture record of slots and counts writes there.
fSaveContentService* MakeStore() { return new gametest::MemorySaveStore(g_files, false); }

class AppScriptSavesTest : public ::testing::Test {
protected:
    // Both data and config homes point at the scratch folder, so settings the App persists land
    // there and vanish with the test.
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        setenv("XDG_DATA_HOME", dir.Abs().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.Abs().c_str(), 1);
        g_files = &files;
        fSaveContent::SetBackendFactory(&MakeStore);
    }
    // The save manager and the record go first; only then is the factory unhooked and g_files
    // cleared.
    void TearDown() override {
        GameSaveManager::Destroy();
        GameDataRecord::Destroy(GameDataRecord::Get());
        fSaveContent::SetBackendFactory(nullptr);
        g_files = nullptr;
    }

    testsupport::TempDir dir;
    gametest::MemoryFiles files;
};

// Slot 1 is filled, flag 17 is set on it, it is saved into slot 2, the version is set to 5 and an
// autosave is made; slot 2 is then loaded into slot 3 and dumped as the text before.
TEST_F(AppScriptSavesTest, ASavedSnapshotComesBackFromTheWrittenFile) {
    ASSERT_NE(GameDataRecord::Create(), nullptr);
    ASSERT_TRUE(GameSaveManager::Create());
    GameSaveManager::SetNames("Brisvell", "Progress", "SaveData");
    App app;
    ScriptHost s;
    ASSERT_EQ(s.Run(kDump), "");
    ASSERT_EQ(s.Run("L.BVInitSnapshot(1, 'HUB', 2.5, -1) "
                    "L.BVSetSnapshot(1, {health = 3, healthMax = 6, collectables = 513, playTime = 4000, "
                    "  sCurLevel = 'CAVE', noloX = 10.25, noloY = -3.5, sKingLevel = 'THRONE', kingWaypoint = 2, "
                    "  creatorId = 'c1', creatorName = 'Cy', tWindPowers = {true, [9] = true}, tItems = {[16] = 1}}) "
                    "L.BVSetFlag(1, 17) L.BVSaveSnapshot(1, 2) L.BVSetVersionID(5) L.BVAutosave() "
                    "L.BVLoadSnapshot(3, 2) before = dump(L.BVGetSnapshot(3))"),
              "");
    // All of the script's calls together produce exactly one file write, and it holds exactly one
    // snapshot's bytes.
    ASSERT_EQ(files.writes, 1u);
    // The key joins the first two names given to SetNames with a backslash; the data file takes
    // the third.
    const std::vector<uint8_t> written = files.slots["Brisvell\\Progress"]["SaveData"];
    ASSERT_EQ(written.size(), kSnapshotSize);

    // A fresh record takes the file over.
    GameDataRecord::Destroy(GameDataRecord::Get());
    GameDataRecord* fresh = GameDataRecord::Create();
    ASSERT_NE(fresh, nullptr);
    // The fresh record's slot 3 starts unused, so a matching dump below can only come from the
    // taken-over bytes.
    EXPECT_EQ(s.Eval("L.BVGetSnapshot(3).bUsed"), "false");
    ASSERT_TRUE(TakeOverSnapshot(fresh->Snapshot(), written.data(), written.size()));
    ASSERT_EQ(s.Run("L.BVLoadSnapshot(3, 2) after = dump(L.BVGetSnapshot(3))"), "");
    // Equal dumps mean every field came back, nested tWindPowers and tItems included, because dump
    // sorts keys and recurses into tables.
    EXPECT_EQ(s.Eval("after"), s.Eval("before"));
    EXPECT_NE(s.Eval("after").find("sKingLevel=THRONE"), std::string::npos) << s.Eval("after");
    // Flag 17, set on slot 1, travelled through the save into slot 2 and the load into slot 3, and
    // also reads as a global flag.
    EXPECT_EQ(s.Eval("L.BVTestGlobalFlag(17)"), "true");
    EXPECT_EQ(s.Eval("L.BVTestFlag(3, 17)"), "true");
    EXPECT_EQ(s.Eval("L.BVGetVersionID()"), "5");
    EXPECT_EQ(s.Eval("L.BVGetSnapshot(3).bLastPlayed"), "true");
}

// With no GameDataRecord every call still runs without a script error: the snapshot is an empty
// table, the version reads 0 and nothing is written.
TEST_F(AppScriptSavesTest, WithoutARecordTheSnapshotFunctionsAnswerNeutrally) {
    App app;
    ScriptHost s;
    EXPECT_EQ(s.Run("L.BVInitSnapshot(1) L.BVSaveSnapshot(1, 1) L.BVSetFlag(1, 2) L.BVAutosave()"), "");
    EXPECT_EQ(s.Eval("next(L.BVGetSnapshot(1))"), "nil");
    EXPECT_EQ(s.Eval("L.BVGetVersionID()"), "0");
    EXPECT_EQ(files.writes, 0u);
}

// The first App lives only in this block, so the fresh App below can see the values only through
// what was persisted under the scratch config folder.
TEST_F(AppScriptSavesTest, SettingsAndPreferencesWriteThroughTheApplication) {
    {
        App app;
        app.LoadPersistentSettings();
        ScriptHost s;
        // Fractional settings are cut toward zero, as the reads show: 3.9 becomes 3 and -2.7
        // becomes -2.
        ASSERT_EQ(s.Run("L.SetSlowMotionLevelSetting(3.9) L.SetControlMethodSetting(-2.7) L.SetDPadPositionSetting(2) "
                        "L.SetNamedPreference('hint', 12)"),
                  "");
        EXPECT_EQ(app.GetSlowMotionLevel(), 3);
        EXPECT_EQ(app.GetControlMethod(), -2);
        EXPECT_EQ(s.Eval("L.GetSlowMotionLevelSetting()"), "3");
        EXPECT_EQ(s.Eval("L.GetControlMethodSetting()"), "-2");
        EXPECT_EQ(s.Eval("L.GetDPadPositionSetting()"), "2");
        // An unknown preference reads as 0 rather than as an error.
        EXPECT_EQ(s.Eval("L.GetNamedPreference('missing')"), "0");
        EXPECT_EQ(s.Eval("L.GetNamedPreference('hint')"), "12");
        EXPECT_EQ(s.Eval("L.GetBrisvell2PublishingStatus()"), "2");
        EXPECT_EQ(s.Eval("L.GetLoopdalePublishingStatus()"), "0");
    }
    App fresh;
    fresh.LoadPersistentSettings();
    EXPECT_EQ(fresh.GetSlowMotionLevel(), 3);
    EXPECT_EQ(fresh.GetControlMethod(), -2);
    EXPECT_EQ(fresh.GetDPadPosition(), 2);
    // GetNamedPreference reports whether the name exists and writes the value through the pointer.
    uint32_t hint = 0;
    EXPECT_TRUE(fresh.GetNamedPreference("hint", &hint));
    EXPECT_EQ(hint, 12u);
}

class AppScriptPlatformTest : public gametest::GameFlowTest {};

TEST_F(AppScriptPlatformTest, TheLocalPlayerAndTheAchievementsGuiLeaveTheSoundPlaying) {
    Make();
    App app;
    // The platform takes ownership of the fake client through the move.
    auto client = std::make_unique<testsupport::FakeGamingClient>();
    GamingPlatform platform(std::move(client));
    // The App becomes the platform's listener, so platform events reach it.
    platform.SetListener(&app);
    app.SetGamingPlatform(&platform);
    ScriptHost s;

    // A sound plays; opening the achievements shows nothing here, so the
    // sound and the music must not be paused.
    const int32_t handle = gametest::PlantPlayingSound(manager->GetAudio(), 3);
    ASSERT_EQ(s.Run("L.GPOpenAchievementsGui()"), "");
    EXPECT_EQ(manager->GetAudio().pauseCount, 0);
    EXPECT_EQ(manager->GetMusic().pauseCount, 0);
    SoundInstance* sound = manager->GetAudio().instances.Lookup(handle);
    ASSERT_NE(sound, nullptr);
    EXPECT_FALSE(sound->voice->stateFlags & AudioVoice::kPaused);
    // The game's own pause and resume afterwards leave it playing (a pause
    // left over would keep it paused).
    manager->GetAudio().SetPauseAll(true);
    // Pause and resume are counted, so a pause left over by the achievements call would leave the
    // count at 1 and the voice flagged paused after this pair.
    manager->GetAudio().SetPauseAll(false);
    EXPECT_EQ(manager->GetAudio().pauseCount, 0);
    EXPECT_FALSE(sound->voice->stateFlags & AudioVoice::kPaused);

    // The local player is known once the platform has been refreshed.
    EXPECT_EQ(s.Eval("L.GPThereIsLocalPlayer()"), "false");
    // Finishing the splash movie refreshes the platform, after which the local player exists.
    app.NotifySplashMovieFinished();
    LocalPlayerRecord player;
    ASSERT_TRUE(platform.GetLocalPlayer(&player));
    EXPECT_EQ(s.Eval("L.GPThereIsLocalPlayer()"), "true");
    EXPECT_EQ(s.Eval("L.GPGetLocalPlayerName()"), player.displayName.CStr());
    EXPECT_EQ(s.Eval("L.GPGetLocalPlayerId()"), player.uniqueId.CStr());
    // A progress of 100 marks the achievement complete.
    ASSERT_EQ(s.Run("L.GPUpdateAchievement('first', 100)"), "");
    ASSERT_EQ(platform.GetAchievements()->GetEntries().count("first"), 1u);
    EXPECT_EQ(platform.GetAchievements()->GetEntries().at("first").complete, 1);
    // The platform is declared after the App and is destroyed first, so the App's pointer to it is
    // cleared here.
    app.SetGamingPlatform(nullptr);
}

}  // namespace
