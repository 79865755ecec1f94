// Parser: the vector builtins (constant, value and modifying forms), the
// vector-statement rule, the local-variable limit, no implicit `arg`, and the
// syntax error messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "script/support/CompilerTest.h"

#include "script/lopcodes.h"

namespace {

using scripttest::ListCode;
using scripttest::LoadSource;
using scripttest::TopMessage;
using scripttest::TopProto;

// This wraps CREATE_ABC so that expected code words read compactly in the comparisons below.
Instruction ABC(OpCode o, int a, int b, int c) { return CREATE_ABC(o, a, b, c); }

using Parser = scripttest::CompilerTest;

// This builds one local statement with the names a<first> onward; for example, Locals(1, 3) gives
// "local a1, a2, a3\n". The trailing newline shifts the line number that limit errors report.
std::string Locals(int first, int count) {
  std::string s = "local ";
  for (int i = 0; i < count; i++) s += (i ? ", a" : "a") + std::to_string(first + i);
  return s + "\n";
}

// --------------------------------------------------------------------------
// Syntax errors

TEST_F(Parser, VectorBuiltinErrors) {
  // Each source is paired with the exact message that Error returns; Error returns "(compiled)" on
  // success. These cases show the following rules. A modifying form needs a plain local, global or
  // upvalue; parenthesised values, calls and table members are rejected. Value forms cannot stand
  // as statements. Constant forms take only numeric literals.
  struct { const char *src; const char *msg; } cases[] = {
    {"local t = {} fv2_setnormalise(t.v)",
     "test:1: cannot assign to a vector table member near ')'"},
    {"local t = {} fv2_setx(t[1], 5)", "test:1: cannot assign to a vector table member near ','"},
    {"local v = fv2(1, 2) fv2_setnormalise((v))",
     "test:1: cannot modify a non-vector using vector functions near ')'"},
    {"fv2_setnormalise(fv2(1, 2))",
     "test:1: cannot modify a non-vector using vector functions near ')'"},
    {"fv2_setnormalise(1)", "test:1: cannot modify a non-vector using vector functions near ')'"},
    {"fv3_setx(fv3_const(), 1)",
     "test:1: cannot modify a non-vector using vector functions near ','"},
    {"local v fv2_setnormalise(v + v)",
     "test:1: cannot modify a non-vector using vector functions near ')'"},
    {"fv2_setnormalise(f())", "test:1: cannot modify a non-vector using vector functions near ')'"},
    {"local v = fv2(1, 2) fv2_length(v)", "test:1: unexpected symbol near 'fv2_length'"},
    {"fv3_const(1, 2, 3)", "test:1: unexpected symbol near 'fv3_const'"},
    {"fv2(1, 2)", "test:1: unexpected symbol near 'fv2'"},
    {"x = fv2_const(1)", "test:1: ',' expected near ')'"},
    {"x = fv2_const(1, y)", "test:1: '<number>' expected near 'y'"},
    {"x = fv2_const(1, -(2))", "test:1: '<number>' expected near '('"},
    {"x = fv2_const(+1, 2)", "test:1: '<number>' expected near '+'"},
    {"x = fv2_const(1, 2, 3)", "test:1: ')' expected near ','"},
    {"x = fv2 1", "test:1: '(' expected near '1'"},
    {"x = fv2_length", "test:1: '(' expected near '<eof>'"},
    {"x = fv2(1, 2, 3)", "test:1: ')' expected near ','"},
    {"x = fv3(1, 2)", "test:1: ',' expected near ')'"},
    {"x = fv2_getx(v", "test:1: ')' expected near '<eof>'"},
    {"x = fv2(1, 2).x", "test:1: unexpected symbol near '.'"},
    {"x = fv2_length(v)(1)", "test:1: syntax error near '<eof>'"},
    {"t = {fv2 = 1}", "test:1: '(' expected near '='"},
    {"local v = fv2(1, 2) fv2_setx(v, 1) = 3", "test:1: unexpected symbol near '='"},
    {"local v = fv2(1, 2) a, fv2_setx(v, 1) = 1, 2", "test:1: syntax error near '='"},
    {"x = fv3_const", "test:1: '(' expected near '<eof>'"},
  };
  // The source is streamed into the failure output so that a failing case can be identified.
  for (auto &c : cases) EXPECT_EQ(Error(c.src), c.msg) << c.src;
}

TEST_F(Parser, BuiltinsAllowedPlaces) {
  // Builtins are accepted inside table constructors, arithmetic and field access on a modifying
  // form's result. They also work as statements with a semicolon and on globals. A string key that
  // spells a builtin's name is not treated as a builtin. Constant forms take -0, exponents, hex
  // and a leading minus on a literal.
  for (const char *src : {
           "local t = {fv2(1, 2), fv3_const(), fv2_length(fv2_const(3, 4))}",
           "local v = fv2(1, 2) local w = fv2_setnormalise(v).x",
           "local v = fv2(1, 2) local n = -fv2_length(v) + fv2_getx(v) * 2",
           "local v = fv2(1, 2) fv2_setrotate(v, 1);",
           "g = fv2(1, 2) fv2_setx(g, 3) fv2_sety(g, 4)",
           "local t = {} t['fv2'] = fv2_const(1, 2) return t['fv2']",
           "return fv2_const(-0, 1e3), fv3_const(0x10, -2.5, 3)",
       })
    EXPECT_EQ(Error(src), "(compiled)") << src;
}

TEST_F(Parser, LanguageErrorMessages) {
  struct { const char *src; const char *msg; } cases[] = {
    {"function f()\n x = 1", "test:2: 'end' expected (to close 'function' at line 1) near '<eof>'"},
    {"if x then", "test:1: 'end' expected near '<eof>'"},
    {"break", "test:1: no loop to break near '<eof>'"},
    {"function f() return ... end", "test:1: cannot use '...' outside a vararg function near '...'"},
    {"x = f\n(g)()", "test:2: ambiguous syntax (function call x new statement) near '('"},
    {"for x do end", "test:1: '=' or 'in' expected near 'do'"},
    {"x = a:b", "test:1: function arguments expected near '<eof>'"},
    {"end", "test:1: '<eof>' expected near 'end'"},
    {"return 1 x = 2", "test:1: '<eof>' expected near 'x'"},
    {"x, f() = 1, 2", "test:1: syntax error near '='"},
    {"(x) = 1", "test:1: syntax error near '='"},
  };
  for (auto &c : cases) EXPECT_EQ(Error(c.src), c.msg) << c.src;

  // 300 nested parentheses exceed the parser's nesting limit, and the whole chunk is rejected.
  std::string deep = "x = " + std::string(300, '(') + "1" + std::string(300, ')');
  EXPECT_EQ(Error(deep), "test:1: chunk has too many syntax levels");

  std::string ups;
  for (int i = 0; i < 61; i++) ups += "local u" + std::to_string(i) + "\n";
  ups += "function f()\n";
  for (int i = 0; i < 61; i++) ups += "u" + std::to_string(i) + " = 1\n";
  ups += "end";
  EXPECT_EQ(Error(ups), "test:123: function at line 62 has more than 60 upvalues");
}

TEST_F(Parser, AtMost120ActiveLocals) {
  // 120 names in one statement fit, and a 121st fails.
  EXPECT_EQ(Error(Locals(1, 120)), "(compiled)");
  // (the line is the lexer's, already past the line end after the last name)
  EXPECT_EQ(Error(Locals(1, 121)), "test:2: main function has more than 120 local variables");
  EXPECT_EQ(Error(Locals(1, 100) + Locals(101, 20)), "(compiled)");
  EXPECT_EQ(Error(Locals(1, 100) + Locals(101, 21)),
            "test:3: main function has more than 120 local variables");
  // in a function: parameters and the implicit self count
  std::string params = "\nfunction t:f(";
  for (int i = 1; i <= 119; i++) params += (i > 1 ? ", p" : "p") + std::to_string(i);
  EXPECT_EQ(Error(params + ") end"), "(compiled)");
  EXPECT_EQ(Error(params + ", p120) end"),
            "test:2: function at line 2 has more than 120 local variables");
  // the hidden loop variables count too
  EXPECT_EQ(Error(Locals(1, 116) + "for i = 1, 2 do end"), "(compiled)");
  // Since 116 locals plus a numeric for fits and 117 does not, the loop adds four locals (116 + 4
  // = 120). The generic for also pushes 117 locals over the limit.
  EXPECT_EQ(Error(Locals(1, 117) + "for i = 1, 2 do end"),
            "test:2: main function has more than 120 local variables");
  EXPECT_EQ(Error(Locals(1, 117) + "for k in next, {} do end"),
            "test:2: main function has more than 120 local variables");
  // locals of closed blocks are no longer active
  EXPECT_EQ(Error("do " + Locals(1, 120) + " end " + Locals(1, 120)), "(compiled)");
}

TEST_F(Parser, VarargFunctionsHaveNoImplicitArg) {
  // The vararg function keeps only a as a local, so arg compiles as a global read (GETGLOBAL). The
  // "..." compiles to VARARG.
  const Proto *f = Compile("function f(a, ...) return arg, ... end");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->sizep, 1);
  const Proto *g = f->p[0];
  EXPECT_EQ(g->numparams, 1);
  EXPECT_EQ(g->is_vararg, VARARG_ISVARARG);
  EXPECT_EQ(g->sizelocvars, 1);  // only a
  EXPECT_EQ(ListCode(g), "GETGLOBAL 1 -1\nVARARG 2 0\nRETURN 1 0\nRETURN 0 1\n");
  EXPECT_EQ(f->is_vararg, VARARG_ISVARARG);  // the main function
  // This drops the value that Compile left on the stack, as each compiled case below does.
  lua_pop(L, 1);

