// Virtual machine over hand-assembled chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "script/lobject.h"
#include "script/lstate.h"
#include "script/support/ChunkWriter.h"

using namespace chunktest;
using C = Constant;

namespace {

// Raw view of the vector components stored in the stack slot at idx.
const float* Vec(lua_State* L, int idx) {
  return static_cast<const float*>(lua_tovector(L, idx));
}

// V3_SET with its MOVE builds two vectors, V3_CROSS crosses them.
TEST(Vm, HandAssembledCrossProduct) {
  TestState s;
  lua_State* L = s.L();
  // K0 = 1 and K1 = 0 load R0=1, R1=0, R2=0. V3_SET 0,1,2 builds (R0,R1,R2) = (1,0,0) into the A
  // of its MOVE, which is R3. V3_SET 1,0,2 builds (0,1,0) into R4. V3_CROSS writes R3 x R4 =
  // (0,0,1) into R5.
  Function f = MakeMain(
      {ABx(OP_LOADK, 0, 0), ABx(OP_LOADK, 1, 1), ABx(OP_LOADK, 2, 1),
       ABC(OP_V3_SET, 0, 1, 2), ABC(OP_MOVE, 3, 0, 0),   // R3 = (1, 0, 0)
       ABC(OP_V3_SET, 1, 0, 2), ABC(OP_MOVE, 4, 0, 0),   // R4 = (0, 1, 0)
       ABC(OP_V3_CROSS, 3, 4, 5), RET(5, 2)},
      {C::Num(1), C::Num(0)});
  ASSERT_EQ(RunMain(L, f, 0, 1), 0) << s.Top();
  // The stack was empty before the call, so the single result is at index 1.
  ASSERT_EQ(lua_type(L, 1), LUA_TVECTOR3);
  // A writable pointer into the stack slot; the writes below go through it.
  float* v = static_cast<float*>(lua_tovector(L, 1));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 1.0f);
  // Index 2 now holds a copy. The check after the write shows that changing slot 1 does not reach
  // this copy.
  lua_pushvalue(L, 1);  // a copy keeps the old value
  v[0] = 5.0f;          // writes the stack slot itself
  EXPECT_EQ(Vec(L, 1)[0], 5.0f);
  EXPECT_EQ(Vec(L, 2)[0], 0.0f);
  // Raw equality compares the components, so (5,0,1) equals the modified slot 1.
  lua_pushvector3(L, 5, 0, 1);
  EXPECT_TRUE(lua_rawequal(L, 1, 3));
}

// One binary opcode applied to the constants b and c, which are both read through K() operands.
struct ArithRow {
  const char* name;
  int op;
  Constant b, c;
  Constant expect;
};

// Compares exactly, with no tolerance. A vector3 checks z, then falls into the vector2 case for x
// and y.
void CheckValue(lua_State* L, int idx, const Constant& e) {
  ASSERT_EQ(lua_type(L, idx), e.tag) << Str(L, idx);
  switch (e.tag) {
    case LUA_TNUMBER: EXPECT_EQ(lua_tonumber(L, idx), e.v[0]); break;
    case LUA_TBOOLEAN: EXPECT_EQ(lua_toboolean(L, idx) != 0, e.b); break;
    case LUA_TVECTOR3: EXPECT_EQ(Vec(L, idx)[2], e.v[2]); [[fallthrough]];
    case LUA_TVECTOR2:
      EXPECT_EQ(Vec(L, idx)[0], e.v[0]);
      EXPECT_EQ(Vec(L, idx)[1], e.v[1]);
      break;
    case LUA_TSTRING: EXPECT_EQ(Str(L, idx), e.s); break;
    default: break;
  }
}

TEST(Vm, ArithmeticRows) {
  const float inf = INFINITY;
  // Numeric strings are converted, so "2" * v2(1,2) = (2,4). v * v is the dot product, for example
  // 1*3 + 2*4 = 11. v3 ^ v3 is the cross product. Dividing a vector by 0 gives infinities. Modulo
  // follows the divisor's sign: -1 % 3 = -1 - floor(-1/3)*3 = 2. The 0.1 + 0.2 row expects the
  // float sum, rounded once from the exact sum of the two floats.
  const std::vector<ArithRow> rows = {
      {"\"2\" + 3", OP_ADD, C::Str("2"), C::Num(3), C::Num(5)},
      {"3 - \" 1 \"", OP_SUB, C::Num(3), C::Str(" 1 "), C::Num(2)},
      {"\"2\" * v2(1, 2)", OP_MUL, C::Str("2"), C::V2(1, 2), C::V2(2, 4)},
      {"v2 + v2", OP_ADD, C::V2(1, 2), C::V2(3, 4), C::V2(4, 6)},
      {"v3 - v3", OP_SUB, C::V3(1, 2, 3), C::V3(3, 2, 1), C::V3(-2, 0, 2)},
      {"v2 * v2 is the dot product", OP_MUL, C::V2(1, 2), C::V2(3, 4), C::Num(11)},
      {"v3 * v3 is the dot product", OP_MUL, C::V3(1, 2, 3), C::V3(4, 5, 6), C::Num(32)},
      {"v2 * 3", OP_MUL, C::V2(1, 2), C::Num(3), C::V2(3, 6)},
      {"3 * v3", OP_MUL, C::Num(3), C::V3(1, 2, 3), C::V3(3, 6, 9)},
      {"v3 ^ v3 is the cross product", OP_POW, C::V3(1, 0, 0), C::V3(0, 1, 0), C::V3(0, 0, 1)},
      {"v2 / 2", OP_DIV, C::V2(2, 4), C::Num(2), C::V2(1, 2)},
      {"v2 / 0 gives infinities", OP_DIV, C::V2(1, 1), C::Num(0), C::V2(inf, inf)},
      {"v3 / \"2\"", OP_DIV, C::V3(2, 4, 6), C::Str("2"), C::V3(1, 2, 3)},
      {"5.5 % 2", OP_MOD, C::Num(5.5f), C::Num(2), C::Num(1.5f)},
      {"-1 % 3", OP_MOD, C::Num(-1), C::Num(3), C::Num(2)},
      {"2 ^ 10", OP_POW, C::Num(2), C::Num(10), C::Num(1024)},
      {"0.1 + 0.2 in single precision", OP_ADD, C::Num(0.1f), C::Num(0.2f),
       C::Num(static_cast<float>(static_cast<double>(0.1f) + static_cast<double>(0.2f)))},
      {"1 / 3", OP_DIV, C::Num(1), C::Num(3), C::Num(1.0f / 3.0f)},
  };
  for (const ArithRow& row : rows) {
    SCOPED_TRACE(row.name);
    TestState s;
    // Both operands come straight from constants via K(), and the result goes to R0, which is
    // returned.
    Function f = MakeMain({ABC(row.op, 0, K(0), K(1)), RET(0, 2)}, {row.b, row.c});
    ASSERT_EQ(RunMain(s.L(), f, 0, 1), 0) << s.Top();
    CheckValue(s.L(), -1, row.expect);
  }
}

