/*
 * Registers the debug-drawing names, each mapped to a shared stub, so scripts can call them while
 * nothing is drawn.
 */
#include "lualib/gl_debugrenderutils.h"

#include "lauxlib.h"
#include "luabind/LuaStubs.h"
#include "script/frLuaStack.h"

// Named apart: the library's sources may be compiled as one.
namespace debugrenderlib {
namespace {

// Only drawbox and drawboxflat use LuaStubReturnTop; adding an entry here is all it takes to
// expose a name.
const luaL_Reg kFunctions[] = {
    {"drawsphere", &LuaStubNoResults},    {"drawcross", &LuaStubNoResults},
    {"drawline", &LuaStubNoResults},      {"drawrectangle", &LuaStubNoResults},
    {"draw2Dfrect", &LuaStubNoResults},   {"drawbox", &LuaStubReturnTop},
    {"drawcircle", &LuaStubNoResults},    {"print", &LuaStubNoResults},
    {"drawaxes", &LuaStubNoResults},      {"drawpoint2d", &LuaStubNoResults},
    {"drawline2d", &LuaStubNoResults},    {"drawcircle2d", &LuaStubNoResults},
    {"drawboxflat", &LuaStubReturnTop},   {"drawGUIFRect", &LuaStubNoResults},
    {"drawGUILine2d", &LuaStubNoResults},
};

}  // namespace
}  // namespace debugrenderlib

int gl_debugrenderutils::luaopen(lua_State* L) {
    LuaClass<gl_debugrenderutils>::CreateClassTable(L);
    frLuaStack stack(L);
    // Each entry goes into the class table that CreateClassTable left on top.
    for (const luaL_Reg& f : debugrenderlib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
    return 1;
}