  // f reads the global arg when it is called. The first call sees nil; the second runs after arg =
  // 5 and returns 5.
  Run("local function f(...) return arg end  arg = nil  local a = f(1, 2)"
      "  arg = 5  return a, f(1, 2)", 2);
  EXPECT_TRUE(lua_isnil(L, 1));
  EXPECT_EQ(lua_tonumber(L, 2), 5.0f);
}

// --------------------------------------------------------------------------
// Code of the builtin forms

TEST_F(Parser, ValueFormWords) {
  // V2_MAG: A = the argument, C = the result register
  const Proto *f = Compile("local v = fv2_const(3, 4) local n = fv2_length(v)");
  ASSERT_NE(f, nullptr);
  // code[0] loads the vector constant into v (register 0), and n is register 1.
  EXPECT_EQ(f->code[1], ABC(OP_V2_MAG, 0, 0, 1));
  lua_pop(L, 1);

  // V3_SET with the destination in a following MOVE
  f = Compile("local x, y, z = 1, 2, 3 local w = fv3(x, y, z)");
  ASSERT_NE(f, nullptr);
  // x, y and z occupy registers 0 to 2 and are loaded by code[0] to code[2]. The MOVE's A names
  // w's register, 3.
  EXPECT_EQ(f->code[3], ABC(OP_V3_SET, 0, 1, 2));
  EXPECT_EQ(f->code[4], ABC(OP_MOVE, 3, 0, 0));
  lua_pop(L, 1);

  // arguments that are not locals land above the result register
  f = Compile("local a local v = fv2(1, 2)");
  ASSERT_NE(f, nullptr);
  // a is register 0 and v is register 1. The constants go to temporaries 2 and 3, and V2_SET names
  // v's register in C. The four registers used give maxstacksize 4.
  EXPECT_EQ(ListCode(f), "LOADK 2 -1\nLOADK 3 -2\nV2_SET 2 3 1\nRETURN 0 1\n");
  EXPECT_EQ(f->maxstacksize, 4);
  lua_pop(L, 1);

  // component access: B is the component, C the result
  f = Compile("local v local a, b, c = fv3_getx(v), fv3_gety(v), fv3_getz(v) local d = fv2_gety(v)");
  ASSERT_NE(f, nullptr);
  // v is register 0, and a, b, c and d are registers 1 to 4. B selects the component: 0 for x, 1
  // for y, 2 for z.
  EXPECT_EQ(f->code[0], ABC(OP_V3_INDEX, 0, 0, 1));
  EXPECT_EQ(f->code[1], ABC(OP_V3_INDEX, 0, 1, 2));
  EXPECT_EQ(f->code[2], ABC(OP_V3_INDEX, 0, 2, 3));
  EXPECT_EQ(f->code[3], ABC(OP_V2_INDEX, 0, 1, 4));
  lua_pop(L, 1);

  // two arguments, then rotation about an axis with its destination word
  f = Compile("local a, b local d = fv3_dot(a, b) local r = fv3_rotatearound(a, b, d)");
  ASSERT_NE(f, nullptr);
  // a and b are registers 0 and 1, and d is register 2. The MOVE after V3_ROTATEAROUND carries r's
  // register, 3, in its A.
  EXPECT_EQ(f->code[0], ABC(OP_V3_DOT, 0, 1, 2));
  EXPECT_EQ(f->code[1], ABC(OP_V3_ROTATEAROUND, 0, 1, 2));
  EXPECT_EQ(f->code[2], ABC(OP_MOVE, 3, 0, 0));
  lua_pop(L, 1);
}

