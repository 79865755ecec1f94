// The LuaLib save snapshot, settings and platform functions over a
// recording application view that holds plain buffers: the snapshot table
// and its writes, the stored slots and their last-played marks, the flags,
// the version id, the settings and preferences, the local player and the
// achievements, numbers outside the records, and mutated save blocks read
// back through every slot.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/support/MutateBytes.h"
#include "lualib/LuaAppView.h"
#include "lualib/LuaLib.h"
#include "script/support/HostState.h"
#include "services/platform/GPAchievementsBase.h"
#include "services/platform/GamingPlatformBase.h"
#include "services/save/SaveSnapshotLayout.h"

namespace {

namespace F = SnapshotField;

// Takes every update at once.
class TestAchievements : public GPAchievementsBase {
public:
    using GPAchievementsBase::GPAchievementsBase;
    void RequestStats() override {}
    void StoreProgress(const std::string&, float) override { FirstUpdateDone(); }
};

// Stub platform. `GetLocalPlayer` counts each call in `asked` and points the record at its own
// `id` and `name` strings, so the record is only valid while the platform lives. It reports a
// player only when the name is non-empty, and it offers achievements only when `withAchievements`
// is set.
class TestPlatform : public GamingPlatformBase {
public:
    TestPlatform() : GamingPlatformBase("test") {}
    void RefreshLocalPlayer() override {}
    bool GetLocalPlayer(LocalPlayerRecord* out) override {
        ++asked;
        if (out) {
            out->uniqueId = id.c_str();
            out->displayName = name.c_str();
        }
        return !name.empty();
    }
    GPAchievementsBase* GetAchievements() override { return withAchievements ? &achievements : nullptr; }

    std::string id, name;
    bool withAchievements = false;
    TestAchievements achievements{this};
    int asked = 0;
};

// Stub application that owns a full snapshot buffer and three working records. Working numbers 1
// to 3 map to `working[0]` to `working[2]`; any other number gets an empty span, and that is how
// LuaLib meets an invalid number.
class RecordingApp : public LuaAppView {
public:
    // The snapshot and each working record start from their reset state, so a test reads defaults
    // without first calling an init function.
    RecordingApp() : snapshot(kSnapshotSize) {
        ResetSnapshot(snapshot.data());
        for (auto& w : working) {
            w.assign(kSnapshotRecordSize, 0);
            ResetSnapshotState(w.data(), false);
        }
    }
    void UpdateFireLight(bool, const float*) override {}
    void SetSHLightingData(float) override {}

    std::span<uint8_t> GetSaveSnapshot() override { return snapshot; }
    std::span<uint8_t> GetWorkingSnapshot(int32_t w) override {
        return w >= 1 && w <= 3 ? std::span<uint8_t>(working[w - 1]) : std::span<uint8_t>();
    }
    void Autosave() override { ++autosaves; }
    void SetControlMethod(int32_t v) override { settings[0] = v; }
    void SetSlowMotionLevel(int32_t v) override { settings[1] = v; }
    void SetDPadPosition(int32_t v) override { settings[2] = v; }
    int32_t GetControlMethod() override { return settings[0]; }
    int32_t GetSlowMotionLevel() override { return settings[1]; }
    int32_t GetDPadPosition() override { return settings[2]; }
    // A null name is stored under "<null>", so a test can see that a call came without a name.
    void SetNamedPreference(const char* name, uint32_t value) override { preferences[name ? name : "<null>"] = value; }
    // `lastAsked` records each name asked for. A missing name returns false and leaves `*value`
    // untouched.
    bool GetNamedPreference(const char* name, uint32_t* value) override {
        lastAsked = name ? name : "<null>";
        auto it = preferences.find(lastAsked);
        if (it == preferences.end()) return false;
        *value = it->second;
        return true;
    }
    void OpenAchievementsGui() override { ++guis; }
    GamingPlatformBase* GetGamingPlatform() override { return platform; }

    // Pointer to stored record s inside the snapshot buffer.
    uint8_t* Slot(uint32_t s) { return GetSnapshotRecord(snapshot.data(), s); }

