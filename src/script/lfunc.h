/*
** Prototypes, closures and upvalues.
*/
#ifndef lfunc_h
#define lfunc_h

#include "lobject.h"

/* Bytes for a C closure with n upvalue values: the struct size plus n-1 more TValue, e.g. n=3
   gives sizeof(CClosure)+2*sizeof(TValue); freeing and collector accounting use the same formula. */
#define sizeCclosure(n) \
  (cast(int, sizeof(CClosure)) + cast(int, sizeof(TValue) * ((n) - 1)))

/* As above, but each Lua closure upvalue is a pointer, e.g. n=2 adds one pointer. */
#define sizeLclosure(n) \
  (cast(int, sizeof(LClosure)) + cast(int, sizeof(TValue *) * ((n) - 1)))

LUAI_FUNC Proto *luaF_newproto(lua_State *L);
LUAI_FUNC Closure *luaF_newCclosure(lua_State *L, int nelems, Table *e);
/* the upvalue pointers of a new Lua closure are null until filled */
LUAI_FUNC Closure *luaF_newLclosure(lua_State *L, int nelems, Table *e);
LUAI_FUNC UpVal *luaF_newupval(lua_State *L);
/* Reuses the thread's open upvalue for this slot (reviving a dead one), else links a new one in
   slot order. */
LUAI_FUNC UpVal *luaF_findupval(lua_State *L, StkId level);
/* Closes open upvalues at or above level by copying each stack value into the upvalue itself. */
LUAI_FUNC void luaF_close(lua_State *L, StkId level);
LUAI_FUNC void luaF_freeproto(lua_State *L, Proto *f);
LUAI_FUNC void luaF_freeclosure(lua_State *L, Closure *c);
LUAI_FUNC void luaF_freeupval(lua_State *L, UpVal *uv);
LUAI_FUNC const char *luaF_getlocalname(const Proto *func, int local_number, int pc);

#endif
