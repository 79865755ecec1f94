// The game state machine under a play mode: the frames from the play
// mode's creation to the running subgame, transitions, unloading, the
// removed code path and the post-effect override getters.
#include <gtest/gtest.h>

#include <cstdio>

#include "game/flow/ScreenFadeController.h"
#include "game/mode/PlayGameMode.h"
#include "game/state/GameState.h"
#include "game/state/SubgameSetup.h"
#include "support/GameFlowFixture.h"
#include "support/SubgameFixture.h"

namespace {

using gametest::GameFlowTest;

// A subgame without scripts whose shutdown can refuse.
class PlainSubgame : public SubGame {
public:
    // Counts every shutdown call, refused or not, and returns false while refuse is set.
    // UnloadSubgame then reports failure and keeps the subgame.
    bool Shutdown() override {
        ++shutdowns;
        return !refuse;
    }
    // Per-instance count of advances; the tests compare it before and after frames to see whether
    // the subgame ran.
    void Advance(float) override { ++advances; }
    // Writes nearStart = 1.0 only when enabled and out is non-null. The return value tells the
    // caller whether the subgame overrides depth of field.
    bool GetDOFOverride(DOFOverride* out) override {
        if (dofEnabled && out) out->nearStart = 1.0f;
        return dofEnabled;
    }
    // Static so the count survives the subgame's deletion, which one test checks after deleting
    // the manager; SetUp resets both statics.
    static inline int shutdowns = 0;
    static inline bool refuse = false;
    // Per-instance state: advances counts this subgame's advances, and dofEnabled selects the
    // answer of GetDOFOverride.
    int advances = 0;
    bool dofEnabled = false;
};

// The factory stored in the description's create slot; the state machine builds a PlainSubgame
// through it.
SubGame* MakePlain(const SubgameDescription&) { return new PlainSubgame; }

class CountedDescription : public SetupSubgameDescription {
public:
    CountedDescription() { m_data.create = &MakePlain; }
    // deleted counts destroyed descriptions, which shows that a refused request frees the
    // description it was given.
    ~CountedDescription() override { ++deleted; }
    static inline int deleted = 0;
};

class GameStateTest : public GameFlowTest {
protected:
    // The statics outlive each test, so they are reset here before every test.
    void SetUp() override {
        GameFlowTest::SetUp();
        SubgameServices::Install(&services);
        PlainSubgame::shutdowns = 0;
        PlainSubgame::refuse = false;
        CountedDescription::deleted = 0;
    }
    void TearDown() override {
        GameFlowTest::TearDown();
        // The recording services stay installed until the base teardown has run.
        SubgameServices::Install(nullptr);
    }
    // A manager running a play mode over a plain subgame (the state machine
    // keeps its first request pending since a mode is set).
    PlayGameModeBase* MakePlain() {
        Make();
        // The mode is built on a PlayGameState holding a fresh CountedDescription, so a later
        // deletion shows up in deleted.
        auto* mode = new PlayGameModeBase(new PlayGameState(new CountedDescription, 5));
        manager->SetMode(mode);
        return mode;
    }
    // Fade state of channel 0. The trace below expects 1, then 2, then 3 while fading in, and 0
    // once the fade-in has finished.
    uint32_t FadeState() const { return ScreenFadeController::Get()->GetState(0); }
    // Advances until the phase is reached; false after 60 frames.
    bool RunTo(int32_t phase) {
        // The phase is checked before each advance, so a phase already reached costs no frame; at
        // most 60 frames of 0.1 s are run.
        for (int i = 0; i < 60; ++i) {
            if (GameState::Get()->GetPhase() == phase) return true;
            manager->Advance(0.1f);
        }
        return GameState::Get()->GetPhase() == phase;
    }

    // The recording services installed in SetUp for every test.
    gametest::RecordingServices services;
};

// Follows the frames from the play mode's creation to the running subgame, with an expected row of
// state for each frame, then checks the script log, the pause counts and the fade-in.
TEST_F(GameStateTest, TraceFromThePlayModeToTheRunningSubgame) {
    Make();
    lua_State* L = GameLuaEnvironment::Get()->GetState();
    // Makes gametest::CurrentContextIndex callable from scripts under that name.
    lua_register(L, "CurrentContextIndex", &gametest::CurrentContextIndex);
    // The search list's name becomes the package.preload key, with a leading '@' skipped, so
    // requiring the module loads the logging module instead of a file.
    const fString list = LuaSubgame::BuildModuleSearchList("#lua/Production/_brisvellModule");
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, &gametest::LoadLoggingModule);
    lua_setfield(L, -2, list.CStr() + (list.CStr()[0] == '@' ? 1 : 0));
    // Pops the preload and package tables.
    lua_pop(L, 2);