TEST(Vm, UnaryMinus) {
  // A numeric string negates to a number, so "2" becomes -2, and vectors negate per component.
  const std::vector<std::pair<Constant, Constant>> rows = {
      {C::V3(1, -2, 3), C::V3(-1, 2, -3)},
      {C::V2(1, -2), C::V2(-1, 2)},
      {C::Str("2"), C::Num(-2)},
      {C::Num(4), C::Num(-4)},
  };
  for (const auto& [in, out] : rows) {
    TestState s;
    // R0 = the constant; R1 = -R0, which is returned.
    Function f = MakeMain({ABx(OP_LOADK, 0, 0), ABC(OP_UNM, 1, 0, 0), RET(1, 2)}, {in});
    ASSERT_EQ(RunMain(s.L(), f, 0, 1), 0) << s.Top();
    CheckValue(s.L(), -1, out);
  }
}

// One binary opcode on constants b and c, expected to fail with a message containing message.
struct ErrorRow {
  const char* name;
  int op;
  Constant b, c;
  const char* message;
};

TEST(Vm, ArithmeticAndOrderErrors) {
  // Vectors combine only in the pairings ArithmeticRows accepts. The message names the operand
  // that is not a number: the left one when both are vectors, as in v2 + v3 and v2 ^ v2. Ordering
  // comparisons on vectors fail with the compare messages.
  const std::vector<ErrorRow> rows = {
      {"v2 + 1", OP_ADD, C::V2(1, 2), C::Num(1), "attempt to perform arithmetic on a vector2 value"},
      {"v2 + v3", OP_ADD, C::V2(1, 2), C::V3(1, 2, 3),
       "attempt to perform arithmetic on a vector2 value"},
      {"2 / v2", OP_DIV, C::Num(2), C::V2(1, 1), "attempt to perform arithmetic on a vector2 value"},
      {"v2 % 2", OP_MOD, C::V2(1, 1), C::Num(2), "attempt to perform arithmetic on a vector2 value"},
      {"v2 ^ v2", OP_POW, C::V2(1, 1), C::V2(1, 1), "attempt to perform arithmetic on a vector2 value"},
      {"1 - v3", OP_SUB, C::Num(1), C::V3(1, 1, 1), "attempt to perform arithmetic on a vector3 value"},
      {"\"x\" + 1", OP_ADD, C::Str("x"), C::Num(1), "attempt to perform arithmetic on a string value"},
      {"v2 < v2", OP_LT, C::V2(1, 2), C::V2(3, 4), "attempt to compare two vector2 values"},
      {"v2 <= v3", OP_LE, C::V2(1, 2), C::V3(3, 4, 5), "attempt to compare two vector2 values"},
      {"1 < v2", OP_LT, C::Num(1), C::V2(3, 4), "attempt to compare number with vector2"},
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.name);
    TestState s;
    std::vector<uint32_t> code;
    // Comparisons are test instructions that need a jump word after them. This chunk returns
    // nothing, because only the error matters.
    if (row.op == OP_LT || row.op == OP_LE)
      code = {ABC(row.op, 1, K(0), K(1)), AsBx(OP_JMP, 0, 0), RET(0, 1)};
    else
      code = {ABC(row.op, 0, K(0), K(1)), RET(0, 2)};
    ASSERT_EQ(RunMain(s.L(), MakeMain(code, {row.b, row.c}), 0, 1), LUA_ERRRUN);
    EXPECT_NE(s.Top().find(row.message), std::string::npos) << s.Top();
  }
}