TEST_F(Parser, ModifyingFormWords) {
  const Proto *f = Compile("local v = fv2_const(1, 2) fv2_setx(v, 5) fv2_sety(v, 6)");
  ASSERT_NE(f, nullptr);
  // Constant -1 is the vector and -2 and -3 are 5 and 6. Each new component value is loaded into
  // temporary register 1, and C picks x (0) or y (1).
  EXPECT_EQ(ListCode(f),
            "LOADK 0 -1\nLOADK 1 -2\nV2_SET_INDEX 0 1 0\nLOADK 1 -3\nV2_SET_INDEX 0 1 1\n"
            "RETURN 0 1\n");
  lua_pop(L, 1);

  f = Compile("local v, a, b fv3_setnormalise(v) fv3_setrotatearound(v, a, b) "
              "fv3_setcross(v, a) local w = fv2_setrightvector(v)");
  ASSERT_NE(f, nullptr);
  // (no LOADNIL: registers start out nil)
  EXPECT_EQ(f->code[0], ABC(OP_V3_SET_NORMALISE, 0, 0, 0));
  // v, a and b are registers 0 to 2. V3_SET_CROSS takes v and a, and V3_SET_ROTATEAROUND takes v,
  // the axis a and the angle b.
  EXPECT_EQ(f->code[1], ABC(OP_V3_SET_ROTATEAROUND, 0, 1, 2));
  EXPECT_EQ(f->code[2], ABC(OP_V3_SET_CROSS, 0, 1, 0));
  EXPECT_EQ(f->code[3], ABC(OP_V2_SET_RIGHTVECTOR, 0, 0, 0));
  EXPECT_EQ(f->code[4], ABC(OP_MOVE, 3, 0, 0));  // w receives v's new value
  lua_pop(L, 1);
}

