// Code generator: listings against the reference compiler for vector-free
// scripts, the limits of the instruction word (RK constants, jumps, SETLIST
// batches), single-precision folding, and functions that use registers of 128
// and above.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "script/support/CompilerTest.h"

#include "script/ldebug.h"
#include "script/lopcodes.h"

namespace {

using scripttest::ListCode;
using scripttest::ListInstruction;
using scripttest::ListProto;
using scripttest::LoadSource;
using scripttest::TopMessage;
using scripttest::TopProto;

using Codegen = scripttest::CompilerTest;

using scripttest::ReadFile;

// Replaces every address ("0x" and hex digits, or "(nil)") by ADDR.
std::string HideAddresses(const std::string &line) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    if (line.compare(i, 2, "0x") == 0 && i + 2 < line.size() &&
        isxdigit(static_cast<unsigned char>(line[i + 2]))) {
      i += 2;
      while (i < line.size() && isxdigit(static_cast<unsigned char>(line[i]))) i++;
      out += "ADDR";
    }
    else if (line.compare(i, 5, "(nil)") == 0) {
      i += 5;
      out += "ADDR";
    }
    else {
      out += line[i++];
    }
  }
  return out;
}

// The listing without addresses and instruction comments, with every number
// constant rounded to single precision, so that listings of the two
// compilers compare.
std::string Normalise(const std::string &listing) {
  std::istringstream in(listing);
  std::string line, out;
  bool inConstants = false;
  while (std::getline(in, line)) {
    line = HideAddresses(line);
    if (line.rfind("constants (", 0) == 0) inConstants = true;
    if (line.rfind("locals (", 0) == 0) inConstants = false;
    if (!line.empty() && line[0] == '\t' && line.find("\t[") != std::string::npos) {
      size_t c = line.find("\t; ");
      if (c != std::string::npos) line.erase(c);
    }
    else if (inConstants && !line.empty() && line[0] == '\t') {
      size_t tab = line.find('\t', 1);
      std::string value = line.substr(tab + 1);
      char *end = nullptr;
      double d = std::strtod(value.c_str(), &end);
      if (!value.empty() && value[0] != '"' && end && *end == '\0') {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(static_cast<float>(d)));
        line = line.substr(0, tab + 1) + buf;
      }
    }
    out += line + "\n";
  }
  return out;
}

std::string ReferenceListing(const std::string &path) {
  std::string cmd = "luac5.1 -l -l -p '" + path + "' 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return "";
  return out;
}

// Vector-free scripts outside the documented differences (no vararg
// functions, no literals that round to one float, fewer than 128 constants
// per function, fewer than 128 registers, at most 255 list batches) compile
// to the reference compiler's code, constants, locals and upvalues.
TEST_F(Codegen, ListingsMatchTheReferenceCompiler) {
  if (std::system("luac5.1 -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "luac5.1 not installed";
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(scripttest::LuacDataDir())) {
    if (entry.path().extension() != ".lua") continue;
    std::string path = entry.path().string();
    SCOPED_TRACE(path);
    files++;
    std::string ref = ReferenceListing(path);
    ASSERT_FALSE(ref.empty()) << "luac5.1 failed on " << path;
    const Proto *f = Compile(ReadFile(path), ("@" + path).c_str());
    ASSERT_NE(f, nullptr);
    std::string ours = Normalise(ListProto(f));
    std::string theirs = Normalise(ref);
    lua_pop(L, 1);
    if (ours == theirs) continue;
    std::istringstream a(ours), b(theirs);
    std::string la, lb;
    int line = 0;
    while (true) {
      bool ga = static_cast<bool>(std::getline(a, la));
      bool gb = static_cast<bool>(std::getline(b, lb));
      line++;
      if (!ga && !gb) break;
      if (la != lb) {
        ADD_FAILURE() << "first difference at listing line " << line << "\n ours: " << la
                      << "\n luac: " << lb;
        break;
      }
    }
  }
  EXPECT_GE(files, 5);
}

// The documented differences from the reference compiler, shown on our side.
TEST_F(Codegen, DifferencesFromTheReferenceCompiler) {
  // No hidden `arg' local in vararg functions: registers are not shifted.
  const Proto *f = Compile("local function f(a, ...) local b = a return b, ... end");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ListCode(f->p[0]), "MOVE 1 0\nMOVE 2 1\nVARARG 3 0\nRETURN 2 0\nRETURN 0 1\n");
  EXPECT_EQ(f->p[0]->sizelocvars, 2);
  lua_pop(L, 1);

  // Literals that round to the same float share one constant.
  f = Compile("local a, b, c = 16777216, 16777217, 0.1000000001 local d = 0.1");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->sizek, 2);
  EXPECT_EQ(ListCode(f), "LOADK 0 -1\nLOADK 1 -1\nLOADK 2 -2\nLOADK 3 -2\nRETURN 0 1\n");
  lua_pop(L, 1);
}

