// Subgame fixtures: recording fakes of the services a subgame calls, and a
// main script module whose table "Brisvell" logs every callback with its
// arguments and the current context index.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/script/GameLuaEnvironment.h"
#include "game/subgame/LuaSubgame.h"
#include "game/subgame/SubgameScriptContext.h"
#include "game/subgame/SubgameServices.h"
#include "game/sync/StateSync.h"
#include "lauxlib.h"

namespace gametest {

// Formats with %g, so 0.5f logs as "0.5" and 1.0f as "1", keeping log lines short enough to
// compare against literal strings.
inline std::string Num(float v) {
    char b[32];
    snprintf(b, sizeof b, "%g", v);
    return b;
}

// Appends one line per call to a log vector it does not own, so tests can read the order of world
// calls beside the service calls. The destructor logs too, which shows when the world is deleted.
class RecordingWorld : public SubgameWorld {
public:
    // The log pointer must outlive the world; RecordingServices passes its own log.
    explicit RecordingWorld(std::vector<std::string>* log) : m_log(log) {}
    ~RecordingWorld() override { m_log->push_back("world destroyed"); }
    void Reset() override { Add("world reset"); }
    void AdvanceParticles(float dt) override { Add("particles " + Num(dt)); }
    void AdvanceGameObjects(float step, float dt) override { Add("objects " + Num(step) + " " + Num(dt)); }
    void PostAdvanceGameObjects() override { Add("objects post"); }
    void AdvanceScenery(float step) override { Add("scenery " + Num(step)); }
    void PostAdvanceScenery() override { Add("scenery post"); }
    void AdvanceWaterPhase(float step) override { Add("water " + Num(step)); }
    void DestroyGameObject(uint32_t handle) override { Add("destroy " + std::to_string(handle)); }
    // The matrix is ignored; only whether a render target was passed is logged.
    void Render2D(const Matrix44&, void* target) override { Add(std::string("render2d ") + (target ? "target" : "none")); }
    // Returns the public sources vector, which is empty unless a test fills it.
    const std::vector<StateSyncSource*>& GetSyncSources() const override { return sources; }

    std::vector<StateSyncSource*> sources;

private:
    void Add(const std::string& s) { m_log->push_back(s); }
    std::vector<std::string>* m_log;
};

class RecordingServices : public SubgameServices {
public:
    // Each call allocates a new world writing into this object's log. Only the latest pointer is
    // kept in world, and nothing here deletes it.
    SubgameWorld* CreateWorld(fResScope*) override {
        world = new RecordingWorld(&log);
        return world;
    }
    void SetMusicStreamLevel(float v) override { log.push_back("stream level " + Num(v)); }
    // The music level is stored, not logged, so a get returns the last set value, starting at 1.
    float GetGameMusicLevel() override { return musicLevel; }
    void SetGameMusicLevel(float v) override { musicLevel = v; }
    void SetGameAudioMode(uint32_t m) override { log.push_back("audio mode " + std::to_string(m)); }
    // Only indices 0 and 1 give a pointer, into cameras; any other index gives null.
    void* GetCamera(uint32_t i) override { return i < 2 ? &cameras[i] : nullptr; }
    void SetCameraMode(uint32_t i, uint32_t m) override {
        log.push_back("camera " + std::to_string(i) + " mode " + std::to_string(m));
    }
    // Only the player index and the alpha value are logged; the three colour components are
    // dropped.
    void SetGlowColours(uint32_t p, float, float, float, float a) override {
        log.push_back("glow " + std::to_string(p) + " " + Num(a));
    }
    void ShutdownLevelLibrary() override { log.push_back("level library shutdown"); }
    void AdvanceLevel(float dt) override { log.push_back("level " + Num(dt)); }
    void GuiDrawBegin() override { log.push_back("gui begin"); }
    void GuiDrawEnd() override { log.push_back("gui end"); }

