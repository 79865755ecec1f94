// The LuaLib game-flow, player, timing and media functions over a test
// subgame view, a recording application view and the recording game audio.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/support/RecordingGameAudio.h"
#include "luabind/LuaClass.h"
#include "lualib/LuaAppView.h"
#include "lualib/LuaLib.h"
#include "lualib/LuaLibFlow.h"
#include "lualib/QuesselLib.h"
#include "lualib/SeasonCollisionMask.h"
#include "lualib/support/SubgameScript.h"
#include "script/support/HostState.h"

namespace {

// The view records the split mode and time factors it is given, and reports a settable local
// player number.
class FlowView : public subgametest::TestView {
public:
    void SetSplitMode(int32_t mode) override { splitMode = mode; }
    int32_t GetLocalPlayerNumber() const override { return localPlayer; }
    void SetTimeFactors(float w, float s) override {
        world = w;
        script = s;
    }
    int32_t localPlayer = 0;
    float world = 1.0f, script = 1.0f;
};

class FlowApp : public LuaAppView {
public:
    void UpdateFireLight(bool, const float*) override {}
    void SetSHLightingData(float) override {}
    // Returns the address of levelStorage, so a level load yields a non-null level.
    Level* LoadLevel(const char*, SharedPhyWorld*, const float*, const char*) override {
        return reinterpret_cast<Level*>(&levelStorage);
    }
    void ReleaseLevel(Level*) override {}
    void SetLevelWinter(Level*, bool winter) override {
        // The season mask is logged at the moment of the call. This lets the winter test check
        // that the mask was already changed when the level was told to rebuild.
        log.push_back(std::string("winter ") + (winter ? "1" : "0") + " mask " +
                      std::to_string(SeasonCollisionMask::Get()));
    }
    void Quit() override { running = false; }
    // A one-shot flag: reading it clears it, so a second query answers false.
    bool TakeHasBeenSuspended() override {
        const bool was = suspended;
        suspended = false;
        return was;
    }
    // Each request with true adds 1 and each with false takes 1 away, so the counter holds the net
    // balance of requests.
    void RequestFullFrameRate(bool on) override { requests += on ? 1 : -1; }
    void ClearFireLight() override { log.push_back("clear fire light"); }
    void LoadOverlay(uint32_t slot, const char* name) override {
        log.push_back("load " + std::to_string(slot) + " " + name);
    }
    void UnloadOverlay(uint32_t slot) override { log.push_back("unload " + std::to_string(slot)); }

    int levelStorage = 0;
    bool running = true;
    bool suspended = false;
    int requests = 0;
    std::vector<std::string> log;
};

class LuaLibFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The view and app are installed globally before the libraries are required. TearDown
        // removes them because both are members that die with the fixture.
        SubgameView::Install(&view);
        LuaAppView::Install(&app);
        SeasonCollisionMask::Reset();
        PreloadModule<LuaLib>(host.L());
        PreloadModule<QuesselLib>(host.L());
        ASSERT_EQ(host.Run("require 'LuaLib' require 'QuesselLib'"), "");
    }
    void TearDown() override {
        // A level created through QuesselLib in one test is shut down here so it does not carry
        // into the next test.
        QuesselLib::Shutdown();
        SeasonCollisionMask::Reset();
        SubgameView::Install(nullptr);
        LuaAppView::Install(nullptr);
    }
    void Run(const std::string& code) {
        ASSERT_EQ(host.Run(code), "") << code;
        lua_settop(host.L(), 0);
    }
    // The single result of an expression.
    double Number(const std::string& code) {
        lua_settop(host.L(), 0);
        EXPECT_EQ(host.Run("return " + code), "") << code;
        // A non-number result becomes NaN, which never compares equal, so the caller's EXPECT
        // fails.
        const double v = lua_type(host.L(), -1) == LUA_TNUMBER ? lua_tonumber(host.L(), -1) : NAN;
        lua_settop(host.L(), 0);
        return v;
    }
    std::string Type(const std::string& code) {
        lua_settop(host.L(), 0);
        EXPECT_EQ(host.Run("return " + code), "") << code;
        // "none" means no value was returned at all. A returned nil gives "nil".
        const std::string t = lua_gettop(host.L()) ? lua_typename(host.L(), lua_type(host.L(), -1)) : "none";
        lua_settop(host.L(), 0);
        return t;
    }
    bool Bool(const std::string& code) {
        lua_settop(host.L(), 0);
        EXPECT_EQ(host.Run("return " + code), "") << code;
        const bool v = lua_toboolean(host.L(), -1) != 0;
        lua_settop(host.L(), 0);
        return v;
    }

    audiotest::RecordingGameAudio audio;
    FlowView view;
    FlowApp app;
    // The members are destroyed in reverse order, so the host goes before the app, the view and
    // the audio recorder.
    hosttest::Host host;
};

