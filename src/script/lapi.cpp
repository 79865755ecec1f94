/*
** The embedding API (lua.h) over the engine's value cells.
**
** Objects that allocate are made before a stack slot is addressed: an
** allocation may run the collector, which may move the stack.
*/
#include <stdarg.h>
#include <string.h>

#include "lua.h"

#include "lapi.h"
#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lvm.h"
#include "lzio.h"

// Maps an API index to its cell. A positive index counts up from the function's base, a negative
// one down from the top (-1 is L->top - 1), and the rest are pseudo-indices. A positive index at
// or above the top gives the shared nil object, which lua_type reports as LUA_TNONE.
static TValue *index2adr(lua_State *L, int idx) {
  if (idx > 0) {
    TValue *o = L->base + (idx - 1);
    api_check(L, idx <= L->ci->top - L->base);
    if (o >= L->top) return cast(TValue *, luaO_nilobject);
    return o;
  }
  if (idx > LUA_REGISTRYINDEX) {
    api_check(L, idx != 0 && -idx <= L->top - L->base);
    return L->top + idx;
  }
  switch (idx) {  /* pseudo-indices */
    case LUA_REGISTRYINDEX: return registry(L);
    // The environment has no cell of its own. The current function's table is copied into the
    // scratch cell L->env, and that cell is returned. A write through it would change only the
    // copy, so lua_replace handles this index on its own.
    case LUA_ENVIRONINDEX: {
      Closure *func = curr_func(L);
      sethvalue(L, &L->env, func->c.env);
      return &L->env;
    }
    case LUA_GLOBALSINDEX: return gt(L);
    default: {
      Closure *func = curr_func(L);
      // Upvalue pseudo-indices count down from LUA_GLOBALSINDEX. For example, LUA_GLOBALSINDEX - 2
      // gives idx 2, which reads upvalue[1]. An index past the closure's upvalues reads as the nil
      // object.
      idx = LUA_GLOBALSINDEX - idx;
      return (idx <= func->c.nupvalues) ? &func->c.upvalue[idx - 1]
                                        : cast(TValue *, luaO_nilobject);
    }
  }
}

// Gives the environment that new closures and userdata receive: the running function's, or the
// globals table when no function is running.
static Table *getcurrenv(lua_State *L) {
  if (L->ci == L->base_ci)  /* no enclosing function? */
    return hvalue(gt(L));  /* the globals are the environment */
  return curr_func(L)->c.env;
}

// Copies a cell onto the stack exactly as it is, vectors included. frLuaValue uses it to push
// stored cells. Nothing is allocated here, so no collector step is taken.
void luaA_pushobject(lua_State *L, const TValue *o) {
  setobj2s(L, L->top, o);
  api_incr_top(L);
}

LUA_API int lua_checkstack(lua_State *L, int size) {
  int res = 1;
  lua_lock(L);
  // Fails when the request alone, or the height it would reach, passes LUAI_MAXCSTACK. The second
  // test also catches a small request on a stack that is already high.
  if (size > LUAI_MAXCSTACK || (L->top - L->base + size) > LUAI_MAXCSTACK) {
    res = 0;  /* stack overflow */
  } else if (size > 0) {
    // Grows the stack and raises the frame's limit, so the later pushes pass the api checks. A
    // size of zero or less changes nothing and reports success.
    luaD_checkstack(L, size);
    if (L->ci->top < L->top + size) L->ci->top = L->top + size;
  }
  lua_unlock(L);
  return res;
}

LUA_API void lua_xmove(lua_State *from, lua_State *to, int n) {
  if (from == to) return;
  lua_lock(to);
  api_checknelems(from, n);
  // Both threads must share one global state; only then can cells be copied between their stacks.
  api_check(from, G(from) == G(to));
  api_check(from, to->ci->top - to->top >= n);
  // The source top is lowered first, and the n values are copied in order, deepest first. They
  // keep their order: the old top of from becomes the top of to.
  from->top -= n;
  for (int i = 0; i < n; i++) {
    setobj2s(to, to->top++, from->top + i);
  }
  lua_unlock(to);
}

