/*
** Script tables (hash): an array part plus a chained scatter hash part.
*/
#ifndef ltable_h
#define ltable_h

#include "lobject.h"

#define gnode(t, i)   (&(t)->node[i])
#define gkey(n)       (&(n)->i_key.nk)
#define gval(n)       (&(n)->i_val)
#define gnext(n)      ((n)->i_key.nk.next)

#define key2tval(n)   (&(n)->i_key.tvk)

/* the shared empty hash part of tables without one; never written */
LUAI_DATA const Node luaH_dummynode_;
#define luaH_dummynode (cast(Node *, &luaH_dummynode_))
#define luaH_isdummy(t) ((t)->node == luaH_dummynode)

LUAI_FUNC const TValue *luaH_getnum(Table *t, int key);
LUAI_FUNC TValue *luaH_setnum(lua_State *L, Table *t, int key);
LUAI_FUNC const TValue *luaH_getstr(Table *t, TString *key);
LUAI_FUNC TValue *luaH_setstr(lua_State *L, Table *t, TString *key);
LUAI_FUNC const TValue *luaH_get(Table *t, const TValue *key);
LUAI_FUNC TValue *luaH_set(lua_State *L, Table *t, const TValue *key);
LUAI_FUNC TValue *luaH_newkey(lua_State *L, Table *t, const TValue *key);
LUAI_FUNC Table *luaH_new(lua_State *L, int narray, int lnhash);
LUAI_FUNC void luaH_resizearray(lua_State *L, Table *t, int nasize);
LUAI_FUNC void luaH_free(lua_State *L, Table *t);
LUAI_FUNC int luaH_next(lua_State *L, Table *t, StkId key);
/* luaH_next without the error: -1 when the key is not in the table */
LUAI_FUNC int luaH_trynext(Table *t, StkId key);
LUAI_FUNC int luaH_getn(Table *t);

/* resize internals */
LUAI_FUNC void luaH_resizehash(lua_State *L, Table *t, int nhsize);
LUAI_FUNC int luaH_placenode(Table *t, Node *n);
LUAI_FUNC void luaH_movetoarray(Table *t, Node *n, int k);

/* for debugging and tests */
LUAI_FUNC Node *luaH_mainposition(const Table *t, const TValue *key);

#endif