// With a local v holding a vector2, v + 1 names the local.
TEST(Vm, ArithmeticErrorNamesLocal) {
  TestState s;
  // R0 = v2(1,2); ADD computes R0 + K1, which fails on the vector2.
  Function f = MakeMain({ABx(OP_LOADK, 0, 0), ABC(OP_ADD, 1, 0, K(1)), RET(1, 2)},
                        {C::V2(1, 2), C::Num(1)});
  f.lineinfo = {1, 2, 3};
  // Names register 0 as 'v' while pc is in range, so the message says local 'v'.
  f.locals = {{"v", 1, 3}};
  // '@' marks a file name; the message shows "script.lua" without the marker.
  ASSERT_EQ(RunMain(s.L(), f, 0, 1, "@script.lua"), LUA_ERRRUN);
  EXPECT_EQ(s.Top(), "script.lua:2: attempt to perform arithmetic on local 'v' (a vector2 value)");
}

// Returns "typeof(arg1):typeof(arg2)" with arg 1's number value appended. lua_concat turns that
// number into text, so "10" + t yields "number:table10", which shows the metamethod got 10 as a
// number.
int RecordAdd(lua_State* L) {
  lua_pushfstring(L, "%s:%s", lua_typename(L, lua_type(L, 1)), lua_typename(L, lua_type(L, 2)));
  lua_pushnumber(L, lua_tonumber(L, 1));
  lua_concat(L, 2);
  return 1;
}

// The metamethod gets the converted number; a missing __sub is an error.
TEST(Vm, MetamethodsSeeConvertedOperands) {
  TestState s;
  lua_State* L = s.L();
  // Leaves a fresh table on the top whose metatable maps __add to RecordAdd.
  auto push_t = [&] {
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, RecordAdd);
    lua_setfield(L, -2, "__add");
    lua_setmetatable(L, -2);
  };
  // R1 = K0 + R0: the string "10" plus the table passed as the single parameter.
  Function f = MakeMain({ABC(OP_ADD, 1, K(0), 0), RET(1, 2)}, {C::Str("10")});
  // The pushed table becomes R0, the one parameter.
  f.numparams = 1;
  push_t();
  ASSERT_EQ(RunMain(L, f, 1, 1), 0) << s.Top();
  EXPECT_EQ(Str(L, -1), "number:table10");
  // Clears the result before the second run uses the same state.
  lua_settop(L, 0);

  // R1 = R0 - 1. The table's metatable has __add but no __sub, so the subtraction fails and names
  // the table.
  Function g = MakeMain({ABC(OP_SUB, 1, 0, K(0)), RET(1, 2)}, {C::Num(1)});
  g.numparams = 1;
  push_t();
  ASSERT_EQ(RunMain(L, g, 1, 1), LUA_ERRRUN);
  EXPECT_NE(s.Top().find("attempt to perform arithmetic on a table value"), std::string::npos)
      << s.Top();
}

TEST(Vm, Equality) {
  const float nan = NAN;
  struct Row {
    Constant b, c;
    bool equal;
  };
  // Floats compare by value, so +0 equals -0 and NaN never equals itself. A vector2 never equals a
  // vector3 even with the same leading components, and a number never equals a numeric string.
  const std::vector<Row> rows = {
      {C::V2(0, 0), C::V2(0, -0.0f), true},
      {C::V2(nan, 1), C::V2(nan, 1), false},
      {C::V2(1, 2), C::V3(1, 2, 0), false},
      {C::V3(1, 2, 3), C::V3(1, 2, 3), true},
      {C::V3(1, 2, 3), C::V3(1, 2, 4), false},
      {C::Num(1), C::Str("1"), false},
      {C::Str("a"), C::Str("a"), true},
  };
  // When the operands are equal, EQ with A=1 falls through to the JMP, which skips LOADBOOL false
  // and lands on LOADBOOL true. When they are unequal, the JMP is skipped, and LOADBOOL false
  // skips the next word through its C=1.
  for (const Row& row : rows) {
    TestState s;
    // R0 := (K0 == K1)
    Function f = MakeMain({ABC(OP_EQ, 1, K(0), K(1)), AsBx(OP_JMP, 0, 1), ABC(OP_LOADBOOL, 0, 0, 1),
                           ABC(OP_LOADBOOL, 0, 1, 0), RET(0, 2)},
                          {row.b, row.c});
    ASSERT_EQ(RunMain(s.L(), f, 0, 1), 0) << s.Top();
    EXPECT_EQ(lua_toboolean(s.L(), -1) != 0, row.equal);
  }
}

// Pushes ten values, so a caller asking for all results gets exactly 10.
int TenValues(lua_State* L) {
  for (int i = 1; i <= 10; i++) lua_pushinteger(L, i);
  return 10;
}

// {f()} with ten results: the array part grows to twice the need.
TEST(Vm, SetListGrowsToTwiceTheNeed) {
  TestState s;
  lua_State* L = s.L();
  // NEWTABLE with no size hints. R2 = the function parameter; CALL with no arguments keeps all
  // results (C=0). SETLIST with B=0 stores everything up to the top into R1, as batch 1.
  Function f = MakeMain({ABC(OP_NEWTABLE, 1, 0, 0), ABC(OP_MOVE, 2, 0, 0), ABC(OP_CALL, 2, 1, 0),
                         ABC(OP_SETLIST, 1, 0, 1), RET(1, 2)});
  f.numparams = 1;
  lua_pushcfunction(L, TenValues);
  ASSERT_EQ(RunMain(L, f, 1, 1), 0) << s.Top();
  ASSERT_EQ(lua_type(L, -1), LUA_TTABLE);
  EXPECT_EQ(lua_objlen(L, -1), 10u);
  // Reaches the table's internals to read the array size: 10 stored values give 20 slots.
  EXPECT_EQ(static_cast<const Table*>(lua_topointer(L, -1))->sizearray, 20);
}

