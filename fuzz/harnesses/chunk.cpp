// Precompiled chunks: loaded, then run under an instruction-count hook that
// stops them, with a memory budget. Loading either fails with a syntax or
// memory status and a message, or gives a function whose run ends.
#include "FuzzHarness.h"
#include "FuzzLuaState.h"
#include "script/lstate.h"

namespace {

constexpr size_t kBudget = 32u << 20;
constexpr int kInstructions = 20000;

void StopHook(lua_State* L, lua_Debug*) {
    lua_pushstring(L, "instruction budget spent");
    lua_error(L);
}

}  // namespace

FE_FUZZ_HARNESS(chunk) {
    fuzz::QuietReports();
    if (size == 0 || data[0] != '\033') return 0;  // source text is the luasource harness's
    FuzzLuaState state(kBudget);
    lua_State* L = state.L();
    if (!L) return 0;
    int status = state.Load(data, size, "=fuzz");
    if (status != 0) {
        if (status != LUA_ERRSYNTAX && status != LUA_ERRMEM) fuzz::Fail("load gave an unexpected status");
        if (lua_type(L, -1) != LUA_TSTRING) fuzz::Fail("a refused chunk left no message");
        return 0;
    }
    L->hook = StopHook;
    L->basehookcount = kInstructions;
    L->hookcount = kInstructions;
    L->hookmask = LUA_MASKCOUNT;
    lua_pushvector3(L, 1, 2, 3);
    lua_pushstring(L, "arg");
    status = lua_pcall(L, 2, LUA_MULTRET, 0);
    if (status != 0 && status != LUA_ERRRUN && status != LUA_ERRMEM && status != LUA_ERRERR)
        fuzz::Fail("run gave an unexpected status");
    return 0;
}