TEST_F(Parser, ModifyingAGlobalOrUpvalueStoresItBack) {
  const Proto *f = Compile("fv3_setnormalise(g)");
  ASSERT_NE(f, nullptr);
  // A global is fetched into a register, modified there and written back with SETGLOBAL under the
  // same constant.
  EXPECT_EQ(ListCode(f), "GETGLOBAL 0 -1\nV3_SET_NORMALISE 0\nSETGLOBAL 0 -1\nRETURN 0 1\n");
  lua_pop(L, 1);

  f = Compile("local u return function(n) fv2_setlength(u, n) end");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->sizep, 1);
  // n is register 0, so the upvalue is copied into register 1. The length is taken from register
  // 0, and the result is stored back with SETUPVAL.
  EXPECT_EQ(ListCode(f->p[0]), "GETUPVAL 1 0\nV2_SETLENGTH 1 0\nSETUPVAL 1 0\nRETURN 0 1\n");
  lua_pop(L, 1);

  // g = (3, 0, 4) has length 5 and normalises to (0.6, 0, 0.8), and n holds the same value. f
  // normalises the upvalue u from (0, 5) to (0, 1), and both u and f's result show it.
  Run("g = fv3(3, 0, 4)\n"
      "local n = fv3_setnormalise(g)\n"
      "local u = fv2(0, 5)\n"
      "local function f() fv2_setnormalise(u) return u end\n"
      "local r = f()\n"
      "return g, n, u, r",
      4);
  const float *g = static_cast<const float *>(lua_tovector(L, 1));
  const float *n = static_cast<const float *>(lua_tovector(L, 2));
  ASSERT_TRUE(g && n);
  EXPECT_NEAR(g[0], 0.6f, 1e-6);
  EXPECT_EQ(g[1], 0.0f);
  EXPECT_NEAR(g[2], 0.8f, 1e-6);
  EXPECT_EQ(n[0], g[0]);
  EXPECT_EQ(n[2], g[2]);
  for (int i = 3; i <= 4; i++) {
    const float *u = static_cast<const float *>(lua_tovector(L, i));
    ASSERT_TRUE(u && lua_type(L, i) == LUA_TVECTOR2);
    EXPECT_NEAR(u[0], 0.0f, 1e-6);
    EXPECT_NEAR(u[1], 1.0f, 1e-6);
  }
}