TEST_F(LuaLibFlowTest, PlayersSplitModeAndTimeFactors) {
    view.context = 0;
    EXPECT_EQ(Number("LuaLib.GetCurPlayer()"), 0.0);
    view.context = 3;
    EXPECT_EQ(Number("LuaLib.GetCurPlayer()"), 3.0);
    view.context = 7;
    // A context of 7 reads back as player 5.
    EXPECT_EQ(Number("LuaLib.GetCurPlayer()"), 5.0);
    view.localPlayer = 2;
    EXPECT_EQ(Number("LuaLib.GetLocalPlayer()"), 2.0);
    // The fractional mode 3.8 is cut down to 3.
    Run("LuaLib.SetSplitScreenMode(3.8)");
    EXPECT_EQ(view.splitMode, 3);

    struct Row {
        const char* call;
        float world, script;
    } rows[] = {
        {"LuaLib.SetTimeFactor(0.5)", 0.5f, 0.5f},
        {"LuaLib.SetTimeFactor(0.5, -1)", 0.5f, 0.5f},
        {"LuaLib.SetTimeFactor(0.5, 2)", 0.5f, 2.0f},
        {"LuaLib.SetTimeFactor()", 0.0f, 0.0f},
        {"LuaLib.SetTimeFactor(0.25, 'x')", 0.25f, 0.0f},
    };
    for (const Row& row : rows) {
        // Both fields are preset to 9 so each row shows that it wrote both values.
        view.world = view.script = 9.0f;
        Run(row.call);
        EXPECT_EQ(view.world, row.world) << row.call;
        EXPECT_EQ(view.script, row.script) << row.call;
    }
}

TEST_F(LuaLibFlowTest, RandomNumbers) {
    // The upper bound is exclusive: (3, 7) yields the integers 3 to 6, and all four appear within
    // 10000 draws.
    ASSERT_EQ(host.Run("local seen = {} for i = 1, 10000 do local r = LuaLib.nextRandInt(3, 7) "
                       "if r < 3 or r > 6 or r ~= math.floor(r) then error('out of range ' .. r) end "
                       "seen[r] = true end "
                       "assert(seen[3] and seen[4] and seen[5] and seen[6])"),
              "");
    for (int i = 0; i < 100; ++i) {
        const double r = Number("LuaLib.nextRandInt()");
        ASSERT_GE(r, 0.0);
        ASSERT_LE(r, 2147483648.0);
        ASSERT_EQ(r, std::floor(r));
        const double f = Number("LuaLib.nextRandF()");
        ASSERT_GE(f, 0.0);
        ASSERT_LT(f, 1.0);
    }
    // Equal bounds answer the low bound; bounds far apart neither overflow
    // nor leave the range; reversed bounds stay on the low bound's side.
    EXPECT_EQ(Number("LuaLib.nextRandInt(4, 4)"), 4.0);
    EXPECT_EQ(Number("LuaLib.nextRandInt()") >= 0.0, true);
    for (int i = 0; i < 100; ++i) {
        const double wide = Number("LuaLib.nextRandInt(-2000000000, 2000000000)");
        ASSERT_GE(wide, -2000000000.0);
        ASSERT_LT(wide, 2000000000.0);
        // Reversed bounds (7, 3) land in [7, 11), that is, 7 plus the span of 4 counted upward.
        const double reversed = Number("LuaLib.nextRandInt(7, 3)");
        ASSERT_GE(reversed, 7.0);
        ASSERT_LT(reversed, 11.0);
    }
}