TEST_F(Codegen, ConstantsAbove127GoThroughRegisters) {
  std::string src = "local t, y = {}, 0\n";
  for (int i = 0; i < 140; i++) src += "t.k" + std::to_string(i) + " = true\n";
  src += "local x = y + 1\n";
  const Proto *f = Compile(src);
  ASSERT_NE(f, nullptr);
  // constants: 0, "k0", true, "k1", ..., "k139", and 1 last
  std::string code = ListCode(f);
  // every key with an index of at most 127 is an RK operand
  EXPECT_NE(code.find("SETTABLE 0 -2 -3\n"), std::string::npos) << code;  // t.k0 = true
  int loads = 0, direct = 0;
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction i = f->code[pc];
    if (GET_OPCODE(i) != OP_SETTABLE) continue;
    int b = GETARG_B(i);
    if (ISK(b)) {
      direct++;
      EXPECT_LE(INDEXK(b), MAXINDEXRK);
    }
    else {
      loads++;
      // the key was loaded into its register from a constant beyond 127;
      // true is no RK constant either by then (LOADBOOL)
      Instruction key = f->code[pc - 2];
      ASSERT_EQ(GET_OPCODE(key), OP_LOADK) << ListInstruction(f, pc - 2);
      EXPECT_EQ(GETARG_A(key), b);
      EXPECT_GT(GETARG_Bx(key), MAXINDEXRK);
      ASSERT_TRUE(ttisstring(&f->k[GETARG_Bx(key)]));
      EXPECT_EQ(ListInstruction(f, pc - 1), "LOADBOOL 3 1 0");
    }
  }
  EXPECT_EQ(direct + loads, 140);
  EXPECT_EQ(direct, 126);  // "k0" has index 1, "k1" ... "k125" indices 3 to 127
  // the 1 of the addition is not an RK constant once 128 constants exist
  int pc = f->sizecode - 2;
  EXPECT_EQ(ListInstruction(f, pc), "ADD 2 1 2");
  EXPECT_EQ(GET_OPCODE(f->code[pc - 1]), OP_LOADK);
  EXPECT_EQ(GETARG_A(f->code[pc - 1]), 2);
  EXPECT_TRUE(ttisnumber(&f->k[GETARG_Bx(f->code[pc - 1])]));
  EXPECT_EQ(f->sizek, 143);
}

std::string Repeat(const std::string &s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST_F(Codegen, JumpsReachPlusMinus32767) {
  // forward: the jump over an if-body of n instructions has offset n
  const Proto *f = Compile("local x, y if x then " + Repeat("y = 1 ", 32767) + "end");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ListInstruction(f, 1), "JMP 32767");
  lua_pop(L, 1);
  EXPECT_EQ(Error("local x, y if x then " + Repeat("y = 1 ", 32768) + "end"),
            "test:1: control structure too long near '<eof>'");

  // backward: the jump at the end of a while loop with n body instructions
  // has offset -(n + 3)
  f = Compile("local x, y while x do " + Repeat("y = 1 ", 32764) + "end");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ListInstruction(f, 32766), "JMP -32767");
  lua_pop(L, 1);
  std::string msg = Error("local x, y while x do " + Repeat("y = 1 ", 32765) + "end");
  EXPECT_NE(msg.find("control structure too long"), std::string::npos) << msg;
}

