/*
** The libraries a script state opens: base (with coroutine), package,
** table, string and math. There is no io, os or debug standard library;
** the kit's extensions are installed separately (frLua::OpenExtensions).
*/
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"

namespace {

const luaL_Reg lualibs[] = {
    {"", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {NULL, NULL}};

}  // namespace

LUALIB_API void luaL_openlibs(lua_State *L) {
  for (const luaL_Reg *lib = lualibs; lib->func; lib++) {
    lua_pushcfunction(L, lib->func);
    lua_pushstring(L, lib->name);
    lua_call(L, 1, 0);
  }
}
