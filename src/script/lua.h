/*
** Public interface of the script engine: Lua 5.1 with 32-bit float
** numbers and the inline vector2/vector3 value types.
*/
#ifndef lua_h
#define lua_h

#include <stdarg.h>
#include <stddef.h>

#include "luaconf.h"

#define LUA_VERSION     "Lua 5.1"
#define LUA_RELEASE     "Lua 5.1.3"
#define LUA_VERSION_NUM 501

/* mark for precompiled code (`<esc>Lua') */
#define LUA_SIGNATURE   "\033Lua"

/* option for multiple returns in `lua_pcall' and `lua_call' */
#define LUA_MULTRET     (-1)

/* pseudo-indices */
#define LUA_REGISTRYINDEX   (-10000)
#define LUA_ENVIRONINDEX    (-10001)
#define LUA_GLOBALSINDEX    (-10002)
#define lua_upvalueindex(i) (LUA_GLOBALSINDEX - (i))

/* thread status; 0 is OK */
#define LUA_YIELD       1
#define LUA_ERRRUN      2
#define LUA_ERRSYNTAX   3
#define LUA_ERRMEM      4
#define LUA_ERRERR      5

typedef struct lua_State lua_State;

typedef int (*lua_CFunction)(lua_State *L);

/* functions that read/write blocks when loading/dumping chunks */
typedef const char *(*lua_Reader)(lua_State *L, void *ud, size_t *sz);
typedef int (*lua_Writer)(lua_State *L, const void *p, size_t sz, void *ud);

/* prototype for memory-allocation functions */
typedef void *(*lua_Alloc)(void *ud, void *ptr, size_t osize, size_t nsize);

/* basic types; vectors are inline values between number and string */
#define LUA_TNONE           (-1)
#define LUA_TNIL            0
#define LUA_TBOOLEAN        1
#define LUA_TLIGHTUSERDATA  2
#define LUA_TNUMBER         3
#define LUA_TVECTOR2        4
#define LUA_TVECTOR3        5
#define LUA_TSTRING         6
#define LUA_TTABLE          7
#define LUA_TFUNCTION       8
#define LUA_TUSERDATA       9
#define LUA_TTHREAD         10

/* minimum Lua stack available to a C function */
#define LUA_MINSTACK    20

/* type of numbers: a 32-bit float */
typedef LUA_NUMBER lua_Number;

/* type for integer functions: a 32-bit signed integer */
typedef LUA_INTEGER lua_Integer;

/* state manipulation */
LUA_API lua_State *(lua_newstate)(lua_Alloc f, void *ud);
LUA_API void (lua_close)(lua_State *L);
LUA_API lua_State *(lua_newthread)(lua_State *L);
LUA_API lua_CFunction (lua_atpanic)(lua_State *L, lua_CFunction panicf);

/* basic stack manipulation */
LUA_API int (lua_gettop)(lua_State *L);
LUA_API void (lua_settop)(lua_State *L, int idx);
LUA_API void (lua_pushvalue)(lua_State *L, int idx);
LUA_API void (lua_remove)(lua_State *L, int idx);
LUA_API void (lua_insert)(lua_State *L, int idx);
LUA_API void (lua_replace)(lua_State *L, int idx);
LUA_API int (lua_checkstack)(lua_State *L, int sz);
LUA_API void (lua_xmove)(lua_State *from, lua_State *to, int n);

/* access functions (stack -> C) */
LUA_API int (lua_isnumber)(lua_State *L, int idx);
LUA_API int (lua_isstring)(lua_State *L, int idx);
LUA_API int (lua_iscfunction)(lua_State *L, int idx);
LUA_API int (lua_isuserdata)(lua_State *L, int idx);
LUA_API int (lua_type)(lua_State *L, int idx);
LUA_API const char *(lua_typename)(lua_State *L, int tp);

LUA_API int (lua_equal)(lua_State *L, int idx1, int idx2);
LUA_API int (lua_rawequal)(lua_State *L, int idx1, int idx2);
LUA_API int (lua_lessthan)(lua_State *L, int idx1, int idx2);

LUA_API lua_Number (lua_tonumber)(lua_State *L, int idx);
LUA_API lua_Integer (lua_tointeger)(lua_State *L, int idx);
LUA_API int (lua_toboolean)(lua_State *L, int idx);
LUA_API const char *(lua_tolstring)(lua_State *L, int idx, size_t *len);
LUA_API size_t (lua_objlen)(lua_State *L, int idx);
LUA_API lua_CFunction (lua_tocfunction)(lua_State *L, int idx);
LUA_API void *(lua_touserdata)(lua_State *L, int idx);
LUA_API lua_State *(lua_tothread)(lua_State *L, int idx);
LUA_API const void *(lua_topointer)(lua_State *L, int idx);
/* The floats of a vector in place (x, y[, z]); same result as lua_touserdata. */
LUA_API void *(lua_tovector)(lua_State *L, int idx);

