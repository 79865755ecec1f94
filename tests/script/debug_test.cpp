// The debug interface: error messages that name the variable, the
// symbolic execution behind them, and the stack and function queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/ldebug.h"
#include "script/lfunc.h"
#include "script/lmem.h"
#include "script/lopcodes.h"
#include "script/lstate.h"
#include "script/lstring.h"
#include "script/support/StateHelpers.h"

using statetest::ErrorOf;
using statetest::RunCode;
using statetest::State;
using statetest::Str;

namespace {

struct Kind {
  // Evaluated as Lua source in the generated scripts.
  const char* expr;  // an expression of the kind
  const char* type;  // its type name
};

// UD, CO and LIGHT are globals set by AddNativeValues, so that helper must run before any script
// uses these kinds.
const Kind kKinds[] = {
    {"nil", "nil"},           {"true", "boolean"},        {"1", "number"},
    {"fv2(1, 2)", "vector2"}, {"fv3(1, 2, 3)", "vector3"}, {"'s'", "string"},
    {"{}", "table"},          {"function() end", "function"}, {"UD", "userdata"},
    {"CO", "thread"},         {"LIGHT", "userdata"},
};

// A state whose globals UD, CO and LIGHT hold a full userdata, a thread and
// a light userdata.
void AddNativeValues(lua_State* L) {
  // Only the type matters here, so the userdata gets just 4 bytes.
  lua_newuserdata(L, 4);
  lua_setglobal(L, "UD");
  lua_newthread(L);
  lua_setglobal(L, "CO");
  // Any pointer would do as the light userdata; the state pointer is simply at hand.
  lua_pushlightuserdata(L, L);
  lua_setglobal(L, "LIGHT");
}

// Every place a variable lives, for an access `op' ("index", "call",
// "perform arithmetic on", "get length of", "concatenate") of each kind.
TEST(DebugMessages, NamedVariables) {
  // Each generated script is "prelude access": for instance "local v = 1 return v()" must fail
  // with "attempt to call local 'v' (a number value)".
  State s;
  lua_State* L = s.L();
  AddNativeValues(L);
  struct Op {
    const char* name;
    const char* pattern;  // %s is the access path
    // Combinations where the operation succeeds are skipped because no error would be raised.
    const char* skip;     // a type for which the operation works
  };
  const Op ops[] = {{"index", "return %s.y", "table"},
                    {"call", "return %s()", "function"},
                    {"perform arithmetic on", "return %s + 1", "number"},
                    {"get length of", "return #%s", "table"},
                    {"concatenate", "return 'a' .. %s", "string"}};
  struct Place {
    const char* kind;
    const char* prelude;  // %s is the kind's expression
    const char* path;
    const char* name;
  };
  const Place places[] = {
      {"global", "g = %s ", "g", "g"},
      {"local", "local v = %s ", "v", "v"},
      {"upvalue", "local v = %s local function f() @ end return f() ", "v", "v"},
      {"field", "local t = {f = %s} ", "t.f", "f"},
  };
  int rows = 0;
  for (const Op& op : ops) {
    for (const Kind& k : kKinds) {
      std::string type = k.type;
      // Length also works on strings, and concatenation works on numbers, so those pairs cannot
      // fail either.
      if (type == op.skip || (std::string(op.name) == "get length of" && type == "string")) continue;
      if (std::string(op.name) == "concatenate" && type == "number") continue;
      for (const Place& p : places) {
        char access[64];
        // The 64-byte buffer holds the longest pattern with the longest path, "return 'a' .. t.f".
        std::snprintf(access, sizeof access, op.pattern, p.path);
        std::string prelude = p.prelude;
        // The kind's expression replaces the prelude's single %s.
        prelude.replace(prelude.find("%s"), 2, k.expr);
        std::string code;
        if (prelude.find('@') != std::string::npos)
          code = prelude.replace(prelude.find('@'), 1, access);
        else
          code = prelude + access;
        std::string want = std::string("test:1: attempt to ") + op.name + " " + p.kind + " '" + p.name +
                           "' (a " + k.type + " value)";
        EXPECT_EQ(ErrorOf(L, code), want) << code;
        rows++;
      }
    }
  }
  // 48 operation-kind pairs remain after the skips (10+10+10+9+9), times 4 places gives 192 rows.
  EXPECT_GT(rows, 150);
}

TEST(DebugMessages, MethodsAndUnnamedValues) {
  State s;
  lua_State* L = s.L();
  AddNativeValues(L);
  for (const Kind& k : kKinds) {
    // Calling a function field would succeed, so that kind has no error to check.
    if (std::string(k.type) == "function") continue;
    std::string code = std::string("local t = {f = ") + k.expr + "} return t:f()";
    EXPECT_EQ(ErrorOf(L, code), std::string("test:1: attempt to call method 'f' (a ") + k.type + " value)");
  }
  // A parenthesised constant is not a named variable, so the message gives only the type.
  EXPECT_EQ(ErrorOf(L, "return ('x')()"), "test:1: attempt to call a string value");
  // The key is not a constant string, so the field is named '?'.
  EXPECT_EQ(ErrorOf(L, "local t = {} return t[1].x"), "test:1: attempt to index field '?' (a nil value)");
  EXPECT_EQ(ErrorOf(L, "return (fv2(1, 2)).x"), "test:1: attempt to index a vector2 value");
  // The value reaches b through a copy, but the error names the register's local, b.
  EXPECT_EQ(ErrorOf(L, "local a = {} local b = a return b + 1"), "test:1: attempt to perform arithmetic on local 'b' (a table value)");
  EXPECT_EQ(ErrorOf(L, "local v = fv2(1, 2) return v + {}"),
            "test:1: attempt to perform arithmetic on local 'v' (a vector2 value)");
  // Whichever operand side the non-number is on, the message names the operand that cannot be
  // converted, here the table t.
  EXPECT_EQ(ErrorOf(L, "local t = {} return 1 + t"),
            "test:1: attempt to perform arithmetic on local 't' (a table value)");
  // '10' converts to a number, so the table is still the operand blamed.
  EXPECT_EQ(ErrorOf(L, "local t = {} return '10' + t"),
            "test:1: attempt to perform arithmetic on local 't' (a table value)");
  EXPECT_EQ(ErrorOf(L, "g = fv3(1, 2, 3) return #g"), "test:1: attempt to get length of global 'g' (a vector3 value)");
}

TEST(DebugMessages, Comparisons) {
  State s;
  lua_State* L = s.L();
  EXPECT_EQ(ErrorOf(L, "return fv2(1, 2) < fv3(1, 2, 3)"), "test:1: attempt to compare two vector2 values");
  EXPECT_EQ(ErrorOf(L, "return fv2(1, 2) < fv2(3, 4)"), "test:1: attempt to compare two vector2 values");
  EXPECT_EQ(ErrorOf(L, "return 1 < fv2(1, 2)"), "test:1: attempt to compare number with vector2");
  EXPECT_EQ(ErrorOf(L, "return {} <= 1"), "test:1: attempt to compare table with number");
  EXPECT_EQ(ErrorOf(L, "return 'a' < 1"), "test:1: attempt to compare string with number");
  EXPECT_EQ(ErrorOf(L, "local x = nil\nlocal y = 2\n\nreturn y < x", "@chunk.lua"),
            "chunk.lua:4: attempt to compare number with nil");
}

// A C function that records what the debug interface says about levels.
struct Seen {
  // One formatted line per stack level, listed from the innermost level outward.
  std::vector<std::string> lines;
};
// Must point at a live Seen while any script calls probe, because Probe writes through it without
// checking.
Seen* seen = nullptr;

int Probe(lua_State* L) {
  lua_Debug ar;
  // lua_getstack returns 0 past the outermost level, which ends the walk.
  for (int level = 0; lua_getstack(L, level, &ar); level++) {
    EXPECT_EQ(lua_getinfo(L, "Slnu", &ar), 1);
    char line[512];
    std::snprintf(line, sizeof line, "%d %s %s %s %s %d %d %d %d", level, ar.what, ar.short_src,
                  ar.name ? ar.name : "(null)", ar.namewhat, ar.currentline, ar.linedefined,
                  ar.lastlinedefined, ar.nups);
    seen->lines.push_back(line);
  }
  return 0;
}

TEST(DebugInfo, StackLevels) {
  State s;
  lua_State* L = s.L();
  Seen record;
  seen = &record;
  lua_pushcfunction(L, Probe);
  lua_setglobal(L, "probe");
  ASSERT_EQ(RunCode(L, "local up = 1\nfunction g()\n  probe()\n  return up\nend\ng()\n"), 0) << Str(L, -1);
  ASSERT_EQ(record.lines.size(), 3u);
  // A C function reports -1 for its current line and its defined lines.
  EXPECT_EQ(record.lines[0], "0 C [C] probe global -1 -1 -1 0");
  EXPECT_EQ(record.lines[1], "1 Lua test g global 3 2 5 1");
  EXPECT_EQ(record.lines[2], "2 main test (null)  6 0 0 0");
  record.lines.clear();
  // a tail call loses the caller: an empty namewhat, and a "tail" level
  ASSERT_EQ(RunCode(L, "local function h()\n  probe()\nend\nlocal function f()\n  return h()\nend\nf()\n"), 0)
      << Str(L, -1);
  ASSERT_EQ(record.lines.size(), 4u);
  EXPECT_EQ(record.lines[0], "0 C [C] probe global -1 -1 -1 0");
  // The tail call replaced f's frame with h's, so h has no name.
  EXPECT_EQ(record.lines[1], "1 Lua test (null)  2 1 3 0");
  EXPECT_EQ(record.lines[2], "2 tail (tail call) (null)  -1 -1 -1 0");
  EXPECT_EQ(record.lines[3], "3 main test (null)  7 0 0 0");
  seen = nullptr;
  lua_Debug ar;
  // Once the chunk has returned, no level 0 exists.
  EXPECT_EQ(lua_getstack(L, 0, &ar), 0);  // nothing running
}

TEST(DebugInfo, FunctionFromStackLinesAndOptions) {
  State s;
  lua_State* L = s.L();
  ASSERT_EQ(RunCode(L, "return function(a)\n  local b = a\n\n  return b\nend", 1), 0);
  lua_Debug ar;
  lua_pushvalue(L, -1);
  // '>' takes the function from the top of the stack, 'f' pushes it back, and 'L' pushes a table
  // of the lines that carry code.
  ASSERT_EQ(lua_getinfo(L, ">SfL", &ar), 1);
  EXPECT_STREQ(ar.what, "Lua");
  EXPECT_EQ(ar.linedefined, 1);
  EXPECT_EQ(ar.lastlinedefined, 5);
  EXPECT_EQ(lua_gettop(L), 3);  // the function replaced by `f' and `L'
  EXPECT_TRUE(lua_rawequal(L, 1, 2));
  ASSERT_TRUE(lua_istable(L, 3));
  for (int line : {2, 4, 5}) {
    lua_rawgeti(L, 3, line);
    EXPECT_TRUE(lua_toboolean(L, -1)) << line;
    lua_pop(L, 1);
  }
  lua_rawgeti(L, 3, 3);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 1);
  lua_pushcfunction(L, Probe);
  ASSERT_EQ(lua_getinfo(L, ">SL", &ar), 1);
  EXPECT_STREQ(ar.what, "C");
  EXPECT_STREQ(ar.source, "=[C]");
  // A C function has no line table, so 'L' pushes nil.
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 1);
  lua_pushvalue(L, 1);
  // The function is still popped even though the option is rejected, which leaves only slot 1.
  EXPECT_EQ(lua_getinfo(L, ">Sx", &ar), 0);  // unknown option
  EXPECT_EQ(lua_gettop(L), 1);
}

