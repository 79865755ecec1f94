// The registration lists of the LuaLib table. Each group of functions
// (one source file each) defines a list of {name, handler} pairs:
//
//   namespace {
//   const LuaLibFunction kFunctions[] = {
//       {"IsKeyADown", &IsKeyADown},
//       ...
//   };
//   }  // namespace
//   extern const LuaLibFunctionList kLuaLibKeyboardFunctions = LuaLibFunctionList::Of(kFunctions);
//
// and adds one line for it: a declaration below and an entry of
// kLuaLibFunctionLists in LuaLibLists.cpp. The registrar stores every pair
// of every list into the table; a name must appear in one list only.
#pragma once

#include <cstddef>

#include "script/lua.h"

struct LuaLibFunction {
    const char* name;
    lua_CFunction handler;
};

struct LuaLibFunctionList {
    const LuaLibFunction* functions;
    size_t count;

    template <size_t N>
    static constexpr LuaLibFunctionList Of(const LuaLibFunction (&functions)[N]) {
        return {functions, N};
    }
};

// The lists, one per group of functions.
extern const LuaLibFunctionList kLuaLibFlowFunctions;         // game flow, players, timing
extern const LuaLibFunctionList kLuaLibDiagnosticsFunctions;  // diagnostics and environment
extern const LuaLibFunctionList kLuaLibSaveFunctions;         // saves, settings, platform services
extern const LuaLibFunctionList kLuaLibInertFunctions;        // inert platform features
extern const LuaLibFunctionList kLuaLibKeyboardFunctions;     // keyboard queries
extern const LuaLibFunctionList kLuaLibPadFunctions;          // pad and mouse queries
extern const LuaLibFunctionList kLuaLibNamedResourceFunctions;  // named resources, subgame clock
extern const LuaLibFunctionList kLuaLibLightingFunctions;      // post-effect overrides, lighting, shadows
extern const LuaLibFunctionList kLuaLibParticleFunctions;  // particle effects, attractors, description cache
extern const LuaLibFunctionList kLuaLibSceneryFunctions;   // scenery instances, water and volume bodies
extern const LuaLibFunctionList kLuaLibObjectFunctions;    // game and effect objects

// Every list the registrar reads, and their number.
extern const LuaLibFunctionList* const kLuaLibFunctionLists[];
extern const size_t kLuaLibFunctionListCount;

// The integer constants of the table, in the order they are stored.
struct LuaLibConstant {
    const char* name;
    int value;
};
extern const LuaLibConstant kLuaLibConstants[];
extern const size_t kLuaLibConstantCount;