/* push functions (C -> stack) */
LUA_API void (lua_pushnil)(lua_State *L);
LUA_API void (lua_pushnumber)(lua_State *L, lua_Number n);
LUA_API void (lua_pushinteger)(lua_State *L, lua_Integer n);
LUA_API void (lua_pushlstring)(lua_State *L, const char *s, size_t l);
LUA_API void (lua_pushstring)(lua_State *L, const char *s);
LUA_API const char *(lua_pushvfstring)(lua_State *L, const char *fmt, va_list argp);
LUA_API const char *(lua_pushfstring)(lua_State *L, const char *fmt, ...);
LUA_API void (lua_pushcclosure)(lua_State *L, lua_CFunction fn, int n);
LUA_API void (lua_pushboolean)(lua_State *L, int b);
LUA_API void (lua_pushlightuserdata)(lua_State *L, void *p);
LUA_API int (lua_pushthread)(lua_State *L);
/* Vector values: x, y (and z) into the value words of the new top slot. */
LUA_API void (lua_pushvector2)(lua_State *L, float x, float y);
LUA_API void (lua_pushvector3)(lua_State *L, float x, float y, float z);

/* get functions (Lua -> stack) */
LUA_API void (lua_gettable)(lua_State *L, int idx);
LUA_API void (lua_getfield)(lua_State *L, int idx, const char *k);
LUA_API void (lua_rawget)(lua_State *L, int idx);
LUA_API void (lua_rawgeti)(lua_State *L, int idx, int n);
LUA_API void (lua_createtable)(lua_State *L, int narr, int nrec);
LUA_API void *(lua_newuserdata)(lua_State *L, size_t sz);
LUA_API int (lua_getmetatable)(lua_State *L, int objindex);
LUA_API void (lua_getfenv)(lua_State *L, int idx);

/* set functions (stack -> Lua) */
LUA_API void (lua_settable)(lua_State *L, int idx);
LUA_API void (lua_setfield)(lua_State *L, int idx, const char *k);
LUA_API void (lua_rawset)(lua_State *L, int idx);
LUA_API void (lua_rawseti)(lua_State *L, int idx, int n);
LUA_API int (lua_setmetatable)(lua_State *L, int objindex);
LUA_API int (lua_setfenv)(lua_State *L, int idx);

/* `load' and `call' functions (load and run Lua code) */
LUA_API void (lua_call)(lua_State *L, int nargs, int nresults);
LUA_API int (lua_pcall)(lua_State *L, int nargs, int nresults, int errfunc);
LUA_API int (lua_cpcall)(lua_State *L, lua_CFunction func, void *ud);
LUA_API int (lua_load)(lua_State *L, lua_Reader reader, void *dt, const char *chunkname);
LUA_API int (lua_dump)(lua_State *L, lua_Writer writer, void *data);

/* coroutine functions */
LUA_API int (lua_yield)(lua_State *L, int nresults);
LUA_API int (lua_resume)(lua_State *L, int narg);
LUA_API int (lua_status)(lua_State *L);

/* garbage-collection options */
#define LUA_GCSTOP          0
#define LUA_GCRESTART       1
#define LUA_GCCOLLECT       2
#define LUA_GCCOUNT         3
#define LUA_GCCOUNTB        4
#define LUA_GCSTEP          5
#define LUA_GCSETPAUSE      6
#define LUA_GCSETSTEPMUL    7
#define LUA_GCSETMEMLIMIT   8
#define LUA_GCGETMEMLIMIT   9

LUA_API int (lua_gc)(lua_State *L, int what, int data);

/* miscellaneous functions */
LUA_API int (lua_error)(lua_State *L);
LUA_API int (lua_next)(lua_State *L, int idx);
LUA_API void (lua_concat)(lua_State *L, int n);
LUA_API lua_Alloc (lua_getallocf)(lua_State *L, void **ud);
LUA_API void (lua_setallocf)(lua_State *L, lua_Alloc f, void *ud);

/* some useful macros */
#define lua_pop(L, n)           lua_settop(L, -(n)-1)
#define lua_newtable(L)         lua_createtable(L, 0, 0)
#define lua_register(L, n, f)   (lua_pushcfunction(L, (f)), lua_setglobal(L, (n)))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, (f), 0)
#define lua_strlen(L, i)        lua_objlen(L, (i))
#define lua_isfunction(L, n)    (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_istable(L, n)       (lua_type(L, (n)) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n)         (lua_type(L, (n)) == LUA_TNIL)
#define lua_isboolean(L, n)     (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isthread(L, n)      (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_isvector2(L, n)     (lua_type(L, (n)) == LUA_TVECTOR2)
#define lua_isvector3(L, n)     (lua_type(L, (n)) == LUA_TVECTOR3)
#define lua_isnone(L, n)        (lua_type(L, (n)) == LUA_TNONE)
#define lua_isnoneornil(L, n)   (lua_type(L, (n)) <= 0)
#define lua_pushliteral(L, s)   lua_pushlstring(L, "" s, (sizeof(s)/sizeof(char))-1)
#define lua_setglobal(L, s)     lua_setfield(L, LUA_GLOBALSINDEX, (s))
#define lua_getglobal(L, s)     lua_getfield(L, LUA_GLOBALSINDEX, (s))
#define lua_tostring(L, i)      lua_tolstring(L, (i), NULL)

