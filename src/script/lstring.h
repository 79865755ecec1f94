/*
** String table (keeps all strings handled by the engine).
*/
#ifndef lstring_h
#define lstring_h

#include <string.h>

#include "lgc.h"
#include "lobject.h"
#include "lstate.h"

#define sizestring(l) (sizeof(union TString) + ((l) + 1) * sizeof(char))

#define sizeudata(l) (sizeof(union Udata) + (l))

#define luaS_new(L, s) (luaS_newlstr(L, s, strlen(s)))
#define luaS_newliteral(L, s) \
  (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))

#define luaS_fix(s) l_setbit((s)->tsv.marked, FIXEDBIT)

/* hash of a text (the interning hash) */
LUAI_FUNC unsigned int luaS_hash(const char *str, size_t l);
LUAI_FUNC void luaS_resize(lua_State *L, int newsize);
LUAI_FUNC Udata *luaS_newudata(lua_State *L, size_t s, Table *e);
LUAI_FUNC TString *luaS_newlstr(lua_State *L, const char *str, size_t l);
/* A string written in place: luaS_openlstr gives a block for l chars (the
** caller writes them at getstr), luaS_closelstr interns it as luaS_newlstr
** would, giving back the string already interned with the same text (and
** freeing the block) if there is one. Nothing may allocate in between. */
LUAI_FUNC TString *luaS_openlstr(lua_State *L, size_t l);
LUAI_FUNC TString *luaS_closelstr(lua_State *L, TString *ts);

#endif
