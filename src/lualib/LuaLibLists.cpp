// The registration lists of the LuaLib table: a new group of functions adds
// its list here.
#include "lualib/LuaLibFunctions.h"

const LuaLibFunctionList* const kLuaLibFunctionLists[] = {
    &kLuaLibFlowFunctions,
    &kLuaLibDiagnosticsFunctions,
    &kLuaLibSaveFunctions,
    &kLuaLibInertFunctions,
    &kLuaLibKeyboardFunctions,
    &kLuaLibPadFunctions,
    &kLuaLibNamedResourceFunctions,
    &kLuaLibLightingFunctions,
    &kLuaLibParticleFunctions,
    &kLuaLibSceneryFunctions,
    &kLuaLibObjectFunctions,
};
const size_t kLuaLibFunctionListCount = sizeof(kLuaLibFunctionLists) / sizeof(kLuaLibFunctionLists[0]);