TEST_F(Codegen, SetlistBatchesAbove255FollowAsAWord) {
  std::string items = Repeat("1,", 12750);
  const Proto *f = Compile("local t = {" + items + "} return t");
  ASSERT_NE(f, nullptr);
  int pc = f->sizecode - 3;
  EXPECT_EQ(ListInstruction(f, pc), "SETLIST 0 50 255");
  lua_pop(L, 1);

  f = Compile("local t = {" + items + "2} return #t, t[12751], t[12750], t[1]");
  ASSERT_NE(f, nullptr);
  bool found = false;
  for (int i = 0; i + 1 < f->sizecode; i++) {
    if (GET_OPCODE(f->code[i]) == OP_SETLIST && GETARG_C(f->code[i]) == 0) {
      EXPECT_EQ(GETARG_B(f->code[i]), 1);
      EXPECT_EQ(f->code[i + 1], 256u);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  ASSERT_EQ(lua_pcall(L, 0, 4, 0), 0) << TopMessage(L);
  EXPECT_EQ(lua_tonumber(L, 1), 12751.0f);
  EXPECT_EQ(lua_tonumber(L, 2), 2.0f);
  EXPECT_EQ(lua_tonumber(L, 3), 1.0f);
  EXPECT_EQ(lua_tonumber(L, 4), 1.0f);
}

TEST_F(Codegen, ConstantFoldingInSinglePrecision) {
  struct { const char *expr; float value; } folded[] = {
    {"1 / 3", 1.0f / 3.0f},   {"2 ^ 0.5", static_cast<float>(std::sqrt(2.0))},
    {"5 % -3", -1.0f},        {"-5 % 3", 1.0f},
    {"-(-3)", 3.0f},          {"16777216 + 1", 16777216.0f},
    {"0.1 + 0.2", static_cast<float>(static_cast<double>(0.1f) + static_cast<double>(0.2f))},
    {"2 ^ 200", INFINITY},    {"3 * 4 - 2 / 4", 11.5f},
  };
  for (auto &c : folded) {
    SCOPED_TRACE(c.expr);
    const Proto *f = Compile(std::string("local x = ") + c.expr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ListCode(f), "LOADK 0 -1\nRETURN 0 1\n");
    ASSERT_EQ(f->sizek, 1);
    EXPECT_EQ(nvalue(&f->k[0]), c.value);
    lua_pop(L, 1);
  }
  // never folded: division and modulo by zero, a NaN result, length
  for (const char *expr : {"1 / 0", "1 % 0", "0 / 0 + 1", "#'abc'", "(2^200) - (2^200)"}) {
    SCOPED_TRACE(expr);
    const Proto *f = Compile(std::string("local x = ") + expr);
    ASSERT_NE(f, nullptr);
    ASSERT_GE(f->sizecode, 2);
    EXPECT_NE(GET_OPCODE(f->code[f->sizecode - 2]), OP_LOADK) << ListCode(f);
    lua_pop(L, 1);
  }
}

// Instructions that copy a register of 128 or above into a lower one, as the
// generator does to read an RK operand from there.
int CountBorrows(const Proto *f) {
  int n = 0;
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction i = f->code[pc];
    if (GET_OPCODE(i) == OP_MOVE && GETARG_B(i) >= 128 && GETARG_A(i) < 128) n++;
  }
  return n;
}

// A function whose temporaries reach registers of 128 and above: operands
// there are read through borrowed lower registers, and everything computes.
TEST_F(Codegen, RegistersAbove127ComputeCorrectly) {
  std::string src =
      "local t = {} for i = 1, 20 do t[i] = i end\n"
      "local k, s = 5, {name = 'n'}\n"
      "function s:get(a) return self.name .. a end\n"
      "local function pack(...) return {...} end\n"
      "local r = pack(" + Repeat("k, ", 125) +
      "t[k] + t[k+1], t[t[k]] * 2, t[k] == 5, t[k] < t[k+1], t[k] >= t[k+1],\n"
      " t[k] .. t[k+1], -t[k], {[t[k]] = t[k+1]}, t[k] ~= t[k], not (t[k] == t[k]),\n"
      " (t[k] == t[k]) and t[k+1] or 0, t[k] % t[k+2], t[t[k] + t[k]], s[t[k] .. ''],\n"
      " 3 - t[k], t[k] <= 5, t[k] > t[k+1], t[k+1] - t[k] == 1)\n"
      "return r\n";
  const Proto *f = Compile(src);
  ASSERT_NE(f, nullptr);
  EXPECT_GT(f->maxstacksize, 140);
  EXPECT_GE(CountBorrows(f), 20);
  EXPECT_NE(luaG_symbexec(f, f->sizecode, NO_REG), 0u);  // the debug interface accepts it
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << TopMessage(L);
  ASSERT_EQ(lua_type(L, 1), LUA_TTABLE);
  ASSERT_EQ(static_cast<int>(lua_objlen(L, 1)), 143);
  auto at = [&](int i) {
    lua_settop(L, 1);
    lua_rawgeti(L, 1, i);
  };
  at(125); EXPECT_EQ(lua_tonumber(L, -1), 5.0f);
  at(126); EXPECT_EQ(lua_tonumber(L, -1), 11.0f);
  at(127); EXPECT_EQ(lua_tonumber(L, -1), 10.0f);
  at(128); EXPECT_EQ(lua_toboolean(L, -1), 1);
  at(129); EXPECT_EQ(lua_toboolean(L, -1), 1);
  at(130); EXPECT_EQ(lua_type(L, -1), LUA_TBOOLEAN); EXPECT_EQ(lua_toboolean(L, -1), 0);
  at(131); EXPECT_STREQ(lua_tostring(L, -1), "56");
  at(132); EXPECT_EQ(lua_tonumber(L, -1), -5.0f);
  at(133); ASSERT_EQ(lua_type(L, -1), LUA_TTABLE); lua_rawgeti(L, -1, 5);
  EXPECT_EQ(lua_tonumber(L, -1), 6.0f);
  at(134); EXPECT_EQ(lua_type(L, -1), LUA_TBOOLEAN); EXPECT_EQ(lua_toboolean(L, -1), 0);
  at(135); EXPECT_EQ(lua_type(L, -1), LUA_TBOOLEAN); EXPECT_EQ(lua_toboolean(L, -1), 0);
  at(136); EXPECT_EQ(lua_tonumber(L, -1), 6.0f);
  at(137); EXPECT_EQ(lua_tonumber(L, -1), 5.0f);
  at(138); EXPECT_EQ(lua_tonumber(L, -1), 10.0f);
  at(139); EXPECT_TRUE(lua_isnil(L, -1));
  at(140); EXPECT_EQ(lua_tonumber(L, -1), -2.0f);
  at(141); EXPECT_EQ(lua_toboolean(L, -1), 1);
  at(142); EXPECT_EQ(lua_type(L, -1), LUA_TBOOLEAN); EXPECT_EQ(lua_toboolean(L, -1), 0);
  at(143); EXPECT_EQ(lua_toboolean(L, -1), 1);
}

TEST_F(Codegen, HighRegistersInStoresAndMethodCalls) {
  // 70 assignment targets whose values sit in registers of 128 and above,
  // and method calls there whose name is beyond constant 127.
  std::string targets, values, names;
  for (int n = 1; n <= 70; n++) {
    targets += (n > 1 ? ", " : "") + std::string("t[i+") + std::to_string(n) + "]";
    values += (n > 1 ? ", " : "") + std::string("v + ") + std::to_string(n);
  }
  for (int c = 0; c < 130; c++) names += "'c" + std::to_string(c) + "', ";
  std::string src = "local t, i, v = {}, 0, 7\n"
                    "local names = {" + names + "}\n" +
                    targets + " = " + values + "\n"
                    "local o = {}\n"
                    "function o:method(a) return a * 2 end\n"
                    "local function pack(...) return {...} end\n"
                    "local r = pack(" + Repeat("v, ", 126) + "o:method(t[i+3]), o.method(o, v))\n"
                    "return t, r\n";
  const Proto *f = Compile(src);
  ASSERT_NE(f, nullptr);
  EXPECT_GT(f->maxstacksize, 140);
  EXPECT_GT(f->sizek, 128);
  EXPECT_GE(CountBorrows(f), 40);
  EXPECT_NE(luaG_symbexec(f, f->sizecode, NO_REG), 0u);
  ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0) << TopMessage(L);
  ASSERT_EQ(static_cast<int>(lua_objlen(L, 1)), 70);
  for (int n = 1; n <= 70; n++) {
    lua_rawgeti(L, 1, n);
    EXPECT_EQ(lua_tonumber(L, -1), 7.0f + n) << n;
    lua_pop(L, 1);
  }
  ASSERT_EQ(static_cast<int>(lua_objlen(L, 2)), 128);
  lua_rawgeti(L, 2, 127);
  EXPECT_EQ(lua_tonumber(L, -1), 20.0f);
  lua_rawgeti(L, 2, 128);
  EXPECT_EQ(lua_tonumber(L, -1), 14.0f);
}

TEST_F(Codegen, TooManyRegisters) {
  std::string msg = Error("local function f(...) end f(" + Repeat("1, ", 260) + "1)");
  EXPECT_NE(msg.find("function or expression too complex"), std::string::npos) << msg;
}

}  // namespace