LUA_API lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf) {
  lua_lock(L);
  lua_CFunction old = G(L)->panic;
  G(L)->panic = panicf;
  lua_unlock(L);
  return old;
}

LUA_API lua_State *lua_newthread(lua_State *L) {
  lua_lock(L);
  luaC_checkGC(L);
  // The collector step runs before the thread is made. The new thread is pushed at once, so it is
  // anchored on L's stack before anything else allocates. The user hook runs after unlocking.
  lua_State *L1 = luaE_newthread(L);
  setthvalue(L, L->top, L1);
  api_incr_top(L);
  lua_unlock(L);
  luai_userstatethread(L, L1);
  return L1;
}

/*
** basic stack manipulation
*/

LUA_API int lua_gettop(lua_State *L) {
  return cast_int(L->top - L->base);
}

// A non-negative idx fills any new slots with nil up to that height. A negative one drops slots:
// -1 keeps the top as it is, and -3 pops two values.
LUA_API void lua_settop(lua_State *L, int idx) {
  lua_lock(L);
  if (idx >= 0) {
    api_check(L, idx <= L->stack_last - L->base);
    while (L->top < L->base + idx) setnilvalue(L->top++);
    L->top = L->base + idx;
  } else {
    api_check(L, -(idx + 1) <= (L->top - L->base));
    L->top += idx + 1;  /* `subtract' the index (it is negative) */
  }
  lua_unlock(L);
}

LUA_API void lua_remove(lua_State *L, int idx) {
  lua_lock(L);
  StkId p = index2adr(L, idx);
  api_checkvalidindex(L, p);
  while (++p < L->top) setobjs2s(L, p - 1, p);
  L->top--;
  lua_unlock(L);
}

LUA_API void lua_insert(lua_State *L, int idx) {
  lua_lock(L);
  StkId p = index2adr(L, idx);
  api_checkvalidindex(L, p);
  // Slides the values from p upward by one. The first step copies the top value into the free slot
  // at L->top, and the last statement writes that copy down into p.
  for (StkId q = L->top; q > p; q--) setobjs2s(L, q, q - 1);
  setobjs2s(L, p, L->top);
  lua_unlock(L);
}

LUA_API void lua_replace(lua_State *L, int idx) {
  lua_lock(L);
  /* explicit test for incompatible code */
  if (idx == LUA_ENVIRONINDEX && L->ci == L->base_ci)
    luaG_runerror(L, "no calling environment");
  api_checknelems(L, 1);
  StkId o = index2adr(L, idx);
  api_checkvalidindex(L, o);
  // The environment index must change the function itself, because index2adr returned only the
  // scratch copy in L->env.
  if (idx == LUA_ENVIRONINDEX) {
    Closure *func = curr_func(L);
    api_check(L, ttistable(L->top - 1));
    func->c.env = hvalue(L->top - 1);
    luaC_barrier(L, func, L->top - 1);
  } else {
    setobj(L, o, L->top - 1);
    // Writing into a closure's upvalue needs a barrier, as the closure may already have been
    // marked by the collector.
    if (idx < LUA_GLOBALSINDEX)  /* function upvalue? */
      luaC_barrier(L, curr_func(L), L->top - 1);
  }
  L->top--;
  lua_unlock(L);
}

LUA_API void lua_pushvalue(lua_State *L, int idx) {
  lua_lock(L);
  setobj2s(L, L->top, index2adr(L, idx));
  api_incr_top(L);
  lua_unlock(L);
}

/*
** access functions (stack -> C)
*/

LUA_API int lua_type(lua_State *L, int idx) {
  StkId o = index2adr(L, idx);
  // An index past the top gives LUA_TNONE, while a stored nil gives LUA_TNIL.
  return (o == luaO_nilobject) ? LUA_TNONE : ttype(o);
}

LUA_API const char *lua_typename(lua_State *L, int t) {
  UNUSED(L);
  if (t == LUA_TNONE) return "no value";
  // Negative tags and tags past LUA_TUPVAL have no name and give "?".
  if (t < 0 || t > LUA_TUPVAL) return "?";
  return luaT_typenames[t];
}