// With C = 0 the next word is the batch number.
TEST(Vm, SetListBatchWord) {
  TestState s;
  lua_State* L = s.L();
  // SETLIST with C=0 takes its batch number from the next word, 300 here. B=2 stores R1 and R2 at
  // the start of that batch.
  Function f = MakeMain({ABC(OP_NEWTABLE, 0, 0, 0), ABx(OP_LOADK, 1, 0), ABx(OP_LOADK, 2, 1),
                         ABC(OP_SETLIST, 0, 2, 0), 300, RET(0, 2)},
                        {C::Str("a"), C::Str("b")});
  ASSERT_EQ(RunMain(L, f, 0, 1), 0) << s.Top();
  // Batch 300 of 50 entries each starts at index 299*50 + 1, where "a" must land, with "b" next.
  lua_rawgeti(L, -1, 299 * 50 + 1);
  lua_rawgeti(L, -2, 299 * 50 + 2);
  EXPECT_EQ(Str(L, -2), "a");
  EXPECT_EQ(Str(L, -1), "b");
}

// SETLIST on a value that is not a table does nothing (and still takes its
// batch word).
TEST(Vm, SetListOnNonTable) {
  TestState s;
  lua_State* L = s.L();
  // R0 and R1 hold the same string. SETLIST on R0 stores nothing, but it must still consume the
  // following batch word 1, so that word is never executed as an instruction.
  Function f = MakeMain({ABx(OP_LOADK, 0, 0), ABx(OP_LOADK, 1, 0), ABC(OP_SETLIST, 0, 1, 0), 1,
                         RET(0, 2)},
                        {C::Str("s")});
  ASSERT_EQ(RunMain(L, f, 0, 1), 0) << s.Top();
  // R0 still holds its string, so SETLIST changed nothing.
  EXPECT_EQ(Str(L, -1), "s");
}

// Words the loader would refuse, patched in after loading: opcodes 91-127
// do nothing, bit 31 is ignored.
TEST(Vm, UnknownOpcodesAndSpareBit) {
  // ADD R0 = R0 + K0: with R0 = 1 and K0 = 2 the base chunk returns 3.
  const uint32_t add = ABC(OP_ADD, 0, 0, K(0));
  // The fourth word is opcode 127 with eight bits set just above the low seven that hold it. The
  // last word is the ADD with bit 31 set, which must still add.
  const std::vector<std::pair<uint32_t, float>> rows = {
      {127, 1.0f}, {100, 1.0f}, {91, 1.0f}, {127u | (0xFFu << 7), 1.0f},
      {add, 3.0f}, {add | 0x80000000u, 3.0f}};
  for (const auto& [word, want] : rows) {
    TestState s;
    lua_State* L = s.L();
    // R0 = K1 = 1. The MOVE at pc 1 is the slot that gets patched; if the patch does nothing, the
    // chunk returns 1.
    Function f = MakeMain({ABx(OP_LOADK, 0, 1), ABC(OP_MOVE, 1, 1, 0), RET(0, 2)},
                          {C::Num(2), C::Num(1)});
    // Loads without running, so the code can be changed before the call.
    ASSERT_EQ(LoadChunk(L, WriteChunk(f)), 0) << s.Top();
    // Overwrites pc 1 of the loaded prototype, bypassing the loader's checks on opcodes.
    ProtoOnTop(L)->code[1] = word;
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << s.Top();
    EXPECT_EQ(lua_tonumber(L, -1), want) << std::hex << word;
  }
}

TEST(Vm, ConcatAndLength) {
  TestState s;
  lua_State* L = s.L();
  // R1..R3 = "a", 1.5, "b". CONCAT joins R1..R3 into R0 as "a1.5b". LEN writes #R0 = 5 into R1,
  // and RET returns R0 and R1.
  Function f = MakeMain({ABx(OP_LOADK, 1, 0), ABx(OP_LOADK, 2, 1), ABx(OP_LOADK, 3, 2),
                         ABC(OP_CONCAT, 0, 1, 3), ABC(OP_LEN, 1, 0, 0), RET(0, 3)},
                        {C::Str("a"), C::Num(1.5f), C::Str("b")});
  ASSERT_EQ(RunMain(L, f, 0, 2), 0) << s.Top();
  EXPECT_EQ(Str(L, 1), "a1.5b");
  EXPECT_EQ(lua_tonumber(L, 2), 5.0f);

  struct Row {
    std::vector<uint32_t> code;
    Constant k;
    const char* message;
  };
  // Concatenating a vector2 with itself, taking the length of a vector3, and a numeric for whose
  // start, limit and step are all vector2. The FORPREP must reject that start value.
  const std::vector<Row> rows = {
      {{ABx(OP_LOADK, 1, 0), ABx(OP_LOADK, 2, 0), ABC(OP_CONCAT, 0, 1, 2), RET(0, 2)},
       C::V2(1, 2), "attempt to concatenate a vector2 value"},
      {{ABx(OP_LOADK, 1, 0), ABC(OP_LEN, 0, 1, 0), RET(0, 2)}, C::V3(1, 2, 3),
       "attempt to get length of a vector3 value"},
      {{ABx(OP_LOADK, 1, 0), ABx(OP_LOADK, 2, 0), ABx(OP_LOADK, 3, 0), AsBx(OP_FORPREP, 1, 0),
        AsBx(OP_FORLOOP, 1, -1), RET(0, 1)},
       C::V2(1, 2), "'for' initial value must be a number"},
  };
  for (const Row& row : rows) {
    // The state is reused, so each run starts from an empty stack and its error lands on top.
    lua_settop(L, 0);
    ASSERT_EQ(RunMain(L, MakeMain(row.code, {row.k}), 0, 1), LUA_ERRRUN);
    EXPECT_NE(s.Top().find(row.message), std::string::npos) << s.Top();
  }
}