    std::vector<uint8_t> snapshot;
    std::vector<uint8_t> working[3];
    int autosaves = 0, guis = 0;
    // Control method 0, slow motion 1 and D-pad 1 until a setter changes them.
    int32_t settings[3] = {0, 1, 1};
    std::map<std::string, uint32_t> preferences;
    std::string lastAsked;
    GamingPlatformBase* platform = nullptr;
};

class LuaLibSavesTest : public ::testing::Test {
protected:
    // The application is installed before LuaLib loads, and `L` is an alias that keeps the scripts
    // short.
    LuaLibSavesTest() {
        LuaAppView::Install(&app);
        PreloadModule<LuaLib>(host.L());
        EXPECT_EQ(Run("require 'LuaLib' L = LuaLib"), "");
    }
    ~LuaLibSavesTest() override { LuaAppView::Install(nullptr); }

    // Clears the stack after each chunk so values do not pile up between calls.
    std::string Run(const std::string& code) {
        std::string error = host.Run(code);
        lua_settop(host.L(), 0);
        return error;
    }
    // The value of one expression, as text ("<error: ...>" on an error).
    std::string Eval(const std::string& code) {
        // The stack is emptied before the run, so index -1 is the result. The text is copied into
        // a std::string before the stack is cleared again, because the pointer from `lua_tostring`
        // is not valid after the pop.
        lua_settop(host.L(), 0);
        const std::string error = host.Run("return tostring(" + code + ")");
        if (!error.empty()) return "<error: " + error + ">";
        std::string s = lua_tostring(host.L(), -1);
        lua_settop(host.L(), 0);
        return s;
    }
    // Each expression must be true.
    void ExpectTrue(std::initializer_list<const char*> expressions) {
        for (const char* e : expressions) EXPECT_EQ(Eval(e), "true") << e;
    }

