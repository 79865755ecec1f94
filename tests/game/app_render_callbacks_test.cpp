// The subgame's render entry points in the application's frame: a game
// manager runs the logging module's subgame to its running phase, and the
// application's render step over the recording device calls the script
// callbacks, the 2D pass and the sprite effect in the frame's order; the
// split index the 2D pass draws a view with is the one the script
// libraries compute for the view's context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/app/App.h"
#include "game/app/AppRender.h"
#include "game/app/ScreenCapture.h"
#include "game/mode/PlayGameMode.h"
#include "game/script/GameLuaEnvironment.h"
#include "game/state/GameState.h"
#include "game/subgame/LuaSubgame.h"
#include "lualib/ScriptFrame.h"
#include "support/AppEffectsFixture.h"
#include "support/GameFlowFixture.h"
#include "support/SubgameFixture.h"

namespace {

using Log = std::vector<std::string>;

// Appends a line to the script log, so native steps and script callbacks
// share one order.
void Note(const std::string& line) {
    GameLuaEnvironment* env = GameLuaEnvironment::Get();
    lua_State* L = env ? env->GetState() : nullptr;
    if (!L) return;
    lua_getglobal(L, "LOG");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "LOG");
    }
    const int next = static_cast<int>(lua_objlen(L, -1)) + 1;
    lua_pushstring(L, line.c_str());
    lua_rawseti(L, -2, next);
    lua_pop(L, 1);
}

class NotingWorld : public SubgameWorld {
public:
    void Render2D(const Matrix44&, void*) override {
        const LuaSubgame* s = LuaSubgame::GetCurrent();
        Note("render2d @" + std::to_string(s ? s->GetCurrentContextIndex() : -1));
    }
};

// The subgame's services: a world that notes its 2D pass, and the split
// index each view's 2D transform is asked for.
class NotingServices : public gametest::RecordingServices {
public:
    SubgameWorld* CreateWorld(fResScope*) override { return new NotingWorld; }
    bool GetView2DTransform(uint32_t player, uint32_t viewIndex, Matrix44*) override {
        splits.push_back(std::to_string(player) + ":" + std::to_string(viewIndex));
        return false;
    }
    std::vector<std::string> splits;
};

class NotingRenderWorld : public AppRenderWorld {
public:
    void DrawSprites() override { Note("sprites"); }
};

class AppRenderCallbacksTest : public game_test::AppEffectsFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        AppEffectsFixture::SetUp();
        if (HasFatalFailure()) return;
        AppPaths::Destroy();
        ASSERT_NE(AppPaths::Create(fString(dir.Abs().c_str())), nullptr);
        GameFlowServices::Install(&flow);
        fApplication::SetClock(&gametest::TestClock, &clock);
        SubgameServices::Install(&services);
        AppRenderWorld::Install(&renderWorld);
    }
    void TearDown() override {
        delete manager;
        manager = nullptr;
        AppRenderWorld::Install(nullptr);
        SubgameServices::Install(nullptr);
        AudioVoice::UpdateAll(0.0f);
        fApplication::SetClock(nullptr, nullptr);
        GameFlowServices::Install(nullptr);
        AppPaths::Destroy();
        AppEffectsFixture::TearDown();
    }
    // A game manager whose play mode runs the logging module's subgame.
    void StartGame() {
        manager = new GameManager(1.0f / 30.0f, 0.125f);
        lua_State* L = GameLuaEnvironment::Get()->GetState();
        lua_register(L, "CurrentContextIndex", &gametest::CurrentContextIndex);
        const fString list = LuaSubgame::BuildModuleSearchList("#lua/Production/_brisvellModule");
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "preload");
        lua_pushcfunction(L, &gametest::LoadLoggingModule);
        lua_setfield(L, -2, list.CStr() + (list.CStr()[0] == '@' ? 1 : 0));
        lua_pop(L, 2);
    }
    bool RunToRunning() {
        for (int i = 0; i < 80; ++i) {
            GameState* state = GameState::Get();
            if (state && state->GetPhase() == GameState::kRunning) return true;
            manager->Advance(0.1f);
        }
        return false;
    }
    // The render entries of the script log since the last call.
    static Log TakeRenderLog() {
        Log out;
        lua_State* L = GameLuaEnvironment::Get()->GetState();
        lua_getglobal(L, "LOG");
        if (lua_istable(L, -1)) {
            for (int i = 1;; ++i) {
                lua_rawgeti(L, -1, i);
                if (lua_isnil(L, -1)) {
                    lua_pop(L, 1);
                    break;
                }
                const std::string line = lua_tostring(L, -1);
                lua_pop(L, 1);
                if (line.find("Advance") == std::string::npos && line.find("HandleControlInput") == std::string::npos)
                    out.push_back(line);
            }
        }
        lua_pop(L, 1);
        lua_newtable(L);
        lua_setglobal(L, "LOG");
        return out;
    }

    testsupport::TempDir dir;
    gametest::RecordingFlowServices flow;
    uint64_t clock = 1000;
    GameManager* manager = nullptr;
    NotingServices services;
    NotingRenderWorld renderWorld;
};

