/*
** Package library: require, module, package.seeall and a disabled loadlib.
** Modules are found only through the entries of package.loaders; no
** loader reads package.path or package.cpath, which are kept as written.
** require counts every use in the _REFCOUNT field of the module's global
** table path, and a module that yields nil stays marked as loading.
*/
#include <string.h>

#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "script/frLua.h"

namespace {

const char kPath[] = ".\\?.lua;!\\lua\\?.lua;!\\lua\\?\\init.lua;!\\?.lua;!\\?\\init.lua";
const char kCPath[] = ".\\?.dll;!\\?.dll;!\\loadall.dll";
/* directory separator, path separator, substitution mark, program-folder
   mark, ignore mark */
const char kConfig[] = "\\\n;\n?\n!\n-";

/* package.loaded[name] holds this while the module is loading */
const int sentinel_ = 0;
void *sentinel() { return const_cast<int *>(&sentinel_); }

int ll_loadlib(lua_State *L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_pushnil(L);
  lua_pushliteral(L, "dynamic libraries not enabled; check your Lua installation");
  lua_pushliteral(L, "absent");
  return 3;
}

int loader_preload(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  lua_getfield(L, LUA_ENVIRONINDEX, "preload");
  if (!lua_istable(L, -1))
    luaL_error(L, LUA_QL("package.preload") " must be a table");
  lua_getfield(L, -1, name);
  if (lua_isnil(L, -1))
    lua_pushfstring(L, "\n\tLoad from class: Class \"%s\" not registered.", name);
  return 1;
}

int ll_require(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  lua_settop(L, 1);
  frLua::AddModuleRef(L, name);
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");  /* slot 2 */
  lua_getfield(L, 2, name);
  if (lua_toboolean(L, -1)) {
    if (lua_touserdata(L, -1) == sentinel())
      luaL_error(L, "loop or previous error loading module " LUA_QS, name);
    return 1;  /* already loaded */
  }
  lua_getfield(L, LUA_ENVIRONINDEX, "loaders");
  if (!lua_istable(L, -1))
    luaL_error(L, LUA_QL("package.loaders") " must be a table");
  lua_pushliteral(L, "");  /* messages of the loaders that found nothing */
  for (int i = 1;; i++) {
    lua_rawgeti(L, -2, i);
    if (lua_isnil(L, -1))
      luaL_error(L, "module " LUA_QS " not found:%s", name, lua_tostring(L, -2));
    lua_pushstring(L, name);
    lua_call(L, 1, 1);
    if (lua_isfunction(L, -1))
      break;
    if (lua_isstring(L, -1))
      lua_concat(L, 2);
    else
      lua_pop(L, 1);
  }
  lua_pushlightuserdata(L, sentinel());
  lua_setfield(L, 2, name);
  lua_pushstring(L, name);
  lua_call(L, 1, 1);
  if (!lua_isnil(L, -1)) {
    lua_pushvalue(L, -1);
    lua_setfield(L, 2, name);
  }
  /* a nil result keeps the sentinel: a later require reports the loop */
  return 1;
}

/* The caller may be native: class registration calls module from the
   opener of a native class, whose environment then becomes the class. */
void setfenv(lua_State *L) {
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0)
    luaL_error(L, LUA_QL("module") " not called from a function");
  lua_pushvalue(L, -2);
  lua_setfenv(L, -2);
  lua_pop(L, 1);
}

void dooptions(lua_State *L, int n) {
  for (int i = 2; i <= n; i++) {
    lua_pushvalue(L, i);   /* the option function */
    lua_pushvalue(L, -2);  /* the module */
    lua_call(L, 1, 0);
  }
}

void modinit(lua_State *L, const char *modname) {
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "_M");
  lua_pushstring(L, modname);
  lua_setfield(L, -2, "_NAME");
  const char *dot = strrchr(modname, '.');
  dot = dot ? dot + 1 : modname;
  lua_pushlstring(L, modname, (size_t)(dot - modname));  /* up to the last "." */
  lua_setfield(L, -2, "_PACKAGE");
}

int ll_module(lua_State *L) {
  const char *modname = luaL_checkstring(L, 1);
  int lastarg = lua_gettop(L);
  luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 1);
  lua_getfield(L, -1, modname);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    /* an existing global table path, else a table kept nowhere */
    if (luaL_findtable(L, LUA_GLOBALSINDEX, modname, -1) != NULL)
      lua_createtable(L, 0, 5);
  }
  lua_getfield(L, -1, "_NAME");
  if (!lua_isnil(L, -1)) {
    lua_pop(L, 1);
  } else {
    lua_pop(L, 1);
    modinit(L, modname);
  }
  lua_pushvalue(L, -1);
  setfenv(L);
  dooptions(L, lastarg);
  return 1;
}

int ll_seeall(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  if (!lua_getmetatable(L, 1)) {
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, 1);
  }
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfield(L, -2, "__index");  /* the module sees the globals */
  return 0;
}

const luaL_Reg pk_funcs[] = {{"loadlib", ll_loadlib}, {"seeall", ll_seeall}, {NULL, NULL}};

const luaL_Reg ll_funcs[] = {{"module", ll_module}, {"require", ll_require}, {NULL, NULL}};

const lua_CFunction loaders[] = {loader_preload, frLua::ResourceLoader, NULL};

}  // namespace

LUALIB_API int luaopen_package(lua_State *L) {
  luaL_register(L, LUA_LOADLIBNAME, pk_funcs);
#if defined(LUA_COMPAT_LOADLIB)
  lua_getfield(L, -1, "loadlib");
  lua_setfield(L, LUA_GLOBALSINDEX, "loadlib");
#endif
  lua_pushvalue(L, -1);
  lua_replace(L, LUA_ENVIRONINDEX);  /* the functions below see package */
  lua_createtable(L, (int)(sizeof(loaders) / sizeof(loaders[0])) - 1, 0);
  for (int i = 0; loaders[i] != NULL; i++) {
    lua_pushcfunction(L, loaders[i]);
    lua_rawseti(L, -2, i + 1);
  }
  lua_setfield(L, -2, "loaders");
  lua_pushlstring(L, kPath, sizeof(kPath) - 1);
  lua_setfield(L, -2, "path");
  lua_pushlstring(L, kCPath, sizeof(kCPath) - 1);
  lua_setfield(L, -2, "cpath");
  lua_pushlstring(L, kConfig, sizeof(kConfig) - 1);
  lua_setfield(L, -2, "config");
  luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 2);
  lua_setfield(L, -2, "loaded");
  lua_newtable(L);
  lua_setfield(L, -2, "preload");
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  luaL_register(L, NULL, ll_funcs);  /* module and require are globals */
  lua_pop(L, 1);
  return 1;
}
