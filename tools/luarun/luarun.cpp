// luarun: runs a script on the engine's VM for tests and benchmarks.
//   luarun script.lua [args...]     (script "-" reads standard input)
// The state gets the engine's libraries and extensions, and on top of them
// what test and benchmark scripts need to show results: a print that
// writes to standard output, io.write and os.clock. The engine itself has
// none of these. The script's arguments are in the global table "arg".
// A script error is printed with a traceback of the calls that led to it,
// and the exit status is then 1.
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

// Levels of a traceback shown from the top and from the bottom of a deep
// stack; the levels between them are left out.
constexpr int kTracebackTop = 12;
constexpr int kTracebackBottom = 10;

// Number of active levels from level 1: lua_getstack walks the call list
// from the top, so the last level is found by doubling and halving rather
// than level by level.
int StackDepth(lua_State *L) {
  lua_Debug ar;
  int lo = 0, hi = 1;  // level lo exists (or is 0), level hi is to be tried
  while (lua_getstack(L, hi, &ar)) {
    lo = hi;
    hi *= 2;
  }
  while (hi - lo > 1) {
    int mid = lo + (hi - lo) / 2;
    if (lua_getstack(L, mid, &ar)) lo = mid;
    else hi = mid;
  }
  return lo;
}

// Message handler of the script call: appends "stack traceback:" and one
// line per active function to the error message.
int Traceback(lua_State *L) {
  if (!lua_isstring(L, 1)) {
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    lua_replace(L, 1);
  }
  lua_settop(L, 1);
  const int depth = StackDepth(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  lua_pushvalue(L, 1);
  luaL_addvalue(&b);
  luaL_addstring(&b, "\nstack traceback:");
  lua_Debug ar;
  for (int level = 1; level <= depth && lua_getstack(L, level, &ar); level++) {
    if (level == kTracebackTop + 1 && depth > kTracebackTop + kTracebackBottom) {
      luaL_addstring(&b, "\n\t...");
      level = depth - kTracebackBottom;  // the loop goes on with the bottom levels
      continue;
    }
    lua_getinfo(L, "Snl", &ar);
    lua_pushfstring(L, "\n\t%s:", ar.short_src);
    luaL_addvalue(&b);
    if (ar.currentline > 0) {
      lua_pushfstring(L, "%d:", ar.currentline);
      luaL_addvalue(&b);
    }
    if (*ar.namewhat != '\0')
      lua_pushfstring(L, " in function " LUA_QS, ar.name);
    else if (*ar.what == 'm')
      lua_pushliteral(L, " in main chunk");
    else if (*ar.what == 'C' || *ar.what == 't')
      lua_pushliteral(L, " ?");
    else
      lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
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
  lua_pushcfunction(L, Traceback);
  if (luaL_loadfile(L, file) != 0)
    return lua_error(L);
  for (int i = 0; i < a->argc; i++) lua_pushstring(L, a->argv[i]);
  if (lua_pcall(L, a->argc, 0, 1) != 0)
    return lua_error(L);  // the message now carries the traceback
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