    // Boot, then the logo's two frames; the next frame enters state 11.
    for (int i = 0; i < 3; ++i) manager->Advance(0.1f);
    // One row per advance: the expected phase, whether a transition is pending, the current kind,
    // the fade state, whether the mode has a subgame, the settle count, and whether the subgame
    // was advanced that frame.
    struct Frame {
        int32_t phase;
        bool pending;
        int32_t current;
        uint32_t fade;
        bool subgame;
        int32_t settle;
        bool advanced;
    } frames[] = {
        {9, true, -1, 1, false, 0, false},   // 1: the play mode is made and advanced
        {9, true, -1, 2, false, 0, false},   // 2
        {0, false, 0, 2, false, 0, false},   // 3: kind 0 completes
        {0, false, 20, 2, false, 0, false},  // 4: kind 20 requested and completed
        {1, false, 20, 2, false, 0, false},  // 5: phase 0 pauses
        {4, false, 20, 2, true, 0, false},   // 6: phases 1 and 3
        {4, false, 20, 2, true, 1, false},  {4, false, 20, 2, true, 2, false}, {4, false, 20, 2, true, 3, false},
        {4, false, 20, 2, true, 4, false},  {4, false, 20, 2, true, 5, false},
        {7, false, 20, 3, true, 6, true},    // 12: started, fading in, first advance
    };
    // The 1-based frame number, streamed into every failure message.
    int n = 0;
    // Each vector starts with the initial pause count and gains an entry only when the count
    // changes, so {0, 1, 0} means one pause followed by one resume.
    std::vector<int32_t> pauses{manager->GetAudio().pauseCount}, musicPauses{manager->GetMusic().pauseCount};
    for (const Frame& f : frames) {
        ++n;
        // Cleared before every advance, so WasSubgameAdvanced reflects only this frame.
        PlayGameModeBase::ClearSubgameAdvanced();
        manager->Advance(0.1f);
        if (manager->GetAudio().pauseCount != pauses.back()) pauses.push_back(manager->GetAudio().pauseCount);
        if (manager->GetMusic().pauseCount != musicPauses.back())
            musicPauses.push_back(manager->GetMusic().pauseCount);
        GameState* state = GameState::Get();
        ASSERT_NE(state, nullptr) << n;
        EXPECT_EQ(manager->GetAppState()->GetState(), 11) << n;
        EXPECT_EQ(state->GetPhase(), f.phase) << n;
        EXPECT_EQ(state->IsTransitionPending(), f.pending) << n;
        EXPECT_EQ(state->GetCurrentKind(), f.current) << n;
        EXPECT_EQ(FadeState(), f.fade) << n;
        EXPECT_EQ(PlayGameModeBase::GetCurrent()->GetSubgame() != nullptr, f.subgame) << n;
        EXPECT_EQ(state->GetSettleCount(), f.settle) << n;
        EXPECT_EQ(PlayGameModeBase::WasSubgameAdvanced(), f.advanced) << n;
        // Frame 4 is the frame where kind 20 is requested and completed, so the request's fade
        // duration, fade flag and description are checked there.
        if (n == 4) {
            EXPECT_EQ(state->GetRequestedKind(), 20);
            EXPECT_FLOAT_EQ(state->GetFadeDuration(), 0.5f);
            EXPECT_TRUE(state->GetFadeFlag());
            EXPECT_EQ(state->GetDescription()->GetName(), fString("Production\\Brisvell"));
        }
    }
    EXPECT_EQ(flow.log, (std::vector<std::string>{"controllers reset"}));
    // The music and the effects paused once and resumed.
    EXPECT_EQ(pauses, (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(musicPauses, (std::vector<int32_t>{0, 1, 0}));
    // Collects LOG[1], LOG[2], and so on, until the first nil; the final pop removes that nil and
    // the LOG table.
    std::vector<std::string> script;
    lua_getglobal(L, "LOG");
    for (int i = 1;; ++i) {
        lua_rawgeti(L, -1, i);
        if (lua_isnil(L, -1)) break;
        script.push_back(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    ASSERT_GE(script.size(), 13u);
    // The seventh log entry is the machine-local init, carrying the 5 given to the game state.
    EXPECT_EQ(script[6], "MachineLocalInit @5");
    // rfind(prefix, 0) == 0 means the last entry starts with "MachineLocalAdvance 0.1".
    EXPECT_EQ(script.back().rfind("MachineLocalAdvance 0.1", 0), 0u) << script.back();

    // Phase 7 lasts while the screen fades in, then the game runs.
    GameState* state = GameState::Get();
    // The loop is capped at 30 frames, so a fade that never ends fails the checks instead of
    // hanging.
    int frames7 = 0;
    while (state->GetPhase() == GameState::kFadingIn && frames7 < 30) {
        const uint32_t before = FadeState();
        PlayGameModeBase::ClearSubgameAdvanced();
        manager->Advance(0.1f);
        EXPECT_TRUE(PlayGameModeBase::WasSubgameAdvanced());
        // The phase turns to running exactly on the frame that began with fade state 0, and the
        // subgame is advanced on every frame of the fade.
        EXPECT_EQ(state->GetPhase() == GameState::kRunning, before == 0u);
        ++frames7;
    }
    EXPECT_EQ(state->GetPhase(), GameState::kRunning);
    EXPECT_GT(frames7, 1);
    EXPECT_EQ(PlayGameModeBase::GetCurrent()->GetControlContext(), 11u);
}

// While the first request is pending, a second one is refused and its description deleted. A
// negative fade duration sets no fade flag and completes on the next frame. Kind 0 runs no
// subgame. A request for kind 21 stays pending, with current kind −1, while the subgame still
// exists.
TEST_F(GameStateTest, TransitionsWhilePendingAndWithoutFade) {
    PlayGameModeBase* mode = MakePlain();
    GameState* state = mode->GetGameState();
    EXPECT_FALSE(state->RequestTransition(3, new CountedDescription, 1.0f));
    // The refused request's description was deleted, and the requested kind is unchanged.
    EXPECT_EQ(CountedDescription::deleted, 1);
    EXPECT_EQ(state->GetRequestedKind(), 0);

    ASSERT_TRUE(RunTo(GameState::kRunning));
    auto* subgame = static_cast<PlainSubgame*>(mode->GetSubgame());
    ASSERT_NE(subgame, nullptr);
    const int advanced = subgame->advances;
    EXPECT_GT(advanced, 0);

    // Below 0.0: no fade, the transition completes on the next frame.
    ASSERT_TRUE(state->RequestTransition(0, nullptr, -1.0f));
    EXPECT_FALSE(state->GetFadeFlag());
    manager->Advance(0.1f);
    EXPECT_FALSE(state->IsTransitionPending());
    EXPECT_EQ(state->GetCurrentKind(), 0);
    EXPECT_EQ(state->GetPhase(), 0);
    // Kind 0 runs no subgame.
    manager->Advance(0.1f);
    // The advance count is unchanged, so kind 0 did not advance the subgame.
    EXPECT_EQ(subgame->advances, advanced);

    // A game kind is refused while the subgame still exists.
    ASSERT_TRUE(state->RequestTransition(21, nullptr, -1.0f));
    manager->Advance(0.1f);
    EXPECT_TRUE(state->IsTransitionPending());
    EXPECT_EQ(state->GetCurrentKind(), -1);
}

// A fading request made during the settle phase still completes on the very next frame, and the
// settle count goes back to 0.
TEST_F(GameStateTest, TransitionDuringTheSettleCompletesAtOnce) {
    PlayGameModeBase* mode = MakePlain();
    GameState* state = mode->GetGameState();
    ASSERT_TRUE(RunTo(GameState::kSettle));
    ASSERT_TRUE(state->RequestTransition(0, nullptr, 0.5f));
    manager->Advance(0.1f);
    EXPECT_FALSE(state->IsTransitionPending());
    EXPECT_EQ(state->GetCurrentKind(), 0);
    EXPECT_EQ(state->GetPhase(), 0);
    EXPECT_EQ(state->GetSettleCount(), 0);
}

// From the running phase, a 0.3 s fade request first moves to the fading-out phase and stays
// pending for more than one frame. Once done, the kind is 0 and the fade state is 2.
TEST_F(GameStateTest, FadingTransitionWaitsForTheFadeOut) {
    PlayGameModeBase* mode = MakePlain();
    GameState* state = mode->GetGameState();
    ASSERT_TRUE(RunTo(GameState::kRunning));
    ASSERT_TRUE(state->RequestTransition(0, nullptr, 0.3f));
    manager->Advance(0.1f);
    EXPECT_EQ(state->GetPhase(), GameState::kFadingOut);
    EXPECT_TRUE(state->IsTransitionPending());
    int frames = 0;
    // The loop is capped at 30 frames so the test cannot hang.
    while (state->IsTransitionPending() && frames < 30) {
        manager->Advance(0.1f);
        ++frames;
    }
    EXPECT_GT(frames, 1);
    EXPECT_EQ(state->GetCurrentKind(), 0);
    EXPECT_EQ(FadeState(), 2u);
}

// Shows what each unload call does with the running subgame, as the expectations below trace.
TEST_F(GameStateTest, UnloadShutsTheSubgameDownAndARefusingOneStays) {
    PlayGameModeBase* mode = MakePlain();
    GameState* state = mode->GetGameState();
    ASSERT_TRUE(RunTo(GameState::kRunning));
    // UnloadSubgame(0) returns true without calling Shutdown.
    EXPECT_TRUE(state->UnloadSubgame(0));
    EXPECT_EQ(PlainSubgame::shutdowns, 0);

    PlainSubgame::refuse = true;
    // A refused shutdown is called once, reports false, and the mode keeps its subgame.
    EXPECT_FALSE(state->UnloadSubgame(20));
    EXPECT_EQ(PlainSubgame::shutdowns, 1);
    EXPECT_NE(mode->GetSubgame(), nullptr);

    PlainSubgame::refuse = false;
    // An accepted shutdown removes the mode's subgame and the current subgame and logs the first
    // camera reset. A second unload finds nothing and calls no shutdown.
    EXPECT_TRUE(state->UnloadSubgame(-1));
    EXPECT_EQ(PlainSubgame::shutdowns, 2);
    EXPECT_EQ(mode->GetSubgame(), nullptr);
    EXPECT_EQ(SubGame::GetCurrent(), nullptr);
    EXPECT_EQ(flow.log.back(), "first camera reset");
    EXPECT_TRUE(state->UnloadSubgame(-1));
    EXPECT_EQ(PlainSubgame::shutdowns, 2);
}

// Deleting the manager frees the running subgame even when its Shutdown refuses. Shutdown is
// called exactly once, and both the current subgame and the GameState are cleared.
TEST_F(GameStateTest, ARefusingSubgameIsStillFreedWithItsMode) {
    MakePlain();
    ASSERT_TRUE(RunTo(GameState::kRunning));
    PlainSubgame::refuse = true;
    delete manager;
    manager = nullptr;
    EXPECT_EQ(PlainSubgame::shutdowns, 1);
    EXPECT_EQ(SubGame::GetCurrent(), nullptr);
    EXPECT_EQ(GameState::Get(), nullptr);
}

// In the child process, StopGame must succeed and enter the stopping phase, and the next frames
// must end the process with exit code 1 and GameState's fatal-error message. Exit codes 3, 4 and 5
// mark a child that failed to reach the running phase, failed to stop, or outlived 60 frames.
TEST_F(GameStateTest, StopGameFadesOutAndTheRemovedPathEndsTheProgram) {
    // The threadsafe style runs the death test in a freshly started copy of the test program, not
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PlayGameModeBase* mode = MakePlain();
            GameState* state = mode->GetGameState();
            if (!RunTo(GameState::kRunning)) std::exit(3);
            if (!state->StopGame() || state->GetPhase() != GameState::kStopping) std::exit(4);
            for (int i = 0; i < 60; ++i) manager->Advance(0.1f);
            std::exit(5);
        },
        ::testing::ExitedWithCode(1),
        "\\[GameState\\] Fatal Error: \\*\\*\\*Code has been called that has been cut because it was apparently unused\\. So if "
        "you hit this error, you'll need to refer to the original code base\\.  line [0-9]+ of .*GameState");
}

// Before any subgame exists, the mode reports its default depth-of-field values, disables fog even
// when given an enabled override, and enables bloom. With a subgame, the rows show that changed is
// 1 exactly when the subgame's answer differs from the call before, starting from not enabled, and
// that nearStart comes from the subgame only while it is enabled.
TEST_F(GameStateTest, OverrideGetters) {
    PlayGameModeBase* mode = MakePlain();
    DOFOverride dof;
    mode->GetDOFOverride(dof);
    EXPECT_EQ(dof.enabled, 1);
    EXPECT_EQ(dof.changed, 0);
    EXPECT_FLOAT_EQ(dof.nearStart, 24.0f);
    EXPECT_FLOAT_EQ(dof.farStart, 32.0f);
    EXPECT_EQ(dof.integer1, 80);
    EXPECT_EQ(dof.integer2, 32);
    EXPECT_FLOAT_EQ(dof.value, 200.0f);
    EXPECT_FLOAT_EQ(dof.nearEnd, 0.2f);
    EXPECT_FLOAT_EQ(dof.farEnd, 800.0f);
    FogOverride fog(true);
    EXPECT_EQ(mode->GetFogOverride(fog).enabled, 0);
    BloomOverride bloom;
    EXPECT_EQ(mode->GetBloomOverride(bloom).enabled, 1);

    ASSERT_TRUE(RunTo(GameState::kRunning));
    auto* subgame = static_cast<PlainSubgame*>(mode->GetSubgame());
    struct Row {
        bool enabled;
        uint8_t changed;
        float nearStart;
    } rows[] = {{false, 0, 24.0f}, {true, 1, 1.0f}, {true, 0, 1.0f}, {false, 1, 24.0f}};
    for (const Row& r : rows) {
        subgame->dofEnabled = r.enabled;
        DOFOverride out;
        mode->GetDOFOverride(out);
        EXPECT_EQ(out.changed, r.changed) << r.enabled;
        EXPECT_FLOAT_EQ(out.nearStart, r.nearStart);
    }
}

// Checks the default description's fields, the numbers used when there is no setup, the setup
// bytes readable through presentMask, and the name chosen by the setup's rules.
TEST(SubgameSetupTest, TheGameRecordAndItsNameRules) {
    SetupSubgameDescription d;
    EXPECT_EQ(d.GetName(), fString("Production\\Brisvell"));
    EXPECT_EQ(d.GetData().moduleList, fString("#lua/Production/_brisvellModule"));
    EXPECT_EQ(d.GetData().flags, 0x03240040u);
    EXPECT_TRUE(d.HasFlag6());
    EXPECT_EQ(d.GetNumber1(), 100);
    EXPECT_EQ(d.GetNumber2(), 3000);
    EXPECT_EQ(d.GetKind(), 11);
    // With no setup, the numbers fall back to 50 and 100.
    SetupSubgameDescription none(nullptr);
    EXPECT_EQ(none.GetNumber1(), 50);
    EXPECT_EQ(none.GetNumber2(), 100);

    SubgameSetup setup;
    setup.Fill();
    setup.bytes[1] = 7;
    setup.bytes[2] = 9;
    // Only bit 1 is present, so byte 1 reads 7 while byte 2 reads 0 even though it holds 9.
    setup.presentMask = 0x02;
    const SubgameNameRule rules[] = {
        {SubgameNameRule::kNever, SubgameNameRule::kByTruth, 0, 0, "never"},
        {SubgameNameRule::kFlagByte, SubgameNameRule::kByRange, 2, 4, "ranged"},
        {SubgameNameRule::kFlagWordSet, SubgameNameRule::kByTruth, 1, 0, "word"},
    };
    // The rules point to a local array that lives for the rest of the test.
    setup.name.rules = rules;
    setup.name.ruleCount = 3;
    SetupSubgameDescription custom(&setup);
    EXPECT_EQ(custom.GetSetupByte(1), 7);
    EXPECT_EQ(custom.GetSetupByte(2), 0);
    EXPECT_STREQ(setup.name.Select({0, 3}), "ranged");
    EXPECT_STREQ(setup.name.Select({5, 9}), "word");
    // When no rule matches, the default game name is returned.
    EXPECT_STREQ(setup.name.Select({0, 0}), "Production\\Brisvell");
}

}  // namespace
