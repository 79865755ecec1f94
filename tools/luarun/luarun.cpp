// luarun: runs a script on the engine's VM for tests and benchmarks.
//   luarun script.lua [args...]     (script "-" reads standard input)
// The state gets the engine's libraries and extensions, and on top of them
// what test and benchmark scripts need to show results: a print that
// writes to standard output, io.write and os.clock. The engine itself has
// none of these. The script's arguments are in the global table "arg".
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "script/frLua.h"

namespace {

int RealPrint(lua_State *L) {
  int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    size_t len;
    const char *s = lua_tolstring(L, -1, &len);
    if (s == NULL)
      return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
    if (i > 1) fputc('\t', stdout);
    fwrite(s, 1, len, stdout);
    lua_pop(L, 1);
  }
  fputc('\n', stdout);
  return 0;
}

int IoWrite(lua_State *L) {
  int n = lua_gettop(L);
  for (int i = 1; i <= n; i++) {
    if (lua_type(L, i) == LUA_TNUMBER) {
      fprintf(stdout, LUA_NUMBER_FMT, (LUAI_UACNUMBER)lua_tonumber(L, i));
    } else {
      size_t len;
      const char *s = luaL_checklstring(L, i, &len);
      fwrite(s, 1, len, stdout);
    }
  }
  return 0;
}

int OsClock(lua_State *L) {
  lua_pushnumber(L, (lua_Number)((double)clock() / (double)CLOCKS_PER_SEC));
  return 1;
}

const luaL_Reg io_funcs[] = {{"write", IoWrite}, {NULL, NULL}};
const luaL_Reg os_funcs[] = {{"clock", OsClock}, {NULL, NULL}};

struct Args {
  const char *script;
  int argc;
  char **argv;
};

int Main(lua_State *L) {
  const Args *a = static_cast<const Args *>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  frLua::OpenExtensions(L);
  lua_register(L, "print", RealPrint);
  luaL_register(L, "io", io_funcs);
  luaL_register(L, "os", os_funcs);
  lua_settop(L, 0);

  lua_createtable(L, a->argc, 1);  // arg[0] = script, arg[1..] = arguments
  lua_pushstring(L, a->script);
  lua_rawseti(L, -2, 0);
  for (int i = 0; i < a->argc; i++) {
    lua_pushstring(L, a->argv[i]);
    lua_rawseti(L, -2, i + 1);
  }
  lua_setglobal(L, "arg");

  const char *file = strcmp(a->script, "-") == 0 ? NULL : a->script;
  if (luaL_loadfile(L, file) != 0)
    return lua_error(L);
  for (int i = 0; i < a->argc; i++) lua_pushstring(L, a->argv[i]);
  lua_call(L, a->argc, 0);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: luarun script.lua [args...]\n");
    return 2;
  }
  lua_State *L = luaL_newstate();
  if (L == NULL) {
    fprintf(stderr, "luarun: cannot create a state\n");
    return 1;
  }
  Args a{argv[1], argc - 2, argv + 2};
  int status = lua_cpcall(L, Main, &a);
  fflush(stdout);
  if (status != 0) {
    const char *msg = lua_tostring(L, -1);
    fprintf(stderr, "luarun: %s\n", msg ? msg : "(error object is not a string)");
  }
  lua_close(L);
  return status == 0 ? 0 : 1;
}