// A concatenation whose result cannot fit in one block (4 GiB with its
// header) is refused before anything is allocated for it, with Lua's message.
TEST(Vm, ConcatBeyondTheBlockLimit) {
  TestState s;
  lua_State* L = s.L();
  std::string chunk = "local a = ... return a";
  // 128 appended "..a" make 129 operands in one concatenation.
  for (int i = 0; i < 128; i++) chunk += "..a";
  ASSERT_EQ(LoadBuffer(L, chunk.data(), chunk.size(), "=cat"), 0) << s.Top();
  // 4128 MiB is over the 4096 MiB of 4 GiB even before any header.
  const std::string big(32u << 20, 'x');  // 129 of them make 4128 MiB
  lua_pushlstring(L, big.data(), big.size());
  // The allocator's request count before the call. Only a few requests may follow, which rules out
  // a buffer ever being requested for the result.
  const size_t before = s.allocator().requests;
  ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_ERRRUN);
  EXPECT_NE(s.Top().find("string length overflow"), std::string::npos) << s.Top();
  EXPECT_LT(s.allocator().requests - before, 8u);  // the error message, no result buffer
  // A small concatenation afterwards shows the state still works after the refusal.
  lua_settop(L, 0);
  lua_pushliteral(L, "a");
  lua_pushliteral(L, "b");
  lua_concat(L, 2);
  EXPECT_EQ(Str(L, -1), "ab");
}

TEST(Vm, NumericForLoop) {
  TestState s;
  // R0 = 0 is the sum; R1..R3 = 1, 10, 1 are the start, limit and step. FORPREP jumps to FORLOOP.
  // FORLOOP steps R1 and, while R1 <= 10, copies it to R4 and jumps back to ADD R0 += R4, so the
  // sum is 1+2+...+10 = 55.
  Function f = MakeMain({ABx(OP_LOADK, 0, 0), ABx(OP_LOADK, 1, 1), ABx(OP_LOADK, 2, 2),
                         ABx(OP_LOADK, 3, 1), AsBx(OP_FORPREP, 1, 1), ABC(OP_ADD, 0, 0, 4),
                         AsBx(OP_FORLOOP, 1, -2), RET(0, 2)},
                        {C::Num(0), C::Num(1), C::Num(10)});
  ASSERT_EQ(RunMain(s.L(), f, 0, 1), 0) << s.Top();
  EXPECT_EQ(lua_tonumber(s.L(), -1), 55.0f);
}

// A closure over a local counts up through its upvalue.
TEST(Vm, ClosureUpvalueAndCalls) {
  TestState s;
  Function inc;
  inc.nups = 1;
  // Reads n from upvalue 0, adds 1, stores it back and returns the new value.
  inc.code = {ABC(OP_GETUPVAL, 0, 0, 0), ABC(OP_ADD, 0, 0, K(0)), ABC(OP_SETUPVAL, 0, 0, 0),
              RET(0, 2)};
  inc.constants = {C::Num(1)};
  inc.upvalues = {"n"};
  // R0 = 10. CLOSURE builds inc, and the MOVE after it captures register 0 as inc's upvalue. The
  // first call discards its result; the second puts 12 in R2. R3 copies R0, which the open upvalue
  // has changed to 12. CLOSE 0 then closes the upvalue, and RET returns R2 and R3.
  Function f = MakeMain({ABx(OP_LOADK, 0, 0), ABx(OP_CLOSURE, 1, 0), ABC(OP_MOVE, 0, 0, 0),
                         ABC(OP_MOVE, 2, 1, 0), ABC(OP_CALL, 2, 1, 1), ABC(OP_MOVE, 2, 1, 0),
                         ABC(OP_CALL, 2, 1, 2), ABC(OP_MOVE, 3, 0, 0), ABC(OP_CLOSE, 0, 0, 0),
                         RET(2, 3)},
                        {C::Num(10)});
  f.functions = {inc};
  ASSERT_EQ(RunMain(s.L(), f, 0, LUA_MULTRET), 0) << s.Top();
  ASSERT_EQ(lua_gettop(s.L()), 2);
  EXPECT_EQ(lua_tonumber(s.L(), 1), 12.0f);
  EXPECT_EQ(lua_tonumber(s.L(), 2), 12.0f);
}

// return g(1, 2, 3) where g(...) returns its varargs.
TEST(Vm, TailCallOfVarargFunction) {
  TestState s;
  Function g;
  g.is_vararg = 2;
  // VARARG copies every extra argument into R0 onward, and RET with B=0 returns all of them up to
  // the top.
  g.code = {ABC(OP_VARARG, 0, 0, 0), RET(0, 0)};
  // R0 = g, R1..R3 = 1, v2(2,2), "3". TAILCALL with B=4 passes three arguments and keeps all
  // results (C=0), so g's three values become this chunk's results, the vector unchanged.
  Function f = MakeMain({ABx(OP_CLOSURE, 0, 0), ABx(OP_LOADK, 1, 0), ABx(OP_LOADK, 2, 1),
                         ABx(OP_LOADK, 3, 2), ABC(OP_TAILCALL, 0, 4, 0), RET(0, 0)},
                        {C::Num(1), C::V2(2, 2), C::Str("3")});
  f.functions = {g};
  ASSERT_EQ(RunMain(s.L(), f, 0, LUA_MULTRET), 0) << s.Top();
  ASSERT_EQ(lua_gettop(s.L()), 3);
  EXPECT_EQ(lua_type(s.L(), 2), LUA_TVECTOR2);
  EXPECT_EQ(Str(s.L(), 3), "3");
}