TEST(DebugInfo, LongSourceNamesFit) {
  State s;
  lua_State* L = s.L();
  const std::string name = "@" + std::string(300, 'd') + ".lua";
  // The 300-character name cannot fit in LUA_IDSIZE, so it is cut from the front with "..." and
  // keeps its tail.
  std::string err = ErrorOf(L, "local x = nil return x.y", name.c_str());
  EXPECT_EQ(err.substr(0, 3), "...");
  const size_t colon = err.find(":1: attempt to index local 'x' (a nil value)");
  ASSERT_NE(colon, std::string::npos);
  EXPECT_LT(colon, static_cast<size_t>(LUA_IDSIZE));
  EXPECT_EQ(err.substr(colon - 6, 6), "dd.lua");
}

// Symbolic execution over hand-built prototypes.
class Symbexec : public testing::Test {
 protected:
  // Each test gets a fresh state, and Build replaces p on every call.
  State s;
  lua_State* L = s.L();
  Proto* p = nullptr;

  void Build(std::vector<Instruction> code, int nk = 2, int maxstack = 10) {
    p = luaF_newproto(L);
    // The prototype is pushed on the stack so it stays reachable while its code and constants are
    // allocated.
    setptvalue(L, L->top, p);
    L->top++;
    p->maxstacksize = static_cast<lu_byte>(maxstack);
    p->code = luaM_newvector(L, static_cast<int>(code.size()), Instruction);
    p->sizecode = static_cast<int>(code.size());
    for (size_t i = 0; i < code.size(); i++) p->code[i] = code[i];
    p->k = luaM_newvector(L, nk, TValue);
    p->sizek = nk;
    // Every constant is a string, "k0", "k1" and so on, so any Bx index below nk is valid for
    // GETGLOBAL.
    for (int i = 0; i < nk; i++) setsvalue(L, &p->k[i], luaS_new(L, ("k" + std::to_string(i)).c_str()));
  }
  // Returns the instruction that last wrote reg on the path to pc, the final RETURN when no write
  // is found, and 0 when the function is rejected.
  Instruction Last(int pc, int reg) { return luaG_symbexec(p, pc, reg); }
};

