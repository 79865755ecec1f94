// frLua's quit interrupt: a count hook on every open script state that
// raises an error, so that a quit request (a signal, a closed window) can end
// a script that never returns.
#include <atomic>
#include <csignal>
#include <cstring>

#include "script/frLua.h"

namespace {

constexpr int kMaxStates = 16;
std::atomic<lua_State*> g_states[kMaxStates];
volatile std::sig_atomic_t g_requested = 0;

void InterruptHook(lua_State* L, lua_Debug*) {
    lua_pushstring(L, frLua::kInterruptMessage);
    lua_error(L);
}

void Arm(lua_State* L) { lua_sethook(L, InterruptHook, LUA_MASKCOUNT, frLua::kInterruptCount); }

}  // namespace

void frLua::InterruptScripts() {
    g_requested = 1;
    for (std::atomic<lua_State*>& slot : g_states)
        if (lua_State* L = slot.load(std::memory_order_acquire)) Arm(L);
}

void frLua::ClearScriptInterrupt() {
    g_requested = 0;
    for (std::atomic<lua_State*>& slot : g_states)
        if (lua_State* L = slot.load(std::memory_order_acquire)) lua_sethook(L, nullptr, 0, 0);
}

bool frLua::IsInterruptRequested() { return g_requested != 0; }

bool frLua::IsInterruptError(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING) return false;
    return std::strcmp(lua_tostring(L, index), kInterruptMessage) == 0;
}

void frLua::AddInterruptible(lua_State* L) {
    for (std::atomic<lua_State*>& slot : g_states) {
        lua_State* expected = nullptr;
        if (slot.compare_exchange_strong(expected, L, std::memory_order_acq_rel)) break;
    }
    if (g_requested) Arm(L);
}

void frLua::RemoveInterruptible(lua_State* L) {
    for (std::atomic<lua_State*>& slot : g_states) {
        lua_State* expected = L;
        if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) break;
    }
}