TEST(Vm, GlobalsAndIndexLoop) {
  TestState s;
  lua_State* L = s.L();
  // SETGLOBAL stores R0 (the vector3) under "x", and GETGLOBAL reads it back into R1, which is
  // returned.
  Function f = MakeMain({ABx(OP_LOADK, 0, 1), ABx(OP_SETGLOBAL, 0, 0), ABx(OP_GETGLOBAL, 1, 0),
                         RET(1, 2)},
                        {C::Str("x"), C::V3(1, 2, 3)});
  ASSERT_EQ(RunMain(L, f, 0, 1), 0) << s.Top();
  lua_getglobal(L, "x");
  // The returned value and the global are raw-equal, so the vector went through the globals table
  // unchanged.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));

  // t.__index = t on t's own metatable: a chain that never ends
  lua_settop(L, 0);
  lua_newtable(L);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, -1);
  lua_setmetatable(L, -2);
  // The stack was t, mt, mt. The first lua_setmetatable gives mt itself as its own metatable, and
  // this one gives t the metatable mt. A lookup then goes t -> mt -> mt -> ..., so it never finds
  // the key.
  lua_setmetatable(L, -2);
  // R1 = R0["k"] on the table passed in. The lookup must give up with an error, not run forever.
  Function g = MakeMain({ABC(OP_GETTABLE, 1, 0, K(0)), RET(1, 2)}, {C::Str("k")});
  g.numparams = 1;
  ASSERT_EQ(RunMain(L, g, 1, 1), LUA_ERRRUN);
  EXPECT_NE(s.Top().find("loop in gettable"), std::string::npos) << s.Top();
}

// The table that RecordNewindex received as its first argument.
const void* g_newindexTarget = nullptr;

int RecordNewindex(lua_State* L) {
  g_newindexTarget = lua_topointer(L, 1);
  return 0;
}

// mt.__newindex = mt, and mt's own metatable has a function __newindex:
// storing into mt grows (moves) mt's nodes, which held the __newindex value
// the machine is following; the function must still get mt.
TEST(Vm, NewindexChainThroughGrowingMetatable) {
  TestState s;
  lua_State* L = s.L();
  lua_newtable(L);              // 1: t
  // mt gets exactly one hash node, which __newindex fills. Any further key stored into mt
  // therefore has to grow its node part.
  lua_createtable(L, 0, 1);     // 2: mt, one node
  lua_pushvalue(L, 2);
  lua_setfield(L, 2, "__newindex");
  lua_newtable(L);              // 3: mm
  lua_pushcfunction(L, RecordNewindex);
  lua_setfield(L, 3, "__newindex");
  // Pops mm and makes it mt's metatable; mt stays at index 2.
  lua_setmetatable(L, 2);
  lua_pushvalue(L, 2);
  lua_setmetatable(L, 1);
  lua_pushnumber(L, 5);
  // t lacks "k", so its __newindex is followed to mt. mt lacks "k" too, and its metatable's
  // __newindex is RecordNewindex, which must be called with mt as its first argument.
  lua_setfield(L, 1, "k");
  EXPECT_EQ(g_newindexTarget, lua_topointer(L, 2));
}

// A collection run by an allocation (the allocator collects and retries
// once when it fails) inside an instruction must find every value the
// instruction still needs below the stack top.

int ReturnKey(lua_State* L) {
  // The __index function's value is its key argument.
  lua_pushvalue(L, 2);
  return 1;
}

// A metamethod's function and arguments wait on the stack while the stack
// grows for the call.
TEST(VmCollection, MetamethodCallWhileTheStackGrows) {
  statetest::State st;
  lua_State* L = st.L();
  luaM_MallocAlloc* a = st.Alloc();
  long retries = 0;
  // Runs the body in protected mode and returns the error text. An empty string means the body
  // finished without error.
  std::string err = statetest::Protected(L, [&](lua_State* L) {
    lua_newtable(L);  // t, whose __index gives back the key
    lua_newtable(L);
    lua_pushcfunction(L, ReturnKey);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    // Fills the stack with nils so that the metamethod call, which needs room for the function and
    // its arguments, has to grow the stack.
    while (L->stack_last - L->top > 2) {  // up to two slots below the end
      lua_checkstack(L, 1);
      lua_pushnil(L);
    }
    lua_checkstack(L, 1);
    // The retry count before the operation, so that only retries caused by the getfield are
    // counted.
    retries = luaM_allocretries(a);
    luaM_setallocfail(a, 0, 1);  // the stack's growth fails once
    // t has no "__index" field, so its __index function runs with t and the key. The growth of the
    // stack for that call is the allocation that fails.
    lua_getfield(L, 1, "__index");  // an interned key: nothing else allocates
    luaM_setallocfail(a, -1, 0);
    retries = luaM_allocretries(a) - retries;
    // ReturnKey hands back the key, so the field's value is the string "__index".
    EXPECT_EQ(Str(L, -1), "__index");
  });
  EXPECT_EQ(err, "");
  // Exactly one retry: the stack growth failed once and succeeded after the collection.
  EXPECT_EQ(retries, 1);
}