TEST_F(Parser, VectorConstants) {
  const Proto *f = Compile(
      "local a, b, c, d = fv3_const(1, 2, 3), fv3_const(1, 2, 3), fv2_const(1, 2), fv2_const()\n"
      "local e, z = fv2_const(-1.5, 2), fv3_const()");
  ASSERT_NE(f, nullptr);
  // There are six constants but only five slots, because the two identical fv3_const(1, 2, 3)
  // share slot 0 (both LOADKs use -1). The 2D and 3D zero vectors differ in type and keep separate
  // slots.
  ASSERT_EQ(f->sizek, 5);
  struct { int tag; float x, y, z; } want[] = {
    {LUA_TVECTOR3, 1, 2, 3}, {LUA_TVECTOR2, 1, 2, 0}, {LUA_TVECTOR2, 0, 0, 0},
    {LUA_TVECTOR2, -1.5f, 2, 0}, {LUA_TVECTOR3, 0, 0, 0},
  };
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(ttype(&f->k[i]), want[i].tag) << i;
    EXPECT_EQ(f->k[i].value.v[0], want[i].x) << i;
    EXPECT_EQ(f->k[i].value.v[1], want[i].y) << i;
    // Only 3D constants have a third component to check.
    if (want[i].tag == LUA_TVECTOR3) {
      EXPECT_EQ(f->k[i].value.v[2], want[i].z) << i;
    }
  }
  EXPECT_EQ(ListCode(f), "LOADK 0 -1\nLOADK 1 -1\nLOADK 2 -2\nLOADK 3 -3\nLOADK 4 -4\n"
                         "LOADK 5 -5\nRETURN 0 1\n");
  lua_pop(L, 1);

  // used directly as an RK operand, and never folded
  f = Compile("local v, t v = v + fv2_const(1, 2) t[fv3_const()] = fv2_const(-1, 1)");
  ASSERT_NE(f, nullptr);
  // v is register 0 and t is register 1. Vector constants appear as RK operands -1 to -3 with no
  // LOADK before them.
  EXPECT_EQ(ListCode(f), "ADD 0 0 -1\nSETTABLE 1 -2 -3\nRETURN 0 1\n");
  lua_pop(L, 1);
}

// --------------------------------------------------------------------------
// Running scripts

