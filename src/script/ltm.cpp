/*
** Tag methods.
*/
#include <string.h>

#include "ltm.h"

#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"

const char *const luaT_typenames[] = {
  "nil", "boolean", "userdata", "number", "vector2", "vector3",
  "string", "table", "function", "userdata", "thread",
  "proto", "upval"
};

static_assert(sizeof(luaT_typenames) / sizeof(luaT_typenames[0]) == LUA_TUPVAL + 1,
              "one name per tag 0-12");

void luaT_init(lua_State *L) {
  static const char *const luaT_eventname[] = {  /* ORDER TM */
    "__index", "__newindex",
    "__gc", "__mode", "__eq",
    "__add", "__sub", "__mul", "__div", "__mod",
    "__pow", "__unm", "__len", "__lt", "__le",
    "__concat", "__call"
  };
  for (int i = 0; i < TM_N; i++) {
    G(L)->tmname[i] = luaS_new(L, luaT_eventname[i]);
    luaS_fix(G(L)->tmname[i]);  /* never collect these names */
  }
}

/*
** function to be used with macro "fasttm": optimized for absence of
** tag methods
*/
const TValue *luaT_gettm(Table *events, TMS event, TString *ename) {
  const TValue *tm = luaH_getstr(events, ename);
  lua_assert(event <= TM_EQ);
  if (ttisnil(tm)) {  /* no tag method? */
    events->flags |= cast_byte(1u << event);  /* cache this fact */
    return NULL;
  }
  return tm;
}

/* tables and full userdata carry their own metatable; every other kind,
** vectors included, uses the per-type slot of the global state */
const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event) {
  Table *mt;
  switch (ttype(o)) {
    case LUA_TTABLE:
      mt = hvalue(o)->metatable;
      break;
    case LUA_TUSERDATA:
      mt = uvalue(o)->metatable;
      break;
    default:
      mt = (ttype(o) >= 0 && ttype(o) < NUM_TAGS) ? G(L)->mt[ttype(o)] : NULL;
  }
  return (mt ? luaH_getstr(mt, G(L)->tmname[event]) : luaO_nilobject);
}