Instruction ABC(OpCode o, int a, int b, int c) { return CREATE_ABC(o, a, b, c); }
Instruction ABx(OpCode o, int a, int bx) { return CREATE_ABx(o, a, bx); }
// sBx is stored with a bias of MAXARG_sBx, so an offset of -2 is stored as MAXARG_sBx - 2.
Instruction AsBx(OpCode o, int a, int sbx) { return CREATE_ABx(o, a, sbx + MAXARG_sBx); }
const Instruction kRet = CREATE_ABC(OP_RETURN, 0, 1, 0);

TEST_F(Symbexec, LastWriterOfARegister) {
  Build({ABx(OP_GETGLOBAL, 0, 0), ABC(OP_MOVE, 1, 0, 0), ABC(OP_GETTABLE, 2, 1, RKASK(1)), kRet});
  EXPECT_EQ(Last(3, 1), p->code[1]);
  EXPECT_EQ(Last(3, 0), p->code[0]);
  EXPECT_EQ(Last(3, 2), p->code[2]);
  // At pc 2 the GETTABLE into register 2 has not run yet.
  EXPECT_EQ(Last(2, 2), kRet);  // not yet written: the final RETURN
  EXPECT_EQ(Last(3, 5), kRet);
}

TEST_F(Symbexec, VectorOpcodesRecordAOnly) {
  Build({ABC(OP_V2_MAG, 0, 0, 3), ABC(OP_V3_SET, 1, 2, 3), ABC(OP_MOVE, 6, 0, 0), kRet});
  EXPECT_EQ(Last(3, 3), kRet);  // R(C) of a value form is not recorded
  EXPECT_EQ(Last(3, 0), p->code[0]);
  EXPECT_EQ(Last(3, 1), p->code[1]);
  EXPECT_EQ(Last(3, 6), p->code[2]);  // V3_SET's destination: a move from register 0
}

