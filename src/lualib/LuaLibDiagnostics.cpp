// LuaLib diagnostics and environment queries.
#include "core/debug/fReport.h"
#include "luabind/LuaStubs.h"
#include "lualib/LuaLibFunctions.h"

namespace {

// OutputDebugString(text): the text as it stands to the debug output; a
// value that is no string writes nothing.
int OutputDebugString(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) WriteDebugText(lua_tostring(L, 1));
    return 0;
}

const LuaLibFunction kDiagnosticsTable[] = {
    {"Debug", &LuaStubNoResults},
    {"Print", &LuaStubNoResults},
    {"GetDeviceType", &LuaStubReturnZero},
    {"IsMobilePlatform", &LuaStubReturnFalse},
    {"IsHandheld", &LuaStubReturnFalse},
    {"GetNextGen", &LuaStubReturnFalse},
    {"AreDebugControlsEnabled", &LuaStubReturnFalse},
    {"OutputDebugString", &OutputDebugString},
};

}  // namespace

extern const LuaLibFunctionList kLuaLibDiagnosticsFunctions = LuaLibFunctionList::Of(kDiagnosticsTable);