/* compatibility macros and functions */
#define lua_open()              luaL_newstate()
#define lua_getregistry(L)      lua_pushvalue(L, LUA_REGISTRYINDEX)
#define lua_getgccount(L)       lua_gc(L, LUA_GCCOUNT, 0)
#define lua_Chunkreader         lua_Reader
#define lua_Chunkwriter         lua_Writer

/*
** Debug interface: stack levels and function information, and the count
** hook (which the host uses to interrupt a script when the program is asked
** to quit).  No access to local variables.
*/
#define LUA_HOOKCALL    0
#define LUA_HOOKRET     1
#define LUA_HOOKLINE    2
#define LUA_HOOKCOUNT   3
#define LUA_HOOKTAILRET 4

#define LUA_MASKCALL    (1 << LUA_HOOKCALL)
#define LUA_MASKRET     (1 << LUA_HOOKRET)
#define LUA_MASKLINE    (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT   (1 << LUA_HOOKCOUNT)

typedef struct lua_Debug lua_Debug;

typedef void (*lua_Hook)(lua_State *L, lua_Debug *ar);

LUA_API int lua_getstack(lua_State *L, int level, lua_Debug *ar);
LUA_API int lua_sethook(lua_State *L, lua_Hook func, int mask, int count);
LUA_API int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar);
/* While set (by a host stopping a script that does not return), the
** protected calls a script makes (pcall, xpcall, coroutine.resume) pass
** every error on instead of catching it. Shared by all threads. */
LUA_API void lua_setstopping(lua_State *L, int on);
LUA_API int lua_isstopping(lua_State *L);
/* Called by lua_close once every finalizer has run, just before the state's
** memory is freed (one hook for all states; NULL for none). A host that
** keeps a state reachable from a signal handler lets go of it there, so
** that the finalizers can still be interrupted. */
typedef void (*lua_CloseHook)(lua_State *L);
LUA_API void lua_setclosehook(lua_CloseHook hook);
/* The coroutine lua_resume is running, or NULL */
LUA_API lua_State *lua_runningthread(lua_State *L);

struct lua_Debug {
  int event;
  const char *name;           /* (n) */
  const char *namewhat;       /* (n) `global', `local', `field', `method' */
  const char *what;           /* (S) `Lua', `C', `main', `tail' */
  const char *source;         /* (S) */
  int currentline;            /* (l) */
  int nups;                   /* (u) number of upvalues */
  int linedefined;            /* (S) */
  int lastlinedefined;        /* (S) */
  char short_src[LUA_IDSIZE]; /* (S) */
  /* private part */
  int i_ci;                   /* active function */
};

/*
** The standard libraries (compiled with LUA_LIB) read whole-number
** arguments through lua_tointeger (luaL_checkinteger, luaL_checkint and
** their kin): there a number outside lua_Integer's range (or NaN) is a bad
** argument, "number out of range", where the conversion would give INT_MIN
** (a table position of 2^40 would become -2^31). Pseudo and relative
** indices are no arguments and convert as before.
*/
#if defined(LUA_LIB)
LUALIB_API int (luaL_argerror)(lua_State *L, int numarg, const char *extramsg);
static inline lua_Integer luai_argtointeger(lua_State *L, int idx) {
  if (idx > 0 && lua_type(L, idx) != LUA_TNIL) {
    lua_Number d = lua_tonumber(L, idx);
    if (!(d >= (lua_Number)-2147483648.0 && d < (lua_Number)2147483648.0) && lua_isnumber(L, idx))
      luaL_argerror(L, idx, "number out of range");
  }
  return (lua_tointeger)(L, idx);
}
#define lua_tointeger(L, i) luai_argtointeger((L), (i))
#endif

/******************************************************************************
* Copyright (C) 1994-2012 Lua.org, PUC-Rio.  All rights reserved.
*
* Permission is hereby granted, free of charge, to any person obtaining
* a copy of this software and associated documentation files (the
* "Software"), to deal in the Software without restriction, including
* without limitation the rights to use, copy, modify, merge, publish,
* distribute, sublicense, and/or sell copies of the Software, and to
* permit persons to whom the Software is furnished to do so, subject to
* the following conditions:
*
* The above copyright notice and this permission notice shall be
* included in all copies or substantial portions of the Software.
*
* THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND,
* EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
* MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT.
* IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY
* CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT,
* TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE
* SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
******************************************************************************/


#endif