int ManyNewStrings(lua_State* L) {
  // Without room for 300 values nothing is returned, so the table would be empty and the length
  // check would fail.
  if (!lua_checkstack(L, 300)) return 0;
  // 300 distinct new strings. Nothing but these stack slots refers to them, so a collection that
  // missed the slots would free them.
  for (int i = 1; i <= 300; i++) lua_pushfstring(L, "s%d", i);
  luaM_setallocfail(luaM_getmallocalloc(L), 0, 1);  // SETLIST's resize fails once
  return 300;
}

// {f()}: values above the frame's top, held only by the stack, while the
// table's array part grows for them.
TEST(VmCollection, ListValuesAboveTheFrameWhileTheTableGrows) {
  statetest::State st;
  lua_State* L = st.L();
  luaM_MallocAlloc* a = st.Alloc();
  // The table constructor sends all of f's results to SETLIST, which must grow t's array part
  // while the values sit above the frame's top.
  ASSERT_EQ(statetest::Load(L, "local f = ... local t = {f()} return t"), 0) << Str(L, -1);
  lua_pushcfunction(L, ManyNewStrings);
  // The retry count before the call, so exactly one more retry can be confirmed afterwards.
  long retries = luaM_allocretries(a);
  ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << Str(L, -1);
  luaM_setallocfail(a, -1, 0);
  // Exactly one retry, from the array resize that ManyNewStrings set up to fail.
  EXPECT_EQ(luaM_allocretries(a), retries + 1);
  ASSERT_EQ(lua_objlen(L, 1), 300u);
  // Every string survived the collection and sits at its own index.
  for (int i = 1; i <= 300; i++) {
    lua_rawgeti(L, 1, i);
    EXPECT_EQ(Str(L, -1), "s" + std::to_string(i));
    lua_pop(L, 1);
  }
}

// A result as text: numbers as tostring prints them, vectors as (x,y[,z]).
std::string Show(lua_State* L, int i) {
  // Each component is pushed as a number and converted with Str, so 2 prints as "2" in Lua's
  // number format.
  if (lua_isvector2(L, i) || lua_isvector3(L, i)) {
    const float* v = Vec(L, i);
    int n = lua_isvector2(L, i) ? 2 : 3;
    std::string t = "(";
    for (int c = 0; c < n; c++) {
      lua_pushnumber(L, v[c]);
      t += (c ? "," : "") + Str(L, -1);
      lua_pop(L, 1);
    }
    return t + ")";
  }
  if (lua_isnil(L, i)) return "nil";
  if (lua_isboolean(L, i)) return lua_toboolean(L, i) ? "true" : "false";
  // Converts a pushed copy and pops it, so the slot at i is not converted itself.
  lua_pushvalue(L, i);
  std::string t = Str(L, -1);
  lua_pop(L, 1);
  return t;
}

// Source-level programs through the compiler.
int RunSource(lua_State* L, const char* src, int nargs = 0) {
  // The '=' prefix gives messages the form "src:1: ...".
  int status = LoadBuffer(L, src, std::strlen(src), "=src");
  if (status != 0) return status;
  // Moves the loaded function below the nargs arguments already pushed, where lua_pcall expects
  // it.
  lua_insert(L, -(nargs + 1));
  // LUA_MULTRET keeps every result on the stack for the caller to read.
  return lua_pcall(L, nargs, LUA_MULTRET, 0);
}

