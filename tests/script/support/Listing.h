// Opcode listings of compiled script functions, in the layout of `luac -l -l`
// (header, instructions with their comments, constants, locals, upvalues),
// so that listings can be compared with the reference compiler's.
#pragma once

#include <string>

struct Proto;

namespace scripttest {

// The function and, after it, every nested function, depth first.
// With `full`, each function's constants, locals and upvalues follow its code.
std::string ListProto(const Proto *f, bool full = true);

// One instruction as "OPNAME a b c" (operands as luac prints them, constants
// as -1-index), without line or comment; "" for a pc outside the code.
std::string ListInstruction(const Proto *f, int pc);

// Every instruction of one function (not the nested ones), one per line,
// as ListInstruction writes it.
std::string ListCode(const Proto *f);

}  // namespace scripttest

// ---------------------------------------------------------------------------
// Compiling and running source text through the embedding API (header-only,
// so that only the tests that use them need the whole engine).

#include <cstring>

#include "script/lobject.h"
#include "script/lstate.h"
#include "script/lua.h"
#include "script/support/StateHelpers.h"

namespace scripttest {

// lua_load of the text; on success the new closure is on the stack top, on
// failure the error message.
inline int LoadSource(lua_State *L, const std::string &src, const char *chunkname = "=test") {
  return statetest::Load(L, src, chunkname);
}

// The prototype of the Lua closure on the stack top.
inline const Proto *TopProto(lua_State *L) {
  const TValue *o = L->top - 1;
  if (!ttisfunction(o) || clvalue(o)->c.isC) return nullptr;
  return clvalue(o)->l.p;
}

// The error text on the stack top (or a note that it is not a string).
inline std::string TopMessage(lua_State *L) {
  const char *s = lua_tostring(L, -1);
  return s ? s : "(no message)";
}

}  // namespace scripttest
