// LuaLib save snapshots, settings and platform services.
#include "luabind/LuaStubs.h"
#include "lualib/LuaLibFunctions.h"

namespace {

const LuaLibFunction kSavesTable[] = {
    {"BVIsSaveSystemBusy", &LuaStubReturnFalse},
    {"BVIsSavingEnabled", &LuaStubReturnTrue},
};

}  // namespace

extern const LuaLibFunctionList kLuaLibSaveFunctions = LuaLibFunctionList::Of(kSavesTable);