TEST(VmSource, ProgramsRun) {
  struct Row {
    const char* src;
    const char* results;  // the results joined by spaces, vectors as (x,y[,z])
  };
  // The rows cover vector operators on locals, fv3_setcross with a vector crossed with itself, a
  // ten-result call in a table constructor, loops, closures, and recursion. loop(100000) needs its
  // calls in tail position so that the stack does not grow with the depth. The last rows cover
  // varargs carrying a vector, vectors as table keys, +0 equal to -0, and concatenation with
  // length.
  const Row rows[] = {
      {"local v = fv2(1, 2) return v + fv2(3, 4), v * fv2(3, 4), \"2\" * v, -v",
       "(4,6) 11 (2,4) (-1,-2)"},
      {"return fv3(1, 0, 0) ^ fv3(0, 1, 0), fv2(2, 4) / 2, -\"2\"", "(0,0,1) (1,2) -2"},
      {"local a = fv3(1, 2, 3) fv3_setcross(a, a) return a", "(0,0,0)"},
      {"local function f() return 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 end local t = {f()} return #t",
       "10"},
      {"local s = 0 for i = 1, 100 do s = s + i end return s", "5050"},
      {"local function mk() local c = 0 return function(d) c = c + d return c end end "
       "local f = mk() f(1) f(2) return f(3)",
       "6"},
      {"local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end "
       "return fib(20)",
       "6765"},
      {"local function loop(n, acc) if n == 0 then return acc end return loop(n - 1, acc + 1) end "
       "return loop(100000, 0)",
       "100000"},
      {"local function pass(...) return ... end return pass(1, fv2(1, 1), 'x')", "1 (1,1) x"},
      {"local t = {} t[fv2(1, 2)] = 5 return t[fv2(1, 2)], t[fv2(0, -0)], fv2(0, 0) == fv2(0, -0)",
       "5 nil true"},
      {"return 'a' .. 1 .. 'b' .. 2.5, #'four'", "a1b2.5 4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.src);
    TestState s;
    lua_State* L = s.L();
    ASSERT_EQ(RunSource(L, row.src), 0) << s.Top();
    std::string got;
    // Joins every result left on the stack, from index 1 up.
    for (int i = 1; i <= lua_gettop(L); i++) {
      if (i > 1) got += " ";
      got += Show(L, i);
    }
    EXPECT_EQ(got, row.results);
  }
}

TEST(VmSource, ErrorMessagesNameVariables) {
  const std::pair<const char*, const char*> rows[] = {
      {"local v = fv2(1, 2) return v + 1",
       "src:1: attempt to perform arithmetic on local 'v' (a vector2 value)"},
      {"local v = fv2(1, 2) return v + {}",
       "src:1: attempt to perform arithmetic on local 'v' (a vector2 value)"},
      {"g = fv3(1, 2, 3) return #g", "src:1: attempt to get length of global 'g' (a vector3 value)"},
      {"return fv2(1, 2) < fv2(3, 4)", "src:1: attempt to compare two vector2 values"},
      {"return fv2(1, 2) <= fv3(3, 4, 5)", "src:1: attempt to compare two vector2 values"},
      {"return 1 < fv2(1, 2)", "src:1: attempt to compare number with vector2"},
      {"local x = {} return fv2_length(x)",
       "src:1: attempt to perform arithmetic on local 'x' (a table value)"},
      {"local s = 'x' return s + 1", "src:1: attempt to perform arithmetic on local 's' (a string value)"},
      {"return fv2(1, 1) % 2", "src:1: attempt to perform arithmetic on a vector2 value"},
      {"for i = fv2(1, 1), 2 do end", "src:1: 'for' initial value must be a number"},
  };
  for (const auto& [src, message] : rows) {
    TestState s;
    ASSERT_EQ(RunSource(s.L(), src), LUA_ERRRUN) << src;
    // The full text, including the "src:1:" position.
    EXPECT_EQ(s.Top(), message);
  }
}

// Number and vector arithmetic and the vector opcodes allocate nothing: a
// hundred times the iterations ask the allocator for nothing more.
TEST(VmSource, VectorArithmeticAllocatesNothing) {
  // Every iteration runs vector2 and vector3 operators, rotation, in-place normalise and
  // right-vector, dot products and a number power and modulo. Any allocation inside the loop would
  // make the count grow with n.
  const char* src =
      "local n = ... local v, w, s = fv2(1, 2), fv3(1, 0, 0), 0 "
      "for i = 1, n do "
      "  v = v + fv2(i, 1) * 0.5 - v / 2  v = -v "
      "  w = fv3_rotatearound(w, fv3_const(0, 0, 1), 0.1) ^ fv3(0, 1, 0) "
      "  fv3_setnormalise(w) fv2_setrightvector(v) "
      "  s = s + v * v + fv3_dot(w, w) + fv2_length(v) ^ 2 % 7 "
      "end return s";
  // Counts allocator requests made during one run with n iterations, in a fresh state, starting
  // after the chunk is loaded.
  auto requests = [&](int n) {
    TestState s;
    lua_State* L = s.L();
    EXPECT_EQ(LoadBuffer(L, src, std::strlen(src), "=loop"), 0) << s.Top();
    lua_pushinteger(L, n);
    size_t before = s.allocator().requests;
    EXPECT_EQ(lua_pcall(L, 1, 1, 0), 0) << s.Top();
    return s.allocator().requests - before;
  };
  // Equal counts for 10 and 1000 iterations mean nothing in the loop body allocates.
  EXPECT_EQ(requests(10), requests(1000));
}

// "10" + t hands the converted number to __add.
TEST(VmSource, MetamethodGetsConvertedNumber) {
  TestState s;
  lua_State* L = s.L();
  lua_newtable(L);
  lua_newtable(L);
  lua_pushcfunction(L, RecordAdd);
  lua_setfield(L, -2, "__add");
  lua_setmetatable(L, -2);
  // The table is passed in as `...`; the string '10' is converted to a number before __add sees
  // it.
  ASSERT_EQ(RunSource(L, "local t = ... return '10' + t", 1), 0) << s.Top();
  EXPECT_EQ(Str(L, -1), "number:table10");
}

int YieldArg(lua_State* L) {
  // Yields its single argument to the resumer.
  return lua_yield(L, 1);
}

// A Lua function that calls a yielding native suspends and resumes inside
// the machine.
TEST(VmSource, CoroutineYieldsThroughNative) {
  TestState s;
  lua_State* L = s.L();
  lua_State* co = lua_newthread(L);
  // First resume: y(1) yields 1. Second resume passes 5, so a = 5 and y(6) yields 6. Third resume
  // passes 7, so b = 7 and the chunk returns 70.
  const char* src = "local y = ... local a = y(1) local b = y(a + 1) return b * 10";
  ASSERT_EQ(LoadBuffer(co, src, std::strlen(src), "=co"), 0);
  lua_pushcfunction(co, YieldArg);
  // The one argument is YieldArg, which the chunk receives as `...`.
  ASSERT_EQ(lua_resume(co, 1), LUA_YIELD);
  EXPECT_EQ(lua_tonumber(co, -1), 1.0f);
  // Clears the yielded value; the number pushed next becomes y's return value.
  lua_settop(co, 0);
  lua_pushnumber(co, 5);
  ASSERT_EQ(lua_resume(co, 1), LUA_YIELD);
  EXPECT_EQ(lua_tonumber(co, -1), 6.0f);
  lua_settop(co, 0);
  lua_pushnumber(co, 7);
  // Status 0 means the chunk finished, and its return value is on top.
  ASSERT_EQ(lua_resume(co, 1), 0) << Str(co, -1);
  EXPECT_EQ(lua_tonumber(co, -1), 70.0f);
}

}  // namespace