TEST_F(AppRenderCallbacksTest, EachCallbackOncePerFrameInTheFramesOrder) {
    App app;
    SetupEffects(app, 5);
    ASSERT_NE(app.renderLayer, nullptr);
    StartGame();
    // Before the subgame runs only the sprite effect draws.
    manager->Advance(0.1f);
    TakeRenderLog();
    app.Render();
    EXPECT_EQ(TakeRenderLog(), (Log{"sprites"}));

    ASSERT_TRUE(RunToRunning());
    const Log frame{"PreRenderWorld @1", "RenderWorldPostEffect 1 @1", "render2d @1", "RenderGui 1 @1",
                    "RenderFullScreenGui @1", "sprites"};
    for (int n = 0; n < 2; ++n) {
        TakeRenderLog();
        app.Render();
        EXPECT_EQ(TakeRenderLog(), frame) << n;
    }
    EXPECT_EQ(services.splits, (std::vector<std::string>{"1:0", "1:0"}));

    // A frozen screen capture draws no world: only the GUI pass's entries.
    app.screenCapture->state = ScreenCapture::kShowing;
    TakeRenderLog();
    app.Render();
    EXPECT_EQ(TakeRenderLog(), (Log{"render2d @1", "RenderGui 1 @1", "RenderFullScreenGui @1", "sprites"}));
    app.screenCapture->Clear();
    ReleaseEffects(app, true);
}

TEST_F(AppRenderCallbacksTest, SplitScreensDrawEveryViewWithTheScriptLibrariesCell) {
    App app;
    SetupEffects(app, 5);
    StartGame();
    ASSERT_TRUE(RunToRunning());
    auto* subgame = dynamic_cast<LuaSubgame*>(PlayGameModeBase::GetCurrent()->GetSubgame());
    ASSERT_NE(subgame, nullptr);
    subgame->SetSplitMode(1);
    const struct {
        uint32_t mask;
        Log frame;
        std::vector<std::string> splits;
    } rows[] = {
        // Players 1 and 2: two views; only player 1 has a script context,
        // so player 2's view has its 2D pass and no callbacks.
        {0x7u,
         {"PreRenderWorld @1", "RenderWorldPostEffect 1 @1", "render2d @1", "render2d @2", "RenderGui 1 @1",
          "RenderFullScreenGui @1", "sprites"},
         {"1:0", "2:1"}},
        // Players 1 and 3: player 3 is the second view, in the second cell.
        {0xBu,
         {"PreRenderWorld @1", "RenderWorldPostEffect 1 @1", "render2d @1", "render2d @3", "RenderGui 1 @1",
          "RenderFullScreenGui @1", "sprites"},
         {"1:0", "3:1"}},
        // Player 2 alone is the local player, in the first cell; with no
        // context of its own no callback runs.
        {0x5u, {"render2d @2", "sprites"}, {"2:0"}},
    };
    for (const auto& r : rows) {
        subgame->SetActivePlayerMask(r.mask);
        services.splits.clear();
        TakeRenderLog();
        app.Render();
        EXPECT_EQ(TakeRenderLog(), r.frame) << r.mask;
        EXPECT_EQ(services.splits, r.splits) << r.mask;
        // The script libraries give a context the cell its view was drawn in.
        const int32_t running = subgame->GetCurrentContextIndex();
        for (const std::string& s : r.splits) {
            const int32_t player = std::stoi(s.substr(0, s.find(':')));
            subgame->SetRunningContext(player);
            EXPECT_EQ(std::to_string(scriptframe::RunningSplit().index), s.substr(s.find(':') + 1)) << r.mask;
        }
        // The server and machine-local contexts take the local player's cell.
        for (int32_t context : {0, 5, 8}) {
            subgame->SetRunningContext(context);
            EXPECT_EQ(scriptframe::RunningSplit().index, 0u) << context;
        }
        subgame->SetRunningContext(running);
    }
    ReleaseEffects(app, true);
}

}  // namespace