LUA_API int lua_iscfunction(lua_State *L, int idx) {
  StkId o = index2adr(L, idx);
  return iscfunction(o);
}

LUA_API int lua_isnumber(lua_State *L, int idx) {
  TValue n;
  const TValue *o = index2adr(L, idx);
  return tonumber(o, &n);
}

LUA_API int lua_isstring(lua_State *L, int idx) {
  int t = lua_type(L, idx);
  return (t == LUA_TSTRING || t == LUA_TNUMBER);
}

/* vectors count: natives reach their floats through lua_touserdata */
LUA_API int lua_isuserdata(lua_State *L, int idx) {
  const TValue *o = index2adr(L, idx);
  return ttisuserdata(o) || ttislightuserdata(o) || ttisvector(o);
}

LUA_API int lua_rawequal(lua_State *L, int index1, int index2) {
  StkId o1 = index2adr(L, index1);
  StkId o2 = index2adr(L, index2);
  // An index past the top on either side gives 0, even when both indices are missing.
  return (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0
                                                       : luaO_rawequalObj(o1, o2);
}

LUA_API int lua_equal(lua_State *L, int index1, int index2) {
  lua_lock(L);  /* may call a metamethod */
  StkId o1 = index2adr(L, index1);
  StkId o2 = index2adr(L, index2);
  // An index past the top gives 0 before any __eq metamethod could run.
  int i = (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0 : equalobj(L, o1, o2);
  lua_unlock(L);
  return i;
}

LUA_API int lua_lessthan(lua_State *L, int index1, int index2) {
  lua_lock(L);  /* may call a metamethod */
  StkId o1 = index2adr(L, index1);
  StkId o2 = index2adr(L, index2);
  // Missing operands give 0 without calling __lt.
  int i = (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0
                                                        : luaV_lessthan(L, o1, o2);
  lua_unlock(L);
  return i;
}

// A value that does not convert gives 0, the same as a real zero; lua_isnumber tells the two
// apart.
LUA_API lua_Number lua_tonumber(lua_State *L, int idx) {
  TValue n;
  const TValue *o = index2adr(L, idx);
  if (tonumber(o, &n)) return nvalue(o);
  return 0;
}

/* rounds to the nearest integer, ties to even */
LUA_API lua_Integer lua_tointeger(lua_State *L, int idx) {
  TValue n;
  const TValue *o = index2adr(L, idx);
  if (tonumber(o, &n)) {
    lua_Integer res;
    lua_Number num = nvalue(o);
    lua_number2integer(res, num);
    return res;
  }
  return 0;
}

LUA_API int lua_toboolean(lua_State *L, int idx) {
  const TValue *o = index2adr(L, idx);
  return !l_isfalse(o);
}

LUA_API const char *lua_tolstring(lua_State *L, int idx, size_t *len) {
  StkId o = index2adr(L, idx);
  // A number is converted in place: luaV_tostring turns the stack cell itself into a string. After
  // this call the slot at idx holds a string, not a number.
  if (!ttisstring(o)) {
    lua_lock(L);  /* luaV_tostring may create a new string */
    if (!luaV_tostring(L, o)) {  /* conversion failed? */
      if (len != NULL) *len = 0;
      lua_unlock(L);
      return NULL;
    }
    luaC_checkGC(L);
    o = index2adr(L, idx);  /* the collector may have moved the stack */
    lua_unlock(L);
  }
  // The length comes from the string object, so embedded zero bytes are counted.
  if (len != NULL) *len = tsvalue(o)->len;
  return svalue(o);
}

LUA_API size_t lua_objlen(lua_State *L, int idx) {
  StkId o = index2adr(L, idx);
  switch (ttype(o)) {
    case LUA_TSTRING: return tsvalue(o)->len;
    case LUA_TUSERDATA: return uvalue(o)->len;
    case LUA_TTABLE: return luaH_getn(hvalue(o));
    case LUA_TNUMBER: {
      lua_lock(L);  /* luaV_tostring may create a new string */
      // A number's length is the length of its text, and its cell is turned into a string along
      // the way.
      size_t l = luaV_tostring(L, o) ? tsvalue(o)->len : 0;
      lua_unlock(L);
      return l;
    }
    default: return 0;  /* vectors included */
  }
}

LUA_API lua_CFunction lua_tocfunction(lua_State *L, int idx) {
  StkId o = index2adr(L, idx);
  // Gives NULL for Lua functions as well as for values that are not functions.
  return (!iscfunction(o)) ? NULL : clvalue(o)->c.f;
}

/* a vector gives the address of its floats in the cell itself */
LUA_API void *lua_touserdata(lua_State *L, int idx) {
  StkId o = index2adr(L, idx);
  switch (ttype(o)) {
    // lua_newuserdata hands out the memory right after the Udata header, so +1 gives the same
    // address the creator received.
    case LUA_TUSERDATA: return (rawuvalue(o) + 1);
    case LUA_TLIGHTUSERDATA: return pvalue(o);
    case LUA_TVECTOR2:
    // The address points into the cell itself, so it stays valid only while that slot holds the
    // vector.
    case LUA_TVECTOR3: return o->value.v;
    default: return NULL;
  }
}

// Gives the same address as lua_touserdata; for a vector, that is its floats inside the cell.
LUA_API void *lua_tovector(lua_State *L, int idx) {
  return lua_touserdata(L, idx);
}

LUA_API lua_State *lua_tothread(lua_State *L, int idx) {
  StkId o = index2adr(L, idx);
  return (!ttisthread(o)) ? NULL : thvalue(o);
}

LUA_API const void *lua_topointer(lua_State *L, int idx) {
  StkId o = index2adr(L, idx);
  switch (ttype(o)) {
    case LUA_TTABLE: return hvalue(o);
    case LUA_TFUNCTION: return clvalue(o);
    case LUA_TTHREAD: return thvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
    case LUA_TVECTOR2:
    case LUA_TVECTOR3:
      // These share lua_touserdata's addresses, so a vector gives the address inside its cell
      // rather than an object's.
      return lua_touserdata(L, idx);
    default: return NULL;
  }
}

/*
** push functions (C -> stack)
*/

LUA_API void lua_pushnil(lua_State *L) {
  lua_lock(L);
  setnilvalue(L->top);
  api_incr_top(L);
  lua_unlock(L);
}

LUA_API void lua_pushnumber(lua_State *L, lua_Number n) {
  lua_lock(L);
  setnvalue(L->top, n);
  api_incr_top(L);
  lua_unlock(L);
}

LUA_API void lua_pushinteger(lua_State *L, lua_Integer n) {
  lua_lock(L);
  // The integer is stored as a lua_Number, since cells have no separate integer tag.
  setnvalue(L->top, cast_num(n));
  api_incr_top(L);
  lua_unlock(L);
}

/* the slot's third word keeps what it held: it is no part of a vector2 */
LUA_API void lua_pushvector2(lua_State *L, float x, float y) {
  lua_lock(L);
  setv2value(L->top, x, y);
  api_incr_top(L);
  lua_unlock(L);
}

LUA_API void lua_pushvector3(lua_State *L, float x, float y, float z) {
  lua_lock(L);
  setv3value(L->top, x, y, z);
  api_incr_top(L);
  lua_unlock(L);
}

LUA_API void lua_pushlstring(lua_State *L, const char *s, size_t len) {
  lua_lock(L);
  luaC_checkGC(L);
  TString *ts = luaS_newlstr(L, s, len);
  setsvalue2s(L, L->top, ts);
  api_incr_top(L);
  lua_unlock(L);
}

LUA_API void lua_pushstring(lua_State *L, const char *s) {
  // A null pointer pushes nil instead of a string.
  if (s == NULL)
    lua_pushnil(L);
  else
    lua_pushlstring(L, s, strlen(s));
}

// Formats onto the stack and returns the text of the pushed string. Collector work runs before the
// new string is made.
LUA_API const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
  lua_lock(L);
  luaC_checkGC(L);
  const char *ret = luaO_pushvfstring(L, fmt, argp);
  lua_unlock(L);
  return ret;
}

LUA_API const char *lua_pushfstring(lua_State *L, const char *fmt, ...) {
  va_list argp;
  lua_lock(L);
  luaC_checkGC(L);
  va_start(argp, fmt);
  const char *ret = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_unlock(L);
  return ret;
}

LUA_API void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n) {
  lua_lock(L);
  luaC_checkGC(L);
  api_checknelems(L, n);
  // The closure takes the current environment. The n values on top become its upvalues, deepest
  // first: with n = 2, the value at -2 is upvalue 1 and the top value is upvalue 2. They are
  // popped before the closure is pushed.
  Closure *cl = luaF_newCclosure(L, n, getcurrenv(L));
  cl->c.f = fn;
  L->top -= n;
  while (n--) setobj2n(L, &cl->c.upvalue[n], L->top + n);
  setclvalue(L, L->top, cl);
  lua_assert(iswhite(obj2gco(cl)));
  api_incr_top(L);
  lua_unlock(L);
}

LUA_API void lua_pushboolean(lua_State *L, int b) {
  lua_lock(L);
  setbvalue(L->top, (b != 0));  /* ensure that true is 1 */
  api_incr_top(L);
  lua_unlock(L);
}

LUA_API void lua_pushlightuserdata(lua_State *L, void *p) {
  lua_lock(L);
  setpvalue(L->top, p);
  api_incr_top(L);
  lua_unlock(L);
}

LUA_API int lua_pushthread(lua_State *L) {
  lua_lock(L);
  setthvalue(L, L->top, L);
  api_incr_top(L);
  lua_unlock(L);
  // Pushes the running thread itself, and returns 1 only when it is the state's main thread.
  return (G(L)->mainthread == L);
}

/*
** get functions (Lua -> stack)
*/

LUA_API void lua_gettable(lua_State *L, int idx) {
  lua_lock(L);
  StkId t = index2adr(L, idx);
  api_checkvalidindex(L, t);
  // The key at the top is replaced by the value, so the height does not change. __index may run.
  luaV_gettable(L, t, L->top - 1, L->top - 1);
  lua_unlock(L);
}

/* The key goes on the stack before the access: a collection run by an
** allocation inside it would free a key held only here. */
LUA_API void lua_getfield(lua_State *L, int idx, const char *k) {
  lua_lock(L);
  TString *s = luaS_new(L, k);
  StkId t = index2adr(L, idx);  /* before the push moves negative indices */
  api_checkvalidindex(L, t);
  setsvalue2s(L, L->top, s);
  api_incr_top(L);
  luaV_gettable(L, t, L->top - 1, L->top - 1);  /* the result replaces the key */
  lua_unlock(L);
}

LUA_API void lua_rawget(lua_State *L, int idx) {
  lua_lock(L);
  StkId t = index2adr(L, idx);
  api_check(L, ttistable(t));
  // No metamethods run. The key at the top is overwritten by the raw value, or by nil when the key
  // is absent.
  setobj2s(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
  lua_unlock(L);
}

LUA_API void lua_rawgeti(lua_State *L, int idx, int n) {
  lua_lock(L);
  StkId o = index2adr(L, idx);
  api_check(L, ttistable(o));
  // Unlike lua_rawget, this pushes: the integer key is never on the stack.
  setobj2s(L, L->top, luaH_getnum(hvalue(o), n));
  api_incr_top(L);
  lua_unlock(L);
}

LUA_API void lua_createtable(lua_State *L, int narray, int nrec) {
  lua_lock(L);
  luaC_checkGC(L);
  // narray and nrec only presize the array and hash parts; the new table is empty.
  Table *t = luaH_new(L, narray, nrec);
  sethvalue(L, L->top, t);
  api_incr_top(L);
  lua_unlock(L);
}

/* a vector never reports a metatable; other values without one of their
** own report the per-type metatable of their tag */
LUA_API int lua_getmetatable(lua_State *L, int objindex) {
  Table *mt;
  lua_lock(L);
  const TValue *obj = index2adr(L, objindex);
  switch (ttype(obj)) {
    case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(obj)->metatable; break;
    case LUA_TVECTOR2:
    case LUA_TVECTOR3: mt = NULL; break;
    default: mt = G(L)->mt[ttype(obj)]; break;
  }
  int res = 0;
  // With no metatable found, nothing is pushed and 0 is returned. Callers such as
  // frLuaValue::GetMetatable push nil themselves.
  if (mt != NULL) {
    sethvalue(L, L->top, mt);
    api_incr_top(L);
    res = 1;
  }
  lua_unlock(L);
  return res;
}

LUA_API void lua_getfenv(lua_State *L, int idx) {
  lua_lock(L);
  StkId o = index2adr(L, idx);
  api_checkvalidindex(L, o);
  switch (ttype(o)) {
    // Functions and userdata give their environment table, and a thread gives its globals table.
    // Any other value gives nil, so one slot is always pushed.
    case LUA_TFUNCTION: sethvalue(L, L->top, clvalue(o)->c.env); break;
    case LUA_TUSERDATA: sethvalue(L, L->top, uvalue(o)->env); break;
    case LUA_TTHREAD: setobj2s(L, L->top, gt(thvalue(o))); break;
    default: setnilvalue(L->top); break;
  }
  api_incr_top(L);
  lua_unlock(L);
}

/*
** set functions (stack -> Lua)
*/

LUA_API void lua_settable(lua_State *L, int idx) {
  lua_lock(L);
  api_checknelems(L, 2);
  StkId t = index2adr(L, idx);
  api_checkvalidindex(L, t);
  luaV_settable(L, t, L->top - 2, L->top - 1);
  L->top -= 2;  /* pop the key and the value */
  lua_unlock(L);
}

/* The key is anchored on the stack, as in lua_getfield; it takes the slot
** above the value (within EXTRA_STACK). */
LUA_API void lua_setfield(lua_State *L, int idx, const char *k) {
  lua_lock(L);
  api_checknelems(L, 1);
  TString *s = luaS_new(L, k);
  StkId t = index2adr(L, idx);  /* before the push moves negative indices */
  api_checkvalidindex(L, t);
  setsvalue2s(L, L->top, s);
  L->top++;
  // luaV_settable takes the key, then the value: the key was pushed at the top, with the value
  // just below it. Both are popped afterwards.
  luaV_settable(L, t, L->top - 1, L->top - 2);
  L->top -= 2;  /* pop the key and the value */
  lua_unlock(L);
}

LUA_API void lua_rawset(lua_State *L, int idx) {
  lua_lock(L);
  api_checknelems(L, 2);
  StkId t = index2adr(L, idx);
  api_check(L, ttistable(t));
  // The key at -2 and the value at -1 are stored without metamethods. The barrier follows because
  // the table may already be marked while the stored value is not.
  TValue *slot = luaH_set(L, hvalue(t), L->top - 2);
  setobj2t(L, slot, L->top - 1);
  luaC_barriert(L, hvalue(t), L->top - 1);
  L->top -= 2;
  lua_unlock(L);
}

LUA_API void lua_rawseti(lua_State *L, int idx, int n) {
  lua_lock(L);
  api_checknelems(L, 1);
  StkId o = index2adr(L, idx);
  api_check(L, ttistable(o));
  // luaH_setnum returns the slot for key n, making it if absent. The top value is stored there and
  // then popped.
  TValue *slot = luaH_setnum(L, hvalue(o), n);
  setobj2t(L, slot, L->top - 1);
  luaC_barriert(L, hvalue(o), L->top - 1);
  L->top--;
  lua_unlock(L);
}

/* A table or full userdata gets its own metatable; every other value,
** vectors included, sets the per-type metatable of its tag.  Anything but
** a table or nil as the metatable changes nothing and gives 0. */
LUA_API int lua_setmetatable(lua_State *L, int objindex) {
  Table *mt;
  lua_lock(L);
  api_checknelems(L, 1);
  TValue *obj = index2adr(L, objindex);
  api_checkvalidindex(L, obj);
  if (ttisnil(L->top - 1)) {
    mt = NULL;
  } else if (ttistable(L->top - 1)) {
    mt = hvalue(L->top - 1);
  } else {
    L->top--;
    lua_unlock(L);
    return 0;
  }
  switch (ttype(obj)) {
    case LUA_TTABLE: {
      hvalue(obj)->metatable = mt;
      if (mt) luaC_objbarriert(L, hvalue(obj), mt);
      break;
    }
    case LUA_TUSERDATA: {
      uvalue(obj)->metatable = mt;
      if (mt) luaC_objbarrier(L, rawuvalue(obj), mt);
      break;
    }
    default: {
      // A per-type metatable applies to every value of that tag in the state; set on a number, it
      // serves all numbers.
      G(L)->mt[ttype(obj)] = mt;
      break;
    }
  }
  L->top--;
  lua_unlock(L);
  return 1;
}

LUA_API int lua_setfenv(lua_State *L, int idx) {
  int res = 1;
  lua_lock(L);
  api_checknelems(L, 1);
  StkId o = index2adr(L, idx);
  api_checkvalidindex(L, o);
  if (!ttistable(L->top - 1)) {  /* only a table can be an environment */
    L->top--;
    lua_unlock(L);
    return 0;
  }
  switch (ttype(o)) {
    case LUA_TFUNCTION: clvalue(o)->c.env = hvalue(L->top - 1); break;
    case LUA_TUSERDATA: uvalue(o)->env = hvalue(L->top - 1); break;
    case LUA_TTHREAD: sethvalue(L, gt(thvalue(o)), hvalue(L->top - 1)); break;
    // Other kinds of value keep no environment, so the table is popped and 0 returned.
    default: res = 0; break;
  }
  // The object now refers to the table, so the table must be marked if the object already was.
  if (res) luaC_objbarrier(L, gcvalue(o), hvalue(L->top - 1));
  L->top--;
  lua_unlock(L);
  return res;
}

/*
** `load' and `call' functions (run Lua code)
*/

#define adjustresults(L, nres) \
  { if (nres == LUA_MULTRET && L->top >= L->ci->top) L->ci->top = L->top; }

// The results take the place of the function and its arguments, so only their excess over the na
// argument slots must be free. For example, 1 argument and 3 results need 2 free slots.
#define checkresults(L, na, nr) \
  api_check(L, (nr) == LUA_MULTRET || (L->ci->top - L->top >= (nr) - (na)))

LUA_API void lua_call(lua_State *L, int nargs, int nresults) {
  lua_lock(L);
  api_checknelems(L, nargs + 1);
  checkresults(L, nargs, nresults);
  // The function sits just below its nargs arguments; its results will start at this slot.
  StkId func = L->top - (nargs + 1);
  luaD_call(L, func, nresults);
  // With LUA_MULTRET the results may rise past the frame's limit. The limit is then raised so the
  // caller can address them all.
  adjustresults(L, nresults);
  lua_unlock(L);
}

/* execute a protected call */
struct CallS {
  StkId func;
  int nresults;
};

static void f_call(lua_State *L, void *ud) {
  struct CallS *c = cast(struct CallS *, ud);
  luaD_call(L, c->func, c->nresults);
}

LUA_API int lua_pcall(lua_State *L, int nargs, int nresults, int errfunc) {
  struct CallS c;
  ptrdiff_t func;
  lua_lock(L);
  api_checknelems(L, nargs + 1);
  checkresults(L, nargs, nresults);
  // An errfunc of 0 means no handler. Otherwise the handler's slot is kept as an offset, because
  // the stack may be reallocated during the call.
  if (errfunc == 0) {
    func = 0;
  } else {
    StkId o = index2adr(L, errfunc);
    api_checkvalidindex(L, o);
    func = savestack(L, o);
  }
  c.func = L->top - (nargs + 1);  /* the function to be called */
  c.nresults = nresults;
  // Returns status 0 on success. The function's position is passed as an offset for the same
  // reason as the handler's.
  int status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
  adjustresults(L, nresults);
  lua_unlock(L);
  return status;
}

/* execute a native function in protected mode */
struct CCallS {
  lua_CFunction func;
  void *ud;
};

static void f_Ccall(lua_State *L, void *ud) {
  struct CCallS *c = cast(struct CCallS *, ud);
  // The closure is made inside the protected run, so an error while making it is caught and
  // returned like one raised by func. func gets ud as its only argument, and its results are
  // dropped.
  Closure *cl = luaF_newCclosure(L, 0, getcurrenv(L));
  cl->c.f = c->func;
  setclvalue(L, L->top, cl);  /* push the function */
  api_incr_top(L);
  setpvalue(L->top, c->ud);  /* push its only argument */
  api_incr_top(L);
  luaD_call(L, L->top - 2, 0);
}

LUA_API int lua_cpcall(lua_State *L, lua_CFunction func, void *ud) {
  struct CCallS c;
  lua_lock(L);
  c.func = func;
  c.ud = ud;
  int status = luaD_pcall(L, f_Ccall, &c, savestack(L, L->top), 0);
  lua_unlock(L);
  return status;
}

/* a chunk whose first byte is ESC loads as a precompiled chunk */
LUA_API int lua_load(lua_State *L, lua_Reader reader, void *data,
                     const char *chunkname) {
  ZIO z;
  lua_lock(L);
  // A null chunk name becomes "?".
  if (!chunkname) chunkname = "?";
  luaZ_init(L, &z, reader, data);
  int status = luaD_protectedparser(L, &z, chunkname);
  lua_unlock(L);
  return status;
}

/* The engine writes no precompiled chunks. */
LUA_API int lua_dump(lua_State *L, lua_Writer writer, void *data) {
  // Writes nothing and returns 1 for every function.
  UNUSED(L);
  UNUSED(writer);
  UNUSED(data);
  return 1;
}

LUA_API int lua_status(lua_State *L) {
  return L->status;
}

/*
** Garbage-collection function
*/

LUA_API int lua_gc(lua_State *L, int what, int data) {
  lua_lock(L);
  int res = luaC_gcoption(L, what, data);
  lua_unlock(L);
  return res;
}

/*
** miscellaneous functions
*/

LUA_API int lua_error(lua_State *L) {
  lua_lock(L);
  api_checknelems(L, 1);
  luaG_errormsg(L);
}

LUA_API int lua_next(lua_State *L, int idx) {
  lua_lock(L);
  StkId t = index2adr(L, idx);
  api_check(L, ttistable(t));
  // The key on top is replaced by the next key, and that key's value is pushed above it, so one
  // slot becomes two. At the end the key is popped and 0 returned, leaving the stack one lower
  // than before the call.
  int more = luaH_next(L, hvalue(t), L->top - 1);
  if (more) {
    api_incr_top(L);
  } else {  /* no more elements */
    L->top -= 1;  /* remove the key */
  }
  lua_unlock(L);
  return more;
}

LUA_API void lua_concat(lua_State *L, int n) {
  lua_lock(L);
  api_checknelems(L, n);
  if (n >= 2) {
    luaC_checkGC(L);
    // The top n values are joined into the slot of the lowest of them, and the n - 1 slots above
    // it are dropped. With n = 3, the height falls by two.
    luaV_concat(L, n, cast_int(L->top - L->base) - 1);
    L->top -= (n - 1);
  } else if (n == 0) {  /* push the empty string */
    TString *s = luaS_newlstr(L, "", 0);
    setsvalue2s(L, L->top, s);
    api_incr_top(L);
  }
  /* else n == 1: nothing to do */
  lua_unlock(L);
}

LUA_API lua_Alloc lua_getallocf(lua_State *L, void **ud) {
  lua_lock(L);
  // ud may be NULL when only the function is wanted.
  if (ud) *ud = G(L)->ud;
  lua_Alloc f = G(L)->frealloc;
  lua_unlock(L);
  return f;
}

LUA_API void lua_setallocf(lua_State *L, lua_Alloc f, void *ud) {
  lua_lock(L);
  G(L)->ud = ud;
  G(L)->frealloc = f;
  lua_unlock(L);
}

LUA_API void *lua_newuserdata(lua_State *L, size_t size) {
  lua_lock(L);
  luaC_checkGC(L);
  // The usable block follows the Udata header, so the caller gets u + 1. The new userdata takes
  // the current environment.
  Udata *u = luaS_newudata(L, size, getcurrenv(L));
  setuvalue(L, L->top, u);
  api_incr_top(L);
  lua_unlock(L);
  return u + 1;
}