TEST_F(Parser, ScriptsGiveTheExpectedValues) {
  // (3, 4, 12) has length 13, so its normalised length is 1. The string form prints each component
  // with three decimals.
  Run("return fv3_length(fv3_normalise(fv3(3, 4, 12))), fv2(1, 2.5), fv2_const(-1.5, 2),"
      " fv2_tostring(fv2(1, 2.5))",
      4);
  EXPECT_NEAR(lua_tonumber(L, 1), 1.0, 1e-6);
  const float *v = static_cast<const float *>(lua_tovector(L, 2));
  ASSERT_TRUE(v && lua_type(L, 2) == LUA_TVECTOR2);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 2.5f);
  v = static_cast<const float *>(lua_tovector(L, 3));
  ASSERT_TRUE(v && lua_type(L, 3) == LUA_TVECTOR2);
  EXPECT_EQ(v[0], -1.5f);
  EXPECT_EQ(v[1], 2.0f);
  EXPECT_STREQ(lua_tostring(L, 4), "(1.000, 2.500)");
}

// One expected result per line of the script below: a number, a boolean, a
// string, or a vector (checked to 1e-5).
struct Expect {
  // type is the expected Lua type tag. x holds a number result, x, y and z a vector, and text a
  // string.
  int type;
  float x, y = 0, z = 0;
  const char *text = nullptr;
};

