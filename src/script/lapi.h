/*
** Auxiliary functions of the embedding API.
*/
#ifndef lapi_h
#define lapi_h

#include "lobject.h"

/* Requires at least n values between the frame base and top. */
#define api_checknelems(L, n) api_check(L, (n) <= (L->top - L->base))

#define api_checkvalidindex(L, i) api_check(L, (i) != luaO_nilobject)

/* Pushing must stay below the current call's stack limit. */
#define api_incr_top(L) { api_check(L, L->top < L->ci->top); L->top++; }

LUAI_FUNC void luaA_pushobject(lua_State *L, const TValue *o);

#endif
