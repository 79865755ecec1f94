// A 2D texture trail in the application's frame: a module creates a trail
// through LuaLib and moves it every advance; the frame's 2D pass rebuilds
// its strip and the sprite effect draws that strip in the same GUI pass,
// after the 2D pass and the script callbacks and before the GUI renderer's
// flush, over the recording device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/app/App.h"
#include "game/app/GameRenderWorld.h"
#include "game/app/SpriteEffect.h"
#include "game/objects/GameObjectWorld.h"
#include "game/script/GameLuaEnvironment.h"
#include "game/state/GameState.h"
#include "game/subgame/LuaSubgame.h"
#include "game/support/AppEffectFiles.h"
#include "gui/camera/Camera2D.h"
#include "gui/render/TrailStrip.h"
#include "gui/render/TrailStripBatch.h"
#include "gui/support/GUIRendererFixture.h"
#include "gui/system/GUISystem.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/trails/LuaTextureTrail2DClass.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/support/TextureOverlayFixture.h"
#include "support/GameFlowFixture.h"
#include "support/SubgameFixture.h"

namespace record = platform::gpu::record;

namespace {

using Log = std::vector<std::string>;

// Every callback returns false; the player's advance makes the trail on
// its first call and moves its head one unit along x (to X) on every call;
// the GUI callback draws one quad for the GUI renderer's flush.
constexpr const char* kTrailModule = R"(
LOG = {}
Brisvell = {}
local names = { "GameStartup", "ServerStartup", "MachineLocalStartup", "PlayerStartup", "GameInit",
  "ServerInit", "MachineLocalInit", "PlayerInit", "ServerAdvance", "MachineLocalAdvance",
  "PreRenderWorld", "RenderWorldPostEffect", "RenderFullScreenGui", "HandleControlInput",
  "GameShutdown", "ServerShutdown", "MachineLocalShutdown", "PlayerShutdown" }
for _, n in ipairs(names) do
  Brisvell[n] = function() return false end
end
X = 0
function Brisvell.PlayerAdvance()
  if not TRAIL then
    LuaLib.RegisterTexture("ribbon")
    TRAIL = LuaLib.CreateTextureTrail2D(0, true)
    TRAIL:SetTexture("ribbon")
    TRAIL:SetWidth(0.5)
  end
  X = X + 1
  TRAIL:SetPosition(X, 0)
  return false
end
function Brisvell.RenderGui()
  LOG[#LOG + 1] = "RenderGui"
  gui.drawbegin()
  gui.drawquad(0, 0, 1, 1, "ribbon")
  gui.drawend()
  return false
end
return Brisvell
)";

int LoadTrailModule(lua_State* L) {
    if (luaL_loadstring(L, kTrailModule) != 0) return lua_error(L);
    lua_call(L, 0, 1);
    return 1;
}

// Appends a line to the script log, so native steps and script callbacks
// share one order.
void Note(const std::string& line) {
    GameLuaEnvironment* env = GameLuaEnvironment::Get();
    lua_State* L = env ? env->GetState() : nullptr;
    if (!L) return;
    lua_getglobal(L, "LOG");
    if (lua_istable(L, -1)) {
        const int next = static_cast<int>(lua_objlen(L, -1)) + 1;
        lua_pushstring(L, line.c_str());
        lua_rawseti(L, -2, next);
    }
    lua_pop(L, 1);
}

// The draws the recording device has logged since the last call, one line
// each with its triangle count.
size_t g_drawsSeen = 0;
void NoteDraws(const char* who) {
    const auto& draws = record::GetDrawLog();
    for (; g_drawsSeen < draws.size(); ++g_drawsSeen)
        Note(std::string(who) + " draw " + std::to_string(draws[g_drawsSeen].primitiveCount));
}

void TracePass(const char* op, void*) {
    if (std::string(op) == "trail2d render") Note(op);
}

// The game's render world, noting how far along x each queued strip
// reaches and the sprite effect's draws.
class NotingRenderWorld : public GameRenderWorld {
public:
    void DrawSprites() override {
        NoteDraws("earlier");
        for (const TrailStrip* strip : TrailStripBatch::GetStrips()) {
            float reach = -1e9f;
            for (const TrailVertex2D& v : strip->vertices) reach = v.x > reach ? v.x : reach;
            Note("strip of " + std::to_string(strip->vertices.Count()) + " to x " + std::to_string(int(reach)));
        }
        GameRenderWorld::DrawSprites();
        NoteDraws("sprite");
    }
};

// The game's subgame world (the manager's passes) over the recording
// services.
class TrailServices : public gametest::RecordingServices {
public:
    explicit TrailServices(f3dDevice** device) : m_device(device) {}
    SubgameWorld* CreateWorld(fResScope*) override { return new GameObjectWorld(*m_device); }
    void GuiDrawBegin() override { Note("2d pass begins"); }
    void GuiDrawEnd() override { Note("2d pass ends"); }

private:
    f3dDevice** m_device;
};

class AppRenderTrailTest : public render_test::TextureOverlayFixture, public guitest::GUIRendererSupport {
protected:
    // The file system starts in SetUp.
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
    void SetUp() override {
        // The file system starts in a scratch working folder holding the
        // GUI and sprite effect files; the texture overlay is written and
        // found by absolute paths from the test's own folder.
        const std::filesystem::path back = std::filesystem::current_path();
        Enter(true);
        if (HasFatalFailure()) return;
        apptest::WriteAppEffect("sprite", apptest::BuildDataEffect("sprite"));
        scratch = std::filesystem::current_path();
        std::filesystem::current_path(back);
        TextureOverlayFixture::SetUp();
        if (HasFatalFailure()) return;
        LoadTextures({{"ribbon", 8}});
        if (HasFatalFailure()) return;
        m_pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(m_pool, nullptr);
        AppPaths::Destroy();
        ASSERT_NE(AppPaths::Create(fString(scratch.c_str())), nullptr);
        GameFlowServices::Install(&flow);
        fApplication::SetClock(&gametest::TestClock, &clock);
        SubgameServices::Install(&services);
        AppRenderWorld::Install(&renderWorld);
        LuaGameObjectManager::SetPassTrace(&TracePass);
    }
    void TearDown() override {
        LuaGameObjectManager::SetPassTrace(nullptr);
        // The subgame's world goes before the render objects take the
        // game-object manager.
        delete manager;
        manager = nullptr;
        if (app) app->ReleaseEffects(true);
        delete app;
        app = nullptr;
        GUISystem::Shutdown(GUISystem::Get());
        for (Camera2D* camera : cameras) Camera2D::Destroy(camera);
        cameras.clear();
        AppRenderWorld::Install(nullptr);
        SubgameServices::Install(nullptr);
        fApplication::SetClock(nullptr, nullptr);
        GameFlowServices::Install(nullptr);
        AppPaths::Destroy();
        if (m_pool) m_pool->Release();
        m_pool = nullptr;
        Leave();
        TextureOverlayFixture::TearDown();
    }
    void SetupEffects(App& app) {
        app.device = m_device;
        app.effectSet = m_pool;
        app.aspectRatio = 2.0f;
        app.SetupEffects(5);
    }
    void StartGame() {
        manager = new GameManager(1.0f / 30.0f, 0.125f);
        // The game's resources answer for the test's textures.
        SetGameResourceScopeHook(&render_test::TextureOverlayScope);
        lua_State* L = GameLuaEnvironment::Get()->GetState();
        const fString list = LuaSubgame::BuildModuleSearchList("#lua/Production/_brisvellModule");
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "preload");
        lua_pushcfunction(L, &LoadTrailModule);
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
    static Log TakeLog() {
        Log out;
        lua_State* L = GameLuaEnvironment::Get()->GetState();
        lua_getglobal(L, "LOG");
        for (int i = 1; lua_istable(L, -1); ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            out.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        lua_newtable(L);
        lua_setglobal(L, "LOG");
        return out;
    }
    // One frame: the game's advance, then the render step, with the draws
    // after the sprite effect (the GUI renderer's flush) at the end.
    Log Frame(App& app) {
        manager->Advance(0.1f);
        TakeLog();
        record::ClearDrawLog();
        g_drawsSeen = 0;
        app.Render();
        NoteDraws("later");
        return TakeLog();
    }

    std::filesystem::path scratch;
    gametest::RecordingFlowServices flow;
    uint64_t clock = 1000;
    GameManager* manager = nullptr;
    App* app = nullptr;
    std::vector<Camera2D*> cameras;
    f3dxEffectPool* m_pool = nullptr;
    TrailServices services{&m_device};
    NotingRenderWorld renderWorld;
};

TEST_F(AppRenderTrailTest, TheStripIsRebuiltInTheTwoDPassAndDrawnInTheSameGuiPass) {
    app = new App;
    SetupEffects(*app);
    ASSERT_NE(app->spriteEffect, nullptr);
    ASSERT_TRUE(app->spriteEffect->HasEffect());
    ASSERT_NE(GUISystem::Initialise(m_device, m_pool), nullptr);
    StartGame();
    ASSERT_TRUE(RunToRunning());
    // The sprite effect draws through the current player's 2D camera.
    for (int32_t player = 0; player < 4; ++player)
        if (!Camera2D::Get(player)) cameras.push_back(Camera2D::Create(player));
    // The trail's first nodes.
    manager->Advance(0.1f);
    manager->Advance(0.1f);

    lua_State* L = GameLuaEnvironment::Get()->GetState();
    int32_t last = 0;
    for (int n = 0; n < 3; ++n) {
        const Log frame = Frame(*app);
        lua_getglobal(L, "X");
        const int32_t x = int32_t(lua_tointeger(L, -1));
        lua_pop(L, 1);
        EXPECT_GT(x, last) << n;
        last = x;
        // The draws of the scene's passes before the GUI pass are left out.
        Log seen;
        for (const std::string& line : frame)
            if (line.rfind("earlier", 0) != 0) seen.push_back(line);
        // The 2D pass rebuilds the strip (one quad: six vertices) to this
        // frame's head; the sprite effect draws its two triangles after the
        // script's GUI callback; only the GUI renderer's flush draws later.
        const Log expected = {"2d pass begins", "trail2d render", "2d pass ends", "RenderGui",
                              "strip of 6 to x " + std::to_string(x), "sprite draw 2"};
        ASSERT_GT(seen.size(), expected.size()) << n << testing::PrintToString(frame);
        EXPECT_EQ(Log(seen.begin(), seen.begin() + long(expected.size())), expected) << n;
        for (size_t i = expected.size(); i < seen.size(); ++i) EXPECT_EQ(seen[i].rfind("later draw", 0), 0u) << seen[i];
    }
}

}  // namespace