    std::vector<std::string> log;
    RecordingWorld* world = nullptr;
    float musicLevel = 1.0f;
    int cameras[2] = {};
};

// The script log, one line per callback: its name, its arguments and the
// current context index ("@n").
constexpr const char* kLoggingModule = R"(
LOG = {}
Brisvell = {}
local names = { "GameStartup", "ServerStartup", "MachineLocalStartup", "PlayerStartup", "GameInit",
  "ServerInit", "MachineLocalInit", "PlayerInit", "ServerAdvance", "MachineLocalAdvance", "PlayerAdvance",
  "PreRenderWorld", "RenderWorldPostEffect", "RenderGui", "RenderFullScreenGui", "HandleControlInput",
  "GameShutdown", "ServerShutdown", "MachineLocalShutdown", "PlayerShutdown" }
for _, n in ipairs(names) do
  Brisvell[n] = function(...)
    local s = n
    for i = 1, select("#", ...) do s = s .. " " .. tostring((select(i, ...))) end
    LOG[#LOG + 1] = s .. " @" .. CurrentContextIndex()
    return false
  end
end
return Brisvell
)";

// Registered as the global the script calls. It pushes the current subgame's context index, or -1
// when no subgame is current, so a line logged outside any context ends in "@-1".
inline int CurrentContextIndex(lua_State* L) {
    LuaSubgame* s = LuaSubgame::GetCurrent();
    lua_pushinteger(L, s ? s->GetCurrentContextIndex() : -1);
    return 1;
}

// Loader placed in package.preload. A compile failure is raised as a Lua error with the message
// luaL_loadstring left on the stack. Otherwise the chunk runs and its single result, the Brisvell
// table, becomes the module value.
inline int LoadLoggingModule(lua_State* L) {
    if (luaL_loadstring(L, kLoggingModule) != 0) return lua_error(L);
    lua_call(L, 0, 1);
    return 1;
}

// A script environment and the recording services installed.
class SubgameTest : public ::testing::Test {
protected:
    // The global CurrentContextIndex is registered before any module can load, because every
    // logging callback calls it. The services are installed before Make builds a subgame. A failed
    // ASSERT_NE returns here and leaves L null.
    void SetUp() override {
        env = GameLuaEnvironment::Create();
        ASSERT_NE(env, nullptr);
        L = env->GetState();
        lua_register(L, "CurrentContextIndex", &CurrentContextIndex);
        SubgameServices::Install(&services);
        description.moduleList = "#lua/Production/_brisvellModule";
    }
    // The subgame is deleted first, while the services and the Lua environment it was built with
    // still exist.
    void TearDown() override {
        delete subgame;
        subgame = nullptr;
        SubgameServices::Install(nullptr);
        if (env) GameLuaEnvironment::Destroy(env);
    }
    // A subgame whose module search list names the logging module.
    LuaSubgame* Make() {
        // The whole built list string, minus a leading '@', is the package.preload key. A require
        // of that name then runs LoadLoggingModule instead of finding a file.
        const fString list = LuaSubgame::BuildModuleSearchList(description.moduleList);
        const char* name = list.CStr();
        if (name[0] == '@') ++name;
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "preload");
        lua_pushcfunction(L, &LoadLoggingModule);
        // The key is set with preload at -2, under the loader. The pop then removes preload and
        // package.
        lua_setfield(L, -2, name);
        lua_pop(L, 2);
        // The subgame is built only after the preload entry exists, so loading its module finds
        // the logging script.
        subgame = new LuaSubgame(description);
        return subgame;
    }
    // The script log since the last call.
    std::vector<std::string> TakeLog() {
        // Reads LOG[1], LOG[2] and so on up to the first nil. This relies on the script appending
        // at #LOG + 1, which keeps LOG a sequence. LOG is then replaced with an empty table, so
        // the next call returns only later lines. If LOG is not a table, the result is empty and
        // LOG is left as it is.
        std::vector<std::string> out;
        lua_getglobal(L, "LOG");
        if (lua_istable(L, -1)) {
            for (int i = 1;; ++i) {
                lua_rawgeti(L, -1, i);
                if (lua_isnil(L, -1)) {
                    lua_pop(L, 1);
                    break;
                }
                // Every entry is a string built by concatenation in the script.
                out.push_back(lua_tostring(L, -1));
                lua_pop(L, 1);
            }
            lua_newtable(L);
            lua_setglobal(L, "LOG");
        }
        // Pops the LOG value, or the nil pushed when it is absent.
        lua_pop(L, 1);
        return out;
    }

    GameLuaEnvironment* env = nullptr;
    lua_State* L = nullptr;
    RecordingServices services;
    SubgameDescription description;
    LuaSubgame* subgame = nullptr;
};

}  // namespace gametest
