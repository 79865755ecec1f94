// Script source text: compiled only. The compiler either gives a function
// or fails with a syntax or memory status and a message.
#include "FuzzHarness.h"
#include "FuzzLuaState.h"

FE_FUZZ_HARNESS(luasource) {
    fuzz::QuietReports();
    if (size > 0 && data[0] == '\033') return 0;  // precompiled: the chunk harness's
    FuzzLuaState state(64u << 20);
    lua_State* L = state.L();
    if (!L) return 0;
    const int status = state.Load(data, size, "=fuzz");
    if (status == 0) {
        if (!lua_isfunction(L, -1)) fuzz::Fail("a compiled chunk is not a function");
    } else if (status != LUA_ERRSYNTAX && status != LUA_ERRMEM && status != LUA_ERRRUN) {
        fuzz::Fail("compile gave an unexpected status");
    } else if (lua_type(L, -1) != LUA_TSTRING) {
        fuzz::Fail("a refused source left no message");
    }
    return 0;
}