TEST_F(LuaLibFlowTest, ApplicationFlags) {
    EXPECT_FALSE(Bool("LuaLib.HasBeenSuspended()"));
    app.suspended = true;
    EXPECT_TRUE(Bool("LuaLib.HasBeenSuspended()"));
    // The second read is false because the app's flag is cleared when read.
    EXPECT_FALSE(Bool("LuaLib.HasBeenSuspended()"));

    Run("LuaLib.RequestFullFrameRate(true) LuaLib.RequestFullFrameRate(true) LuaLib.RequestFullFrameRate(false)");
    // Two requests with true and one with false leave a net count of 1.
    EXPECT_EQ(app.requests, 1);

    // RequestShutDown returns its last argument, or nil when called with none.
    EXPECT_EQ(Number("LuaLib.RequestShutDown(1, 2)"), 2.0);
    EXPECT_EQ(Number("LuaLib.RequestShutDown(4)"), 4.0);
    EXPECT_EQ(Type("LuaLib.RequestShutDown()"), "nil");
    EXPECT_EQ(Number("LuaLib.GetShutDownTime()"), 0.0);

    Run("LuaLib.SetVFXAdvanceRate(0.25)");
    EXPECT_EQ(GetLuaVFXAdvanceRate(), 0.25f);
    Run("LuaLib.SetVFXAdvanceRate('x')");
    // A non-number rate sets 0.
    EXPECT_EQ(GetLuaVFXAdvanceRate(), 0.0f);

    Run("LuaLib.LuaLevelUnloaded()");
    EXPECT_EQ(app.log, std::vector<std::string>{"clear fire light"});
    Run("LuaLib.Quit()");
    EXPECT_FALSE(app.running);

    // Movies without a player: none can play and playback is done.
    EXPECT_FALSE(Bool("LuaLib.CanPlayMovieFile('intro')"));
    EXPECT_TRUE(Bool("LuaLib.MoviePlaybackDone()"));
}

TEST_F(LuaLibFlowTest, SetWinterSetsTheMaskBeforeTheLevelRebuilds) {
    // Without a level only the mask changes.
    Run("LuaLib.SetWinter(false, true)");
    // With no level loaded, only the mask changes and the app is not called.
    EXPECT_EQ(SeasonCollisionMask::Get(), 0xFFFFFFF4u);
    EXPECT_TRUE(app.log.empty());

    // Creating a level through QuesselLib gives SetWinter a level to pass to the app.
    Run("QuesselLib.Create('lvl', '')");
    ASSERT_NE(QuesselLib::GetCurrentLevel(), nullptr);
    Run("LuaLib.SetWinter(true, false)");
    EXPECT_EQ(SeasonCollisionMask::Get(), 0xFFFFFF9Fu);
    Run("LuaLib.SetWinter(false, true)");
    EXPECT_EQ(SeasonCollisionMask::Get(), 0xFFFFFFF4u);
    // The first argument is the winter flag passed to the app. Each log entry already carries the
    // new mask, so the mask is set before the level rebuilds.
    EXPECT_EQ(app.log, (std::vector<std::string>{"winter 1 mask " + std::to_string(0xFFFFFF9Fu),
                                                 "winter 0 mask " + std::to_string(0xFFFFFFF4u)}));
}

TEST_F(LuaLibFlowTest, OverlaysAndAudio) {
    Run("LuaLib.LoadStoryOverlay('intro', 1) LuaLib.LoadStoryOverlay({}) LuaLib.UnloadStoryOverlay() "
        "LuaLib.UnloadStoryOverlay(3)");
    // Slots outside 0 to 3 would reach the game's own slots or past the
    // last one: nothing happens.
    Run("LuaLib.LoadStoryOverlay('x', -3) LuaLib.LoadStoryOverlay('x', 4) LuaLib.UnloadStoryOverlay(-1) "
        "LuaLib.UnloadStoryOverlay(4)");
    // Story slots are offset by 9: slot 1 goes to 10, and a missing slot goes to 9. A non-string
    // name leaves only the "Production\GUI\" prefix.
    EXPECT_EQ(app.log, (std::vector<std::string>{"load 10 Production\\GUI\\intro", "load 9 Production\\GUI\\",
                                                 "unload 9", "unload 12"}));

    app.log.clear();
    Run("LuaLib.LoadAudioOverlay() LuaLib.UnloadAudioOverlay()");
    EXPECT_EQ(app.log, (std::vector<std::string>{"load 8 Main_Audio", "unload 8"}));
    // Unloading the audio overlay stops all sounds and then the music.
    EXPECT_EQ(audio.controlCalls, (std::vector<std::string>{"stop all", "music stop 1 0.000000"}));

    audio.controlCalls.clear();
    Run("LuaLib.SetPauseAllAudio(true) LuaLib.SetPauseAllSFX(true) LuaLib.SetPauseAllSFX(false) "
        "LuaLib.SetPauseAllAudio(false)");
    // Pausing all audio pauses the music before pausing everything else. The SFX calls only pause
    // and resume all, never the music. Resuming all audio resumes the music first.
    EXPECT_EQ(audio.controlCalls,
              (std::vector<std::string>{"music pause 1 0.000000", "pause all", "pause all", "resume all",
                                        "music resume 1 0.000000", "resume all"}));
}

}  // namespace
