/*
 * Builds one subgame script context and runs the module's named callbacks in it. The constructor
 * requires the module, takes its global "Brisvell" table and makes a fresh table of its own. Every
 * callback method goes through Call, which puts that own table into the environment's current
 * context before it pushes the callback and its arguments. The methods differ only in name and
 * arguments, and the shutdown ones ignore the result count. GetCurrentScriptContext picks a
 * context by the subgame's current context index.
 */
#include "game/subgame/SubgameScriptContext.h"

#include "core/debug/fReport.h"
#include "game/script/GameLuaEnvironment.h"
#include "game/subgame/LuaSubgame.h"
#include "game/subgame/SubgameMessageHandler.h"
#include "script/frLua.h"
#include "script/frLuaStack.h"

SubgameScriptContext::SubgameScriptContext(const char* moduleName, SubgameWorld* world) : m_world(world) {
    GameLuaEnvironment* env = GameLuaEnvironment::Get();
    LuaSubgame* subgame = LuaSubgame::GetCurrent();
    // The handler is made before the environment check, so it exists, and the destructor deletes
    // it, even when the constructor returns early. Its id is the subgame's current context index,
    // or 0 without a subgame.
    m_handler = new SubgameMessageHandler(subgame ? (uint32_t)subgame->GetCurrentContextIndex() : 0);
    if (!env || !env->GetLua()) {
        ReportMessage(kReportError, nullptr, "No script environment for the subgame's script context",
                      "SubgameScriptContext", 0, __FILE__, __LINE__, "SubgameScriptContext");
        return;
    }
    m_sharedContext = &env->CurrentContext();
    frLua* lua = env->GetLua();
    const char* name = moduleName ? moduleName : "";
    // Only one leading "@" is skipped, so "@Main" requires "Main".
    if (name[0] == '@') ++name;
    lua->Require(name);
    m_moduleTable = lua->GetGlobal("Brisvell");
    lua_State* L = lua->GetState();
    lua_newtable(L);
    // The new table is captured into m_ownTable before the pop takes it off the stack.
    m_ownTable = frLuaValue::FromStack(L, -1);
    lua_pop(L, 1);
}

SubgameScriptContext::~SubgameScriptContext() {
    delete m_handler;
    m_ownTable.Release();
    m_moduleTable.Release();
}

int SubgameScriptContext::Call(const char* name, bool hasStep, float step, int32_t player) {
    // When the constructor returned early, m_sharedContext is still null, so every callback
    // returns 0 without running.
    if (!m_sharedContext) return 0;
    GameLuaEnvironment* env = GameLuaEnvironment::Get();
    lua_State* L = env ? env->GetState() : nullptr;
    if (!L) return 0;
    // Once the quit interrupt has stopped a callback (GameInit among them),
    // no further one runs: the program is on its way out.
    if (frLua::IsScriptRunStopped(L)) return 0;
    // Each call first assigns this context's own table to the environment's current context, so
    // callbacks of different contexts run against different tables.
    m_sharedContext->Assign(m_ownTable);
    // base is the stack height before the call, so the results can be counted and dropped
    // afterwards.
    const int base = lua_gettop(L);
    m_moduleTable.Push(L);
    lua_getfield(L, -1, name);
    // Removing the module table leaves the callback alone at position base + 1, below the
    // arguments pushed next.
    lua_remove(L, -2);
    uint32_t n = 0;
    if (hasStep) {
        lua_pushnumber(L, step);
        ++n;
    }
    if (player >= 0) {
        lua_pushinteger(L, player);
        ++n;
    }
    // The callback sits below its n arguments at index -1 - n. With a step and a player, n is 2
    // and the callback is at -3. A coroutine runs through frLuaStack::Call instead of lua_pcall.
    if (lua_type(L, -1 - (int)n) == LUA_TTHREAD) {
        frLuaStack(L).Call(n, -1);
    } else if (lua_pcall(L, (int)n, LUA_MULTRET, 0) != 0) {
        // A callback stopped because the program is quitting ends only
        // itself; any other error goes on as an unprotected error.
        if (!frLua::IsInterruptError(L, -1)) lua_error(L);
        // Only an interrupt error reaches this line, because lua_error does not return. The stack
        // goes back to base and the call counts no results.
        lua_settop(L, base);
        return 0;
    }
    // The results are counted relative to base, so a callback that returns two values gives 2.
    const int results = lua_gettop(L) - base;
    lua_settop(L, base);
    return results;
}

int SubgameScriptContext::GameStartup() {
    // m_inCallback is set only around GameStartup, so IsInCallback reports true during that
    // callback alone.
    m_inCallback = true;
    const int r = Call("GameStartup", false, 0.0f, -1);
    m_inCallback = false;
    return r;
}
int SubgameScriptContext::ServerStartup() { return Call("ServerStartup", false, 0.0f, -1); }
int SubgameScriptContext::MachineLocalStartup() { return Call("MachineLocalStartup", false, 0.0f, -1); }
int SubgameScriptContext::GameInit() { return Call("GameInit", false, 0.0f, -1); }
int SubgameScriptContext::ServerInit() { return Call("ServerInit", false, 0.0f, -1); }
int SubgameScriptContext::MachineLocalInit() { return Call("MachineLocalInit", false, 0.0f, -1); }
int SubgameScriptContext::PreRenderWorld() { return Call("PreRenderWorld", false, 0.0f, -1); }
int SubgameScriptContext::RenderFullScreenGui() { return Call("RenderFullScreenGui", false, 0.0f, -1); }
int SubgameScriptContext::ServerAdvance(float step) { return Call("ServerAdvance", true, step, -1); }
int SubgameScriptContext::MachineLocalAdvance(float step) { return Call("MachineLocalAdvance", true, step, -1); }
int SubgameScriptContext::PlayerStartup(int32_t p) { return Call("PlayerStartup", false, 0.0f, p); }
int SubgameScriptContext::PlayerInit(int32_t p) { return Call("PlayerInit", false, 0.0f, p); }
int SubgameScriptContext::RenderWorldPostEffect(int32_t p) { return Call("RenderWorldPostEffect", false, 0.0f, p); }
int SubgameScriptContext::RenderGui(int32_t p) { return Call("RenderGui", false, 0.0f, p); }
int SubgameScriptContext::HandleControlInput(int32_t p) { return Call("HandleControlInput", false, 0.0f, p); }
int SubgameScriptContext::PlayerAdvance(float step, int32_t p) { return Call("PlayerAdvance", true, step, p); }

// The shutdown methods ignore the callback's result count and return true.
bool SubgameScriptContext::PlayerShutdown(int32_t p) {
    Call("PlayerShutdown", false, 0.0f, p);
    return true;
}
bool SubgameScriptContext::GameShutdown() {
    Call("GameShutdown", false, 0.0f, -1);
    return true;
}
bool SubgameScriptContext::ServerShutdown() {
    Call("ServerShutdown", false, 0.0f, -1);
    return true;
}
bool SubgameScriptContext::MachineLocalShutdown() {
    Call("MachineLocalShutdown", false, 0.0f, -1);
    return true;
}

SubgameScriptContext* GetCurrentScriptContext() {
    LuaSubgame* subgame = LuaSubgame::GetCurrent();
    return subgame ? subgame->GetContext(subgame->GetCurrentContextIndex()) : nullptr;
}