TEST_F(Parser, EveryBuiltinForm) {
  // r holds 54 results, one per line. Value forms are stored directly, and modifying forms change
  // m before it is stored. For example, r[14] = 1 + 10·2 + 100·2 = 221, and r[17] resizes (1, 2,
  // 2), of length 3, to length 6, giving (2, 4, 4).
  const char *script = R"(
local pi = 3.14159265
local v2, v3 = fv2(3, 4), fv3(1, 2, 2)
local r, m = {}
r[1] = fv3_const(1, 2, 3)
r[2] = fv3_dot(v3, fv3(1, 0, 0))
r[3] = fv3_cross(fv3(1, 0, 0), fv3(0, 1, 0))
r[4] = fv3_rotatearound(fv3(1, 0, 0), fv3(0, 0, 1), pi / 2)
r[5] = fv3_rot90cwaboutx(v3)
r[6] = fv3_rot90cwabouty(v3)
r[7] = fv3_rot90cwaboutz(v3)
r[8] = fv3_rot90acwaboutx(v3)
r[9] = fv3_rot90acwabouty(v3)
r[10] = fv3_rot90acwaboutz(v3)
r[11] = fv3_length(v3)
r[12] = fv3_lengthsquared(v3)
r[13] = fv3_normalise(v3)
r[14] = fv3_getx(v3) + 10 * fv3_gety(v3) + 100 * fv3_getz(v3)
r[15] = fv3_isvector3(v3) and not fv3_isvector3(v2)
r[16] = fv3_tovector2(fv3(1, 2, 3))
r[17] = fv3_resize(v3, 6)
m = fv3(1, 2, 2) fv3_setlength(m, 6) r[18] = m
m = fv3(1, 2, 3) fv3_setx(m, 7) fv3_sety(m, 8) fv3_setz(m, 9) r[19] = m
m = fv3(0, 0, 0) fv3_setnormalise(m) r[20] = m
m = fv3(1, 0, 0) fv3_setcross(m, fv3(0, 1, 0)) r[21] = m
m = fv3(1, 0, 0) fv3_setrotatearound(m, fv3(0, 0, 1), pi / 2) r[22] = m
m = fv3(1, 2, 2) fv3_setrot90cwaboutx(m) r[23] = m
m = fv3(1, 2, 2) fv3_setrot90cwabouty(m) r[24] = m
m = fv3(1, 2, 2) fv3_setrot90cwaboutz(m) r[25] = m
m = fv3(1, 2, 2) fv3_setrot90acwaboutx(m) r[26] = m
m = fv3(1, 2, 2) fv3_setrot90acwabouty(m) r[27] = m
m = fv3(1, 2, 2) fv3_setrot90acwaboutz(m) r[28] = m
m = fv3_const() fv3_setfromvector2(m, fv2(5, 6), 7) r[29] = m
r[30] = fv2_const(-1.5, 2)
r[31] = v2
r[32] = fv2_getx(v2) + 10 * fv2_gety(v2)
r[33] = fv2_length(v2)
r[34] = fv2_lengthsquared(v2)
r[35] = fv2_normalise(v2)
r[36] = fv2_scalarproduct(v2, fv2(1, 1))
r[37] = fv2_rotatearoundorigin(fv2(1, 0), pi / 2)
r[38] = fv2_crossproductsignedmag(fv2(1, 0), fv2(0, 1))
r[39] = fv2_getclockwiseangleto(fv2(1, 0), fv2(0, 1))
r[40] = fv2_tovector3(v2, 5)
r[41] = fv2_getrightvector(v2)
r[42] = fv2_isvector2(v2) and not fv2_isvector2(v3)
r[43] = fv2_tostring(fv2(1, 2.5))
r[44] = fv2_tosimplestring(fv2(1, -2.5))
r[45] = fv2_iszero(fv2(0.0008, -0.0008)) and not fv2_iszero(fv2(0.0009, 0))
r[46] = fv2_rotate(fv2(1, 0), pi / 2)
r[47] = fv2_resize(v2, 10)
m = fv2(3, 4) fv2_setlength(m, -5) r[48] = m
m = fv2(1, 2) fv2_setx(m, 5) fv2_sety(m, 6) r[49] = m
m = fv2(0, 0) fv2_setnormalise(m) r[50] = m
m = fv2(1, 0) fv2_setrotatearoundorigin(m, pi / 2) r[51] = m
m = fv2(3, 4) fv2_setrightvector(m) r[52] = m
m = fv2(1, 0) fv2_setrotate(m, pi / 2) r[53] = m
m = fv2_const() fv2_setfromvector3(m, fv3(1, 2, 3)) r[54] = m
return r
)";
  const int V2 = LUA_TVECTOR2, V3 = LUA_TVECTOR3, N = LUA_TNUMBER, B = LUA_TBOOLEAN,
            S = LUA_TSTRING;
  // (1, 2, 2) has length 3, so its normalised value is (1/3, 2/3, 2/3).
  const float third = 1.0f / 3.0f;
  // Some worked values: r[32] = 3 + 10·4 = 43, and r[36] = 3·1 + 4·1 = 7. r[48] sets (3, 4) to
  // length -5, giving (-3, -4). Normalising a zero vector gives (0, 0, 1) in 3D (r[20]) but (0, 0)
  // in 2D (r[50]). r[39] is π/2 ≈ 1.5707964.
  std::vector<Expect> want = {
    {V3, 1, 2, 3},   {N, 1},          {V3, 0, 0, 1},   {V3, 0, 1, 0},   {V3, 1, 2, -2},
    {V3, -2, 2, 1},  {V3, 2, -1, 2},  {V3, 1, -2, 2},  {V3, 2, 2, -1},  {V3, -2, 1, 2},
    {N, 3},          {N, 9},          {V3, third, 2 * third, 2 * third},  {N, 221},
    {B, 1},          {V2, 1, 3},      {V3, 2, 4, 4},   {V3, 2, 4, 4},   {V3, 7, 8, 9},
    {V3, 0, 0, 1},   {V3, 0, 0, 1},   {V3, 0, 1, 0},   {V3, 1, 2, -2},  {V3, -2, 2, 1},
    {V3, 2, -1, 2},  {V3, 1, -2, 2},  {V3, 2, 2, -1},  {V3, -2, 1, 2},  {V3, 5, 6, 7},
    {V2, -1.5f, 2},  {V2, 3, 4},      {N, 43},         {N, 5},          {N, 25},
    {V2, 0.6f, 0.8f}, {N, 7},         {V2, 0, 1},      {N, 1},          {N, 1.5707964f},
    {V3, 3, 4, 5},   {V2, 4, -3},     {B, 1},          {S, 0, 0, 0, "(1.000, 2.500)"},
    {S, 0, 0, 0, "1.000,-2.500"},     {B, 1},          {V2, 0, -1},     {V2, 6, 8},
    {V2, -3, -4},    {V2, 5, 6},      {V2, 0, 0},      {V2, 0, 1},      {V2, 4, -3},
    {V2, 0, -1},     {V2, 1, 2},
  };
  Run(script, 1);
  ASSERT_EQ(lua_type(L, 1), LUA_TTABLE);
  // The table length must match the 54 expectations exactly, so adding a line to the script means
  // adding a row.
  ASSERT_EQ(static_cast<int>(lua_objlen(L, 1)), static_cast<int>(want.size()));
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE("r[" + std::to_string(i + 1) + "]");
    lua_rawgeti(L, 1, static_cast<int>(i + 1));
    const Expect &w = want[i];
    ASSERT_EQ(lua_type(L, -1), w.type);
    // Numbers are checked to 1e-5. Every expected boolean is true, so x is unused for those rows.
    if (w.type == N) {
      EXPECT_NEAR(lua_tonumber(L, -1), w.x, 1e-5);
    }
    else if (w.type == B) {
      EXPECT_TRUE(lua_toboolean(L, -1));
    }
    else if (w.type == S) {
      EXPECT_STREQ(lua_tostring(L, -1), w.text);
    }
    else {
      const float *v = static_cast<const float *>(lua_tovector(L, -1));
      ASSERT_NE(v, nullptr);
      EXPECT_NEAR(v[0], w.x, 1e-5);
      EXPECT_NEAR(v[1], w.y, 1e-5);
      // Only 3D vectors have a third component to check.
      if (w.type == V3) {
        EXPECT_NEAR(v[2], w.z, 1e-5);
      }
    }
    // Popping the element keeps the result table at index 1 for the next lua_rawgeti.
    lua_pop(L, 1);
  }
}

