/*
** Opcode names and operand modes, from the opcode list.
*/
#include "lopcodes.h"

#define LUAOP_NAME(name, t, a, b, c, m)  #name,
const char *const luaP_opnames[NUM_OPCODES + 1] = {
  LUA_OPCODES(LUAOP_NAME)
  NULL
};
#undef LUAOP_NAME

/* T(7) A(6) B(4-5) C(2-3) mode(0-1) */
#define LUAOP_MODE(name, t, a, b, c, m) \
  (((t) << 7) | ((a) << 6) | ((OpArg##b) << 4) | ((OpArg##c) << 2) | (m)),
const lu_byte luaP_opmodes[NUM_OPCODES] = {
  LUA_OPCODES(LUAOP_MODE)
};
#undef LUAOP_MODE
