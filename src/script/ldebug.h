/*
** Debug interface: stack levels, function information and the error
** functions that name the variable involved.
**
** Note: the reference's line macro `getline' is spelt `luaG_getline' here,
** because `getline' clashes with the C and C++ libraries.
*/
#ifndef ldebug_h
#define ldebug_h

#include "lstate.h"

#define pcRel(pc, p) (cast(int, (pc) - (p)->code) - 1)

#define luaG_getline(f, pc) (((f)->lineinfo) ? (f)->lineinfo[pc] : 0)

#define resethookcount(L) (L->hookcount = L->basehookcount)

/* gives `to' the count hook of `from' (the host's interrupt) */
LUAI_FUNC void luaG_synchook(lua_State *to, lua_State *from);
[[noreturn]] LUAI_FUNC void luaG_typeerror(lua_State *L, const TValue *o, const char *opname);
[[noreturn]] LUAI_FUNC void luaG_concaterror(lua_State *L, StkId p1, StkId p2);
[[noreturn]] LUAI_FUNC void luaG_aritherror(lua_State *L, const TValue *p1, const TValue *p2);
LUAI_FUNC int luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2);
[[noreturn]] LUAI_FUNC void luaG_runerror(lua_State *L, const char *fmt, ...);
[[noreturn]] LUAI_FUNC void luaG_errormsg(lua_State *L);
LUAI_FUNC int luaG_checkopenop(Instruction i);

/* Symbolic execution: the last instruction before lastpc that set reg
** (the final RETURN if none did, reg == NO_REG: the final RETURN);
** the word 0 when the function fails a check. */
LUAI_FUNC Instruction luaG_symbexec(const Proto *pt, int lastpc, int reg);

#endif