TEST_F(Parser, ModifyingFormValueInsideExpressions) {
  // v = (3, 4) is normalised in place to (0.6, 0.8), and w copies that value. Then v is set to
  // length 10, which gives (6, 8), and l measures that result.
  Run("local v = fv2(3, 4) local w = fv2_setnormalise(v) local l = fv2_length(fv2_setlength(v, 10))"
      " return v, w, l",
      3);
  const float *v = static_cast<const float *>(lua_tovector(L, 1));
  const float *w = static_cast<const float *>(lua_tovector(L, 2));
  ASSERT_TRUE(v && w);
  EXPECT_NEAR(v[0], 6.0f, 1e-5);  // set to length 10 after the normalisation
  EXPECT_NEAR(w[0], 0.6f, 1e-6);  // w copied v's value after the normalisation
  EXPECT_NEAR(w[1], 0.8f, 1e-6);
  EXPECT_NEAR(lua_tonumber(L, 3), 10.0, 1e-5);
}

}  // namespace

#include "lauxlib.h"

namespace {

TEST_F(Parser, LoadBufferEndToEnd) {
  const char *src = "local v = fv2_const(3, 4)\nreturn fv2_length(v) * 2, fv2_tosimplestring(v)";
  // Loading goes through luaL_loadbuffer instead of the test helpers. The "=" chunk name makes
  // messages start with "buffer:".
  ASSERT_EQ(luaL_loadbuffer(L, src, strlen(src), "=buffer"), 0) << TopMessage(L);
  ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0) << TopMessage(L);
  // (3, 4) has length 5, so 5 · 2 = 10.
  EXPECT_EQ(lua_tonumber(L, 1), 10.0f);
  EXPECT_STREQ(lua_tostring(L, 2), "3.000,4.000");
  // This clears both results before the failing load.
  lua_settop(L, 0);
  const char *bad = "local v = fv2(1, 2)\nfv2_length(v)";
  EXPECT_EQ(luaL_loadbuffer(L, bad, strlen(bad), "=buffer"), LUA_ERRSYNTAX);
  EXPECT_EQ(TopMessage(L), "buffer:2: unexpected symbol near 'fv2_length'");
}

}  // namespace
