// LuaLib game flow, players, timing and media.
#include "luabind/LuaStubs.h"
#include "lualib/LuaLibFunctions.h"

namespace {

const LuaLibFunction kFlowTable[] = {
    {"GetNumPlayers", &LuaStubReturnOne},
};

}  // namespace

extern const LuaLibFunctionList kLuaLibFlowFunctions = LuaLibFunctionList::Of(kFlowTable);