    RecordingApp app;
    hosttest::Host host;
};

TEST_F(LuaLibSavesTest, InitialisedSnapshotReadsItsDefaults) {
    // After init, working record 1 is used and holds the default health, continues, level and
    // position. It has no king level and empty sets and texts.
    ASSERT_EQ(Run("L.BVInitSnapshot(1) t = L.BVGetSnapshot(1)"), "");
    ExpectTrue({"t.bUsed == true", "t.bLastPlayed == false", "t.health == 4", "t.healthMax == 4",
                "t.continuesMax == 3", "t.sCurLevel == 'YRA'", "t.noloX == -49.39", "t.noloY == 5.62",
                "t.sKingLevel == nil", "t.kingWaypoint == nil", "next(t.tWindPowers) == nil", "next(t.tItems) == nil",
                "t.wind == 0 and t.windMax == 0 and t.windRestored == 0 and t.collectables == 0",
                "t.equippedItem == 0 and t.continueBits == 0 and t.saveSlot == 0 and t.playTime == 0",
                "t.creatorId == '' and t.creatorName == ''"});
    // `BVInitSnapshot` returns no values.
    EXPECT_EQ(Eval("select('#', L.BVInitSnapshot(1))"), "0");

    // The level and the position arguments: the marker and fewer arguments
    // keep the default position, a non-number moves it to 0.
    struct Row {
        const char* call;
        const char* check;
    } rows[] = {
        {"L.BVInitSnapshot(1, 'L', 1000000000)", "t.sCurLevel == 'L' and t.noloX == -49.39 and t.noloY == 5.62"},
        {"L.BVInitSnapshot(1, 'L', 'x')", "t.noloX == 0 and t.noloY == 5.62"},
        {"L.BVInitSnapshot(1, 'L', 3, 4.5)", "t.noloX == 3 and t.noloY == 4.5"},
        {"L.BVInitSnapshot(1, 'L', nil, 1000000000)", "t.noloX == 0 and t.noloY == 5.62"},
        {"L.BVInitSnapshot(1, {})", "t.sCurLevel == 'YRA'"},
        {"L.BVInitSnapshot(1, string.rep('v', 40))", "t.sCurLevel == string.rep('v', 31)"},
    };
    // Each row reinitialises slot 1 and reads it afresh, so the rows do not affect one another.
    for (const Row& row : rows) {
        ASSERT_EQ(Run(std::string(row.call) + " t = L.BVGetSnapshot(1)"), "") << row.call;
        EXPECT_EQ(Eval(row.check), "true") << row.call;
    }
}

TEST_F(LuaLibSavesTest, ClearedSnapshotIsUnusedWithDefaults) {
    // Filling with 0x5A shows that clearing rewrites the whole record, up to the last flag byte at
    // `kFlags + 127`.
    app.working[1].assign(kSnapshotRecordSize, 0x5A);
    ASSERT_EQ(Run("L.BVClearSnapshot(2) t = L.BVGetSnapshot(2)"), "");
    ExpectTrue({"t.bUsed == false", "t.health == 4", "t.continuesMax == 3", "t.sCurLevel == 'YRA'",
                "t.noloX == -49.39", "t.sKingLevel == nil", "next(t.tItems) == nil", "t.creatorName == ''"});
    EXPECT_EQ(app.working[1][F::kFlags + 127], 0);
}

TEST_F(LuaLibSavesTest, SetSnapshotWritesEveryFieldInItsWidth) {
    // Expected results: `bUsed` becomes true though it is not given, and `bLastPlayed` is not
    // written by `BVSetSnapshot`. Health 260 keeps its low byte, 4. Collectables 70000 wraps in 16
    // bits to 4464. Wind power 16 is set by the value 0 because 0 is truthy in Lua, and index 17
    // is dropped.
    ASSERT_EQ(Run("L.BVClearSnapshot(1) "
                  "L.BVSetSnapshot(1, {bLastPlayed = true, health = 260, healthMax = 5, wind = 2, windMax = 3, "
                  "windRestored = 1, collectables = 70000, equippedItem = 7, continuesMax = 2, continueBits = 5, "
                  "saveSlot = 4, playTime = -12, sCurLevel = 'HUB', noloX = 1.5, noloY = -2.25, sKingLevel = 'K', "
                  "kingWaypoint = 2.6, creatorId = 'id', creatorName = 'Ann', "
                  "tWindPowers = {true, [3] = false, [16] = 0, [17] = true}, tItems = {[2] = 'x'}}) "
                  "t = L.BVGetSnapshot(1)"),
              "");
    ExpectTrue({"t.bUsed == true", "t.bLastPlayed == false", "t.health == 4", "t.healthMax == 5", "t.wind == 2",
                "t.windMax == 3", "t.windRestored == 1", "t.collectables == 70000 - 65536", "t.equippedItem == 7",
                "t.continuesMax == 2", "t.continueBits == 5", "t.saveSlot == 4", "t.playTime == -12",
                "t.sCurLevel == 'HUB'", "t.noloX == 1.5", "t.noloY == -2.25", "t.sKingLevel == 'K'",
                "t.kingWaypoint == 3",  // rounded to nearest by lua_tointeger
                "t.creatorId == 'id'", "t.creatorName == 'Ann'", "t.tWindPowers[1] == true",
                "t.tWindPowers[16] == true", "t.tWindPowers[3] == nil", "t.tWindPowers[17] == nil",
                "t.tItems[2] == true", "t.tItems[1] == nil"});
    EXPECT_EQ(app.working[0][F::kLastPlayed], 0);
    // Wind powers 1 and 16 map to bits 0 and 15, giving 0x8001.
    EXPECT_EQ(SnapshotGetU16(&app.working[0][F::kWindPowers]), 0x8001);

    // A king waypoint without a king level is dropped with it; missing
    // texts and sets are emptied, missing numbers are 0; long texts keep
    // their field's first bytes.
    ASSERT_EQ(Run("L.BVSetSnapshot(1, {kingWaypoint = 3, sCurLevel = string.rep('a', 40), "
                  "creatorName = string.rep('n', 70), creatorId = 5}) t = L.BVGetSnapshot(1)"),
              "");
    ExpectTrue({"t.sKingLevel == nil", "t.kingWaypoint == nil", "t.sCurLevel == string.rep('a', 31)",
                "t.creatorName == string.rep('n', 63)", "t.creatorId == '5'", "next(t.tWindPowers) == nil",
                "next(t.tItems) == nil", "t.health == 0", "t.noloX == 0"});
    // Without a king level, the waypoint word and the level's first byte are zeroed.
    EXPECT_EQ(SnapshotGetU32(&app.working[0][F::kKingWaypoint]), 0u);
    EXPECT_EQ(app.working[0][F::kKingLevel], 0);
    // The 40-character level keeps 31 characters and a terminator in its 32-byte field.
    EXPECT_EQ(app.working[0][F::kCurLevel + 31], 0);

    // The table is the last argument; without one nothing changes.
    const std::vector<uint8_t> before = app.working[0];
    // Each of these calls has something other than a table in last place, so the record stays byte
    // for byte the same.
    ASSERT_EQ(Run("L.BVSetSnapshot(1) L.BVSetSnapshot(1, 5) L.BVSetSnapshot({}, 1)"), "");
    EXPECT_EQ(app.working[0], before);
    // With two tables, the last one wins, so health is 8.
    ASSERT_EQ(Run("L.BVSetSnapshot(1, {health = 9}, {health = 8})"), "");
    EXPECT_EQ(app.working[0][F::kHealth], 8);
}

TEST_F(LuaLibSavesTest, TextsWithoutTheirZeroAreReadToTheirFieldsEnd) {
    ASSERT_EQ(Run("L.BVInitSnapshot(1)"), "");
    // With no terminator anywhere in the field, reading must stop at the field's end, 32 and 64
    // bytes, and not run on into the next field.
    memset(&app.working[0][F::kCurLevel], 'A', F::kLevelTextSize);  // noloX follows at once
    memset(&app.working[0][F::kCreatorName], 'B', F::kCreatorTextSize);
    ASSERT_EQ(Run("t = L.BVGetSnapshot(1)"), "");
    ExpectTrue({"t.sCurLevel == string.rep('A', 32)", "t.creatorName == string.rep('B', 64)"});
}

TEST_F(LuaLibSavesTest, SavingMarksTheLastPlayedSlot) {
    // Saving to slot 2 and then slot 3 leaves the mark only on slot 3, and slot 2 gets the level
    // text with its terminator.
    ASSERT_EQ(Run("L.BVInitSnapshot(1, 'ONE') L.BVSaveSnapshot(1, 2) L.BVSaveSnapshot(1, 3)"), "");
    for (uint32_t s = 0; s < kSnapshotRecordCount; ++s) EXPECT_EQ(app.Slot(s)[F::kLastPlayed], s == 3 ? 1 : 0) << s;
    EXPECT_EQ(memcmp(app.Slot(2) + F::kCurLevel, "ONE", 4), 0);
    // Saving to slot 0 leaves slot 3's mark in place, so slot 0 and slot 3 are both marked.
    ASSERT_EQ(Run("L.BVSaveSnapshot(1, 0)"), "");
    for (uint32_t s = 0; s < kSnapshotRecordCount; ++s)
        EXPECT_EQ(app.Slot(s)[F::kLastPlayed], s == 0 || s == 3 ? 1 : 0) << s;
    // Only the record's 356 bytes move.
    app.working[0][F::kEnd] = 0x77;
    ASSERT_EQ(Run("L.BVSaveSnapshot(1, 5)"), "");
    EXPECT_EQ(app.Slot(5)[F::kEnd], 0);

    // Loading and copying: the stored mark (now slot 5's) comes along.
    ASSERT_EQ(Run("L.BVLoadSnapshot(2, 5) L.BVCopySnapshot(2, 3) t = L.BVGetSnapshot(3)"), "");
    ExpectTrue({"t.bLastPlayed == true", "t.sCurLevel == 'ONE'", "L.BVGetSnapshot(2).bLastPlayed == true"});

    // Numbers outside the records change nothing.
    const std::vector<uint8_t> snapshot = app.snapshot;
    const std::vector<uint8_t> w3 = app.working[2];
    // Invalid numbers: stored slots 7 and -1, and working numbers 4, 0 and -1. Reading an invalid
    // working number gives an empty table.
    ASSERT_EQ(Run("L.BVSaveSnapshot(1, 7) L.BVSaveSnapshot(1, -1) L.BVSaveSnapshot(4, 1) L.BVSaveSnapshot(0, 1) "
                  "L.BVLoadSnapshot(3, 7) L.BVLoadSnapshot(0, 1) L.BVCopySnapshot(1, 4) L.BVCopySnapshot(-1, 3) "
                  "L.BVInitSnapshot(4) L.BVClearSnapshot(0) L.BVSetSnapshot(5, {})"),
              "");
    EXPECT_EQ(app.snapshot, snapshot);
    EXPECT_EQ(app.working[2], w3);
    EXPECT_EQ(Eval("next(L.BVGetSnapshot(4))"), "nil");
    EXPECT_EQ(Eval("next(L.BVGetSnapshot(0))"), "nil");
    EXPECT_EQ(Eval("L.BVGetSnapshot(2.9).sCurLevel"), "ONE");  // truncated to 2
}

TEST_F(LuaLibSavesTest, FlagsOfTheSnapshotAndTheGlobalFlags) {
    // Setting a flag also sets the same global flag in the snapshot, but clearing it does not
    // clear the global one. Flags count from 1, so flag 9 is bit 0 of byte 1.
    ASSERT_EQ(Run("L.BVInitSnapshot(1) L.BVSetFlag(1, 9) L.BVClearFlag(1, 9)"), "");
    EXPECT_EQ(Eval("L.BVTestFlag(1, 9)"), "false");
    EXPECT_EQ(Eval("L.BVTestGlobalFlag(9)"), "true");
    EXPECT_EQ(app.snapshot[kSnapshotGlobalFlagsOffset + 1], 0x01);

    // Flag 1024 is bit 7 of byte 127, the last flag byte. The flag number 3.7 is truncated to 3,
    // which is bit 2 of byte 0.
    ASSERT_EQ(Run("L.BVSetFlag(1, 1024) L.BVSetFlag(2, 3.7)"), "");
    EXPECT_EQ(app.working[0][F::kFlags + 127], 0x80);
    EXPECT_EQ(app.working[1][F::kFlags], 0x04);
    ExpectTrue({"L.BVTestFlag(1, 1024)", "L.BVTestFlag(2, 3)", "not L.BVTestFlag(1, 3)", "L.BVTestGlobalFlag(1024)"});

    const std::vector<uint8_t> snapshot = app.snapshot;
    const std::vector<uint8_t> w1 = app.working[0];
    // Flags 0, 2000, -8, 1025 and 'x', and working number 4, all leave the snapshot and the record
    // unchanged. Tests of those numbers answer false.
    ASSERT_EQ(Run("L.BVSetFlag(1, 0) L.BVSetFlag(1, 2000) L.BVSetFlag(1, -8) L.BVSetFlag(4, 9) L.BVSetFlag(1, 'x') "
                  "L.BVClearFlag(1, 1025)"),
              "");
    EXPECT_EQ(app.snapshot, snapshot);
    EXPECT_EQ(app.working[0], w1);
    for (const char* e : {"L.BVTestFlag(1, 0)", "L.BVTestFlag(4, 9)", "L.BVTestFlag(1, 1025)",
                          "L.BVTestGlobalFlag(0)", "L.BVTestGlobalFlag(-1)", "L.BVTestGlobalFlag(2000)"})
        EXPECT_EQ(Eval(e), "false") << e;
}

TEST_F(LuaLibSavesTest, VersionIdAutosaveAndTheFixedAnswers) {
    // The id is truncated to 77 and stored as a 32-bit word, and it reads back signed, so -3 stays
    // -3.
    ASSERT_EQ(Run("L.BVSetVersionID(77.9)"), "");
    EXPECT_EQ(Eval("L.BVGetVersionID()"), "77");
    EXPECT_EQ(SnapshotGetU32(&app.snapshot[kSnapshotVersionIdOffset]), 77u);
    ASSERT_EQ(Run("L.BVSetVersionID(-3)"), "");
    EXPECT_EQ(Eval("L.BVGetVersionID()"), "-3");

    // Autosave returns nothing and reaches the application exactly once. The remaining functions
    // give fixed answers without touching the application.
    EXPECT_EQ(Eval("select('#', L.BVAutosave())"), "0");
    EXPECT_EQ(app.autosaves, 1);
    EXPECT_EQ(Eval("L.BVIsGameReturningFromManual()"), "false");
    EXPECT_EQ(Eval("select('#', L.BVInitSaveTRC())"), "0");
    EXPECT_EQ(Eval("L.GetBrisvell2PublishingStatus()"), "2");
    EXPECT_EQ(Eval("L.GetLoopdalePublishingStatus()"), "0");
}

TEST_F(LuaLibSavesTest, SettingsAndNamedPreferences) {
    // Settings truncate toward zero (3.9 to 3, -2.7 to -2), and a non-number gives 0.
    ASSERT_EQ(Run("L.SetSlowMotionLevelSetting(3.9) L.SetControlMethodSetting(-2.7) L.SetDPadPositionSetting('x')"), "");
    EXPECT_EQ(app.settings[0], -2);
    EXPECT_EQ(app.settings[1], 3);
    EXPECT_EQ(app.settings[2], 0);
    EXPECT_EQ(Eval("L.GetControlMethodSetting()"), "-2");
    EXPECT_EQ(Eval("L.GetSlowMotionLevelSetting()"), "3");
    EXPECT_EQ(Eval("L.GetDPadPositionSetting()"), "0");

    // A missing preference reads as 0. A stored value of 7.8 is truncated to 7, and a nil name
    // reaches the application as a null pointer.
    EXPECT_EQ(Eval("L.GetNamedPreference('missing')"), "0");
    ASSERT_EQ(Run("L.SetNamedPreference('volume', 7.8) L.SetNamedPreference(nil, 4)"), "");
    EXPECT_EQ(app.preferences["volume"], 7u);
    EXPECT_EQ(app.preferences["<null>"], 4u);
    EXPECT_EQ(Eval("L.GetNamedPreference('volume')"), "7");
    EXPECT_EQ(Eval("L.GetNamedPreference()"), "4");
    EXPECT_EQ(app.lastAsked, "<null>");  // no name reads the unnamed value
}

TEST_F(LuaLibSavesTest, LocalPlayerAndAchievements) {
    // With no platform installed, and then with a platform that has no name, there is no local
    // player, and the name and id are empty.
    for (const char* e : {"L.GPThereIsLocalPlayer() == false", "L.GPGetLocalPlayerName() == ''",
                          "L.GPGetLocalPlayerId() == ''"})
        EXPECT_EQ(Eval(e), "true") << e;
    TestPlatform platform;
    app.platform = &platform;
    for (const char* e : {"L.GPThereIsLocalPlayer() == false", "L.GPGetLocalPlayerName() == ''",
                          "L.GPGetLocalPlayerId() == ''"})
        EXPECT_EQ(Eval(e), "true") << e;
    platform.name = "Ann";
    platform.id = "42";
    const int asked = platform.asked;
    ExpectTrue({"L.GPThereIsLocalPlayer() == true", "L.GPGetLocalPlayerName() == 'Ann'",
                "L.GPGetLocalPlayerId() == '42'"});
    EXPECT_EQ(platform.asked, asked + 3);  // a fresh record each call
    // Initialising a snapshot takes the creator name and id from the local player.
    ASSERT_EQ(Run("L.BVInitSnapshot(1) t = L.BVGetSnapshot(1)"), "");
    ExpectTrue({"t.creatorName == 'Ann'", "t.creatorId == '42'"});

    // Without an achievements service the two functions do nothing.
    ASSERT_EQ(Run("L.GPUpdateAchievement('a', 50) L.GPClearAchievements()"), "");
    EXPECT_TRUE(platform.achievements.GetEntries().empty());
    platform.withAchievements = true;
    // The string '70' is converted to the number 70 for the progress.
    ASSERT_EQ(Run("L.GPUpdateAchievement('a', 50) L.GPUpdateAchievement('b', '70')"), "");
    ASSERT_EQ(platform.achievements.GetEntries().count("a"), 1u);
    EXPECT_EQ(platform.achievements.GetEntries().at("a").progress, 50.0f);
    EXPECT_EQ(platform.achievements.GetEntries().at("b").progress, 70.0f);
    ASSERT_EQ(Run("L.GPClearAchievements()"), "");
    EXPECT_TRUE(platform.achievements.GetEntries().empty());

    ASSERT_EQ(Run("L.GPOpenAchievementsGui()"), "");
    EXPECT_EQ(app.guis, 1);
    // The pointer is reset before the local platform goes out of scope.
    app.platform = nullptr;
}

TEST_F(LuaLibSavesTest, WithoutAnApplicationEverythingAnswersNeutrally) {
    // With no application, every call must run without a Lua error. Reads give an empty table,
    // false, 0 or '', and no buffer or counter changes.
    LuaAppView::Install(nullptr);
    ASSERT_EQ(Run("L.BVInitSnapshot(1) L.BVSetSnapshot(1, {health = 2}) L.BVSaveSnapshot(1, 1) L.BVSetFlag(1, 3) "
                  "L.BVSetVersionID(4) L.BVAutosave() L.SetControlMethodSetting(5) L.SetNamedPreference('a', 1) "
                  "L.GPUpdateAchievement('a', 1) L.GPClearAchievements() L.GPOpenAchievementsGui()"),
              "");
    ExpectTrue({"next(L.BVGetSnapshot(1)) == nil", "L.BVTestFlag(1, 3) == false", "L.BVTestGlobalFlag(3) == false",
                "L.BVGetVersionID() == 0", "L.GetControlMethodSetting() == 0", "L.GetNamedPreference('a') == 0",
                "L.GPThereIsLocalPlayer() == false", "L.GPGetLocalPlayerName() == ''"});
    EXPECT_EQ(app.working[0][F::kUsed], 0);
    EXPECT_EQ(app.autosaves, 0);
}

// Save blocks as a file may hold them, mutated, taken over and read back
// through every slot: nothing is read outside the block (the sanitizer
// build sees such reads) and every read gives a whole table.
TEST_F(LuaLibSavesTest, MutatedSaveBlocksReadBackThroughEverySlot) {
    // Writes slots 0 to 6 with full-length texts, king data, items and a flag each. `readAll`
    // loads each slot into working record 2, asserts the text lengths and the king waypoint, and
    // counts the used slots.
    ASSERT_EQ(Run("for s = 0, 6 do "
                  "  L.BVInitSnapshot(1, string.rep('L', 31), s, -s) "
                  "  L.BVSetSnapshot(1, {sCurLevel = string.rep('C', 31), sKingLevel = string.rep('K', 31), "
                  "    kingWaypoint = s + 1, creatorId = string.rep('i', 63), creatorName = string.rep('n', 63), "
                  "    tItems = {true, true}, playTime = 1000 * s}) "
                  "  L.BVSetFlag(1, s * 100 + 1) L.BVSaveSnapshot(1, s) "
                  "end "
                  "function readAll() "
                  "  local n = 0 "
                  "  for s = 0, 6 do "
                  "    L.BVLoadSnapshot(2, s) "
                  "    local t = L.BVGetSnapshot(2) "
                  "    assert(type(t.sCurLevel) == 'string' and #t.sCurLevel <= 32 and #t.creatorName <= 64) "
                  "    if t.sKingLevel then assert(#t.sKingLevel <= 32 and t.kingWaypoint > 0) end "
                  "    n = n + (t.bUsed and 1 or 0) "
                  "  end "
                  "  return n "
                  "end"),
              "");
    const std::vector<uint8_t> written = app.snapshot;
    // The fixed seed makes every run mutate the same way.
    std::mt19937 rng(0x5AFE);
    lua_State* L = host.L();
    uint32_t taken = 0;
    for (int i = 0; i < 10000; ++i) {
        std::vector<uint8_t> bytes = written;
        testsupport::MutateBytes(bytes, rng, true);
        // A short block must not be read past its end.
        std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        // `TakeOverSnapshot` reports whether the block was taken. `readAll` runs either way, so a
        // rejected block must also leave a snapshot that reads back whole.
        if (TakeOverSnapshot(app.snapshot.data(), exact.data(), exact.size())) ++taken;
        lua_settop(L, 0);
        lua_getglobal(L, "readAll");
        // A failed assertion in the script names the iteration and the Lua message.
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << i << ": " << lua_tostring(L, -1);
        lua_settop(L, 0);
    }
    // The mutations must both pass and fail the take-over checks: more than 1000 blocks taken, but
    // not all 10000.
    EXPECT_GT(taken, 1000u);
    EXPECT_LT(taken, 10000u);
}

}  // namespace