TEST_F(Symbexec, ForwardJumpsAreFollowed) {
  Build({AsBx(OP_JMP, 0, 1), ABx(OP_LOADK, 0, 0), ABx(OP_LOADK, 1, 1), kRet});
  // The JMP at pc 0 targets 0 + 1 + 1 = 2, so the LOADK at pc 1 is never on the path.
  EXPECT_EQ(Last(3, 0), kRet);  // the LOADK into 0 is jumped over
  EXPECT_EQ(Last(3, 1), p->code[2]);
}

TEST_F(Symbexec, RejectedFunctionsNameNothing) {
  struct Row {
    const char* what;
    std::vector<Instruction> code;
    int maxstack;
  };
  const Row rows[] = {
      {"unknown opcode", {100u, kRet}, 10},
      {"no final return", {ABx(OP_LOADK, 0, 0), ABx(OP_LOADK, 1, 0)}, 10},
      {"register beyond the stack", {ABx(OP_LOADK, 12, 0), kRet}, 10},
      {"constant beyond the table", {ABC(OP_ADD, 0, RKASK(5), 0), kRet}, 10},
      {"test without a jump", {ABC(OP_EQ, 0, 0, 0), ABC(OP_MOVE, 0, 0, 0), kRet}, 10},
      {"jump outside the code", {AsBx(OP_JMP, 0, 10), kRet}, 10},
      {"stack above 250", {kRet}, 251},
      {"vector opcode with bad C", {ABC(OP_V2_MAG, 0, 0, 12), kRet}, 10},
      {"vector opcode with B not 0", {ABC(OP_V2_MAG, 0, 1, 2), kRet}, 10},
      {"CLOSURE without prototypes", {ABx(OP_CLOSURE, 0, 0), kRet}, 10},
      {"jump behind a batch word", {ABC(OP_SETLIST, 0, 1, 0), 2u, AsBx(OP_JMP, 0, -2), kRet}, 10},
      {"LOADBOOL skipping into a batch word", {ABC(OP_LOADBOOL, 0, 1, 1), ABC(OP_SETLIST, 0, 1, 0), 3u, kRet}, 10},
  };
  for (const Row& r : rows) {
    Build(r.code, 2, r.maxstack);
    EXPECT_EQ(Last(p->sizecode - 1, 0), 0u) << r.what;
  }
  // an even run of batch-looking words before the target is fine
  Build({ABC(OP_SETLIST, 0, 1, 0), ABC(OP_SETLIST, 0, 1, 0), AsBx(OP_JMP, 0, -1), kRet});
  EXPECT_NE(Last(3, 0), 0u);
}

}  // namespace
