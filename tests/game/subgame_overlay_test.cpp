// The subgame over the game's main module packed in an overlay: the module
// search list names the loaded module resource, and its contexts run the
// module's callbacks.
#include <gtest/gtest.h>

#include <cstring>

#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "game/res/GameResources.h"
#include "script/LuaModule.h"
#include "script/frLua.h"
#include "support/GameOverlayFixture.h"
#include "support/SubgameFixture.h"

using namespace gametest;

namespace {

// Builds one module entry: a 16-byte header, all zero except the chunk length at offset 12 in host
// byte order, followed by the chunk. A 10-byte chunk gives 26 bytes, with the length in bytes
// 12..15.
std::vector<uint8_t> ModuleEntry(const std::string& chunk) {
    std::vector<uint8_t> b(16 + chunk.size(), 0);
    const uint32_t size = (uint32_t)chunk.size();
    std::memcpy(b.data() + 12, &size, 4);
    std::memcpy(b.data() + 16, chunk.data(), chunk.size());
    return b;
}

class SubgameOverlay : public GameOverlayTest {
protected:
    // The leading '#' in the module list makes the search list use the path as given, without the
    // .lua suffix that a plain name gets.
    void SetUp() override {
        GameOverlayTest::SetUp();
        frLua::CreateDebugChannel();
        res = GameResources::Create();
        ASSERT_NE(res, nullptr);
        SetRoot();
        SubgameServices::Install(&services);
        description.moduleList = "#lua/Production/_brisvellModule";
    }
    // Releases in reverse order of creation. env may still be null if a test stopped before making
    // it.
    void TearDown() override {
        delete subgame;
        if (env) GameLuaEnvironment::Destroy(env);
        SubgameServices::Install(nullptr);
        delete res;
        frLua::DestroyDebugChannel();
    }
    // This is the search list prefix: the resource root directory followed by ..\Resource\.
    std::string Root() { return std::string(fRes::GetLock()->GetRootDirectory().CStr()) + "..\\Resource\\"; }

    GameResources* res = nullptr;
    GameLuaEnvironment* env = nullptr;
    RecordingServices services;
    SubgameDescription description;
    LuaSubgame* subgame = nullptr;
};

TEST_F(SubgameOverlay, TheLoadedModuleIsNamedWithAnAtAndRuns) {
    EXPECT_EQ(std::string(LuaSubgame::BuildModuleSearchList(description.moduleList).CStr()),
              Root() + "lua/Production/_brisvellModule");
    EXPECT_EQ(std::string(LuaSubgame::BuildModuleSearchList("main").CStr()), Root() + "main.lua");

    // The overlay's symbol name is lower case. After overlay 3 loads, the resource is still found
    // under _brisvellModule, both by name with the lua type and through a LuaModule reference.
    Write("main", OneSymbol("_brisvellmodule", ModuleEntry(kLoggingModule), {"OMBR", "LuaModule", "lua", 3}));
    ASSERT_TRUE(OverlaySet::Load(3, "main"));
    {
        fResHandle h(fString("_brisvellModule:lua"), res->GetScope());
        EXPECT_TRUE(h.IsLoaded());
        fResRef<LuaModule> r("_brisvellModule", res->GetScope(), true);
        EXPECT_NE(r.Get(), nullptr);
    }
    env = GameLuaEnvironment::Create();
    ASSERT_NE(env, nullptr);
    lua_State* L = env->GetState();
    // Registered before the subgame is built, because the startup callbacks run during
    // construction log with the current context index.
    lua_register(L, "CurrentContextIndex", &CurrentContextIndex);
    subgame = new LuaSubgame(description);
    // Once the module is a loaded resource, the search list becomes @ followed by the resource
    // name instead of a file path.
    EXPECT_STREQ(subgame->GetModuleSearchList().CStr(), "@_brisvellModule");
    // Construction logged six startup callbacks, and the last one is the player startup in context
    // 1.
    luaL_dostring(L, "return #LOG .. ' ' .. LOG[#LOG]");
    EXPECT_STREQ(lua_tostring(L, -1), "6 PlayerStartup 1 @1");
    lua_pop(L, 1);
}

}  // namespace
