/*
 * Builds the LuaLib table by registering every function of each list in kLuaLibFunctionLists, then
 * storing each entry of kLuaLibConstants in the same table as an integer field.
 */
#include "lualib/LuaLib.h"

#include "lualib/LuaLibFunctions.h"
#include "script/frLuaStack.h"

const LuaLibConstant kLuaLibConstants[] = {
    {"LightingType_Quessel", 2},
    {"TilingStyle_FixSeam", 0},
    {"TilingStyle_FixBase", 1},
    {"RQL_Low", 2},
    {"RQL_Normal", 3},
    {"RQL_High", 4},
    {"iPod", 1},
    {"iPhone", 2},
    {"iPad", 3},
};
// The count is derived from the array's size, so adding a constant needs no other change.
const size_t kLuaLibConstantCount = sizeof(kLuaLibConstants) / sizeof(kLuaLibConstants[0]);

int LuaLib::luaopen(lua_State* L) {
    // Register leaves the table on top of the stack, and returning 1 hands it back as the module's
    // value.
    Register(L);
    return 1;
}

void LuaLib::Register(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaLib>::CreateClassTable(L);
    frLuaStack stack(L);
    for (size_t i = 0; i < kLuaLibFunctionListCount; ++i) {
        const LuaLibFunctionList& list = *kLuaLibFunctionLists[i];
        for (size_t j = 0; j < list.count; ++j)
            stack.RegisterFunction(list.functions[j].name, list.functions[j].handler, -1);
    }
    // Constants are set after the functions, so a constant with the same name as a function
    // replaces it. Pushing the value moves the table to -2.
    for (size_t i = 0; i < kLuaLibConstantCount; ++i) {  // into the class table at -1
        lua_pushinteger(L, kLuaLibConstants[i].value);
        lua_setfield(L, -2, kLuaLibConstants[i].name);
    }
}
