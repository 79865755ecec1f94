// Vector opcodes: each row is a one-opcode chunk whose operands come from
// constants loaded into registers 0, 1, 2, ...
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <cstdio>
#include <string>
#include <vector>

#include "script/support/ChunkWriter.h"

using namespace chunktest;

namespace {

// A quarter turn in radians, used both as the rotation angle in the rotate rows and as the
// expected result of the clockwise-angle rows.
constexpr float kPi2 = 1.57079632679f;
// A quiet NaN; Same() treats a NaN expectation as matching any NaN, whatever its bits.
constexpr float kNaN = NAN;
// Result register for the forms that write into a fresh register; it sits above operand registers
// 0 to 2, so a result never overwrites an input the opcode still has to read.
constexpr int R = 8;  // result register of the value forms

// One test case: load the constants, run the instruction words, return one register and compare it
// with an expected Constant.
struct Row {
  const char* name;
  // The i-th constant is both constant index i and the destination register i of its LOADK, so an
  // operand's register number equals its position here.
  std::vector<Constant> in;    // R0, R1, ... := these
  // Some opcodes need a second word, such as V3_SET's trailing MOVE, whose A field names the
  // destination.
  std::vector<uint32_t> ops;   // the instruction (and its companion word)
  // The register RowChunk returns: R for the value forms, or the operand register for the in-place
  // SET_ forms.
  int result;                  // register returned
  Constant expect;
  // With 0 the comparison is exact equality, so +0 and -0 still match. Otherwise the absolute
  // difference must be at most this value: for example, 0.6000001 against 0.6 with 1e-6 passes.
  float tol = 0;               // 0: exact
};

uint32_t Op(int op, int a, int b, int c) { return ABC(op, a, b, c); }

// Builds LOADK Ri, Ki for every input, then the row's words, then one RET of row.result. CheckRow
// runs the chunk with one result, so that register ends up on the stack top.
Function RowChunk(const Row& row) {
  std::vector<uint32_t> code;
  for (size_t i = 0; i < row.in.size(); i++)
    code.push_back(ABx(OP_LOADK, static_cast<int>(i), static_cast<int>(i)));
  code.insert(code.end(), row.ops.begin(), row.ops.end());
  code.push_back(RET(row.result, 2));
  return MakeMain(code, row.in);
}

// Formats the value at idx for failure messages. %.9g prints enough digits to tell any two floats
// apart. The vector pointer is read before the switch but is only used in the two vector cases.
std::string Describe(lua_State* L, int idx) {
  char buf[200];
  const float* v = static_cast<const float*>(lua_tovector(L, idx));
  switch (lua_type(L, idx)) {
    case LUA_TVECTOR2: std::snprintf(buf, sizeof buf, "v2(%.9g, %.9g)", v[0], v[1]); return buf;
    case LUA_TVECTOR3:
      std::snprintf(buf, sizeof buf, "v3(%.9g, %.9g, %.9g)", v[0], v[1], v[2]);
      return buf;
    case LUA_TNUMBER: std::snprintf(buf, sizeof buf, "%.9g", lua_tonumber(L, idx)); return buf;
    case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
    case LUA_TSTRING: return std::string("\"") + lua_tostring(L, idx) + "\"";
    default: return lua_typename(L, lua_type(L, idx));
  }
}

// A NaN expectation is checked first, because NaN never compares equal under either the exact test
// or the tolerance test.
bool Same(float got, float want, float tol) {
  if (std::isnan(want)) return std::isnan(got);
  if (tol == 0) return std::memcmp(&got, &want, sizeof got) == 0 || got == want;
  return std::fabs(got - want) <= tol;
}

// Each row runs in a fresh TestState, so no state carries from one row to the next. An ASSERT
// failure here returns only from this call, so the caller's loop still goes on to the later rows.
void CheckRow(const Row& row) {
  SCOPED_TRACE(row.name);
  TestState s;
  lua_State* L = s.L();
  // The chunk takes no arguments and returns one value. On a failed run, s.Top() shows the error
  // message left on the stack.
  ASSERT_EQ(RunMain(L, RowChunk(row), 0, 1), 0) << s.Top();
  const Constant& e = row.expect;
  // The type is checked first, so the component reads below never look at a value of the wrong
  // kind.
  ASSERT_EQ(lua_type(L, -1), e.tag) << Describe(L, -1);
  const float* v = static_cast<const float*>(lua_tovector(L, -1));
  switch (e.tag) {
    // A vector3 checks z here and then falls into the vector2 case, which checks x and y for both
    // kinds.
    case LUA_TVECTOR3:
      EXPECT_TRUE(Same(v[2], e.v[2], row.tol)) << Describe(L, -1);
      [[fallthrough]];
    case LUA_TVECTOR2:
      EXPECT_TRUE(Same(v[0], e.v[0], row.tol)) << Describe(L, -1);
      EXPECT_TRUE(Same(v[1], e.v[1], row.tol)) << Describe(L, -1);
      break;
    case LUA_TNUMBER:
      // A number expectation keeps its value in the first component slot of the Constant.
      EXPECT_TRUE(Same(lua_tonumber(L, -1), e.v[0], row.tol)) << Describe(L, -1);
      break;
    case LUA_TBOOLEAN:
      EXPECT_EQ(lua_toboolean(L, -1) != 0, e.b);
      break;
    case LUA_TSTRING:
      EXPECT_EQ(std::string(lua_tostring(L, -1)), e.s);
      break;
    default:
      break;
  }
}

using C = Constant;

// The edge rows of the vector opcodes.
const std::vector<Row>& EdgeRows() {
  // Built once on first call. Points these rows pin down: a zero vector2 normalises to (0,0) but a
  // zero vector3 normalises to (0,0,1); SETLENGTH and RESIZE leave a zero vector at zero; a
  // negative length reverses direction, so (3,4) set to -5 gives (-3,-4). ISZERO holds at 0.0008
  // but not at 0.0009, and is false for NaN. The clockwise angle from (1,0) to (-1,0) is wrapped
  // below pi, and from a zero vector it is NaN. A SET_INDEX whose C is past the last component
  // changes nothing. V3_TOVECTOR2 keeps x and z.
  static const std::vector<Row> rows = {
      {"V2_NORMALISE zero", {C::V2(0, 0)}, {Op(OP_V2_NORMALISE, 0, 0, R)}, R, C::V2(0, 0)},
      {"V2_SET_NORMALISE zero", {C::V2(0, 0)}, {Op(OP_V2_SET_NORMALISE, 0, 0, 0)}, 0, C::V2(0, 0)},
      {"V3_NORMALISE zero", {C::V3(0, 0, 0)}, {Op(OP_V3_NORMALISE, 0, 0, R)}, R, C::V3(0, 0, 1)},
      {"V3_SET_NORMALISE zero", {C::V3(0, 0, 0)}, {Op(OP_V3_SET_NORMALISE, 0, 0, 0)}, 0,
       C::V3(0, 0, 1)},
      {"V2_NORMALISE", {C::V2(3, 4)}, {Op(OP_V2_NORMALISE, 0, 0, R)}, R, C::V2(0.6f, 0.8f), 1e-6f},
      {"V3_NORMALISE", {C::V3(0, 3, 4)}, {Op(OP_V3_NORMALISE, 0, 0, R)}, R,
       C::V3(0, 0.6f, 0.8f), 1e-6f},
      {"V2_SETLENGTH zero", {C::V2(0, 0), C::Num(100)}, {Op(OP_V2_SETLENGTH, 0, 1, 0)}, 0,
       C::V2(0, 0)},
      {"V2_RESIZE zero", {C::V2(0, 0), C::Num(100)}, {Op(OP_V2_RESIZE, 0, 1, R)}, R, C::V2(0, 0)},
      {"V3_SETLENGTH zero", {C::V3(0, 0, 0), C::Num(100)}, {Op(OP_V3_SETLENGTH, 0, 1, 0)}, 0,
       C::V3(0, 0, 0)},
      {"V3_RESIZE zero", {C::V3(0, 0, 0), C::Num(100)}, {Op(OP_V3_RESIZE, 0, 1, R)}, R,
       C::V3(0, 0, 0)},
      {"V2_RESIZE (3,4) to 10", {C::V2(3, 4), C::Num(10)}, {Op(OP_V2_RESIZE, 0, 1, R)}, R,
       C::V2(6, 8), 1e-5f},
      {"V2_SETLENGTH (3,4) to -5", {C::V2(3, 4), C::Num(-5)}, {Op(OP_V2_SETLENGTH, 0, 1, 0)}, 0,
       C::V2(-3, -4), 1e-5f},
      {"V3_RESIZE (0,3,4) to 10", {C::V3(0, 3, 4), C::Num(10)}, {Op(OP_V3_RESIZE, 0, 1, R)}, R,
       C::V3(0, 6, 8), 1e-5f},
      {"V2_ISZERO small", {C::V2(0.0008f, -0.0008f)}, {Op(OP_V2_ISZERO, 0, 0, R)}, R, C::Bool(true)},
      {"V2_ISZERO at tolerance", {C::V2(0.0009f, 0)}, {Op(OP_V2_ISZERO, 0, 0, R)}, R,
       C::Bool(false)},
      {"V2_ISZERO NaN", {C::V2(0, kNaN)}, {Op(OP_V2_ISZERO, 0, 0, R)}, R, C::Bool(false)},
      {"angle (1,0) to (0,1)", {C::V2(1, 0), C::V2(0, 1)},
       {Op(OP_V2_GETCLOCKWISEANGLETO, 0, 1, R)}, R, C::Num(kPi2), 1e-5f},
      {"angle (1,0) to (0,-1)", {C::V2(1, 0), C::V2(0, -1)},
       {Op(OP_V2_GETCLOCKWISEANGLETO, 0, 1, R)}, R, C::Num(-kPi2), 1e-5f},
      {"angle (1,0) to (1,0)", {C::V2(1, 0), C::V2(1, 0)},
       {Op(OP_V2_GETCLOCKWISEANGLETO, 0, 1, R)}, R, C::Num(0)},
      // acos gives pi, above the half turn: pi - 6.28318024
      {"angle (1,0) to (-1,0)", {C::V2(1, 0), C::V2(-1, 0)},
       {Op(OP_V2_GETCLOCKWISEANGLETO, 0, 1, R)}, R,
       C::Num(static_cast<float>(std::numbers::pi - static_cast<double>(6.28318024f)))},
      {"angle from zero is NaN", {C::V2(0, 0), C::V2(1, 0)},
       {Op(OP_V2_GETCLOCKWISEANGLETO, 0, 1, R)}, R, C::Num(kNaN)},
      {"V2_ROTATEAROUNDORIGIN", {C::V2(1, 0), C::Num(kPi2)},
       {Op(OP_V2_ROTATEAROUNDORIGIN, 0, 1, R)}, R, C::V2(0, 1), 1e-6f},
      {"V2_ROTATE", {C::V2(1, 0), C::Num(kPi2)}, {Op(OP_V2_ROTATE, 0, 1, R)}, R, C::V2(0, -1),
       1e-6f},
      {"V2_SET_ROTATEAROUNDORIGIN", {C::V2(1, 0), C::Num(kPi2)},
       {Op(OP_V2_SET_ROTATEAROUNDORIGIN, 0, 1, 0)}, 0, C::V2(0, 1), 1e-6f},
      {"V2_SET_ROTATE", {C::V2(1, 0), C::Num(kPi2)}, {Op(OP_V2_SET_ROTATE, 0, 1, 0)}, 0,
       C::V2(0, -1), 1e-6f},
      {"V3_ROTATEAROUND z", {C::V3(1, 0, 0), C::V3(0, 0, 1), C::Num(kPi2)},
       {Op(OP_V3_ROTATEAROUND, 0, 1, 2), Op(OP_MOVE, R, 0, 0)}, R, C::V3(0, 1, 0), 1e-6f},
      {"V3_ROTATEAROUND tiny angle", {C::V3(1, 0, 0), C::V3(0, 0, 1), C::Num(1e-21f)},
       {Op(OP_V3_ROTATEAROUND, 0, 1, 2), Op(OP_MOVE, R, 0, 0)}, R, C::V3(1, 0, 0)},
      {"V3_ROTATEAROUND long axis", {C::V3(1, 0, 0), C::V3(0, 0, 2), C::Num(kPi2)},
       {Op(OP_V3_ROTATEAROUND, 0, 1, 2), Op(OP_MOVE, R, 0, 0)}, R, C::V3(0, 2, 0), 1e-5f},
      {"V3_SET_ROTATEAROUND in place", {C::V3(1, 0, 0), C::V3(0, 0, 1), C::Num(kPi2)},
       {Op(OP_V3_SET_ROTATEAROUND, 0, 1, 2)}, 0, C::V3(0, 1, 0), 1e-6f},
      {"V3_TOVECTOR2", {C::V3(1, 2, 3)}, {Op(OP_V3_TOVECTOR2, 0, 0, R)}, R, C::V2(1, 3)},
      {"V2_SET_FROMVECTOR3 over a number", {C::Num(7), C::V3(1, 2, 3)},
       {Op(OP_V2_SET_FROMVECTOR3, 0, 1, 0)}, 0, C::V2(1, 2)},
      {"V3_SET_FROMVECTOR2 over a string", {C::Str("s"), C::V2(1, 2), C::Num(3)},
       {Op(OP_V3_SET_FROMVECTOR2, 0, 1, 2)}, 0, C::V3(1, 2, 3)},
      {"V2_TOSTRING", {C::V2(1, -2.5f)}, {Op(OP_V2_TOSTRING, 0, 0, R)}, R, C::Str("(1.000, -2.500)")},
      {"V2_TOSIMPLESTRING", {C::V2(1, -2.5f)}, {Op(OP_V2_TOSIMPLESTRING, 0, 0, R)}, R,
       C::Str("1.000,-2.500")},
      {"V2_SET_INDEX C=2", {C::V2(1, 2), C::Num(9)}, {Op(OP_V2_SET_INDEX, 0, 1, 2)}, 0, C::V2(1, 2)},
      {"V2_SET_INDEX C=1", {C::V2(1, 2), C::Num(9)}, {Op(OP_V2_SET_INDEX, 0, 1, 1)}, 0, C::V2(1, 9)},
      {"V3_SET_INDEX C=3", {C::V3(1, 2, 3), C::Num(9)}, {Op(OP_V3_SET_INDEX, 0, 1, 3)}, 0,
       C::V3(1, 2, 3)},
      {"V3_SET_INDEX C=2", {C::V3(1, 2, 3), C::Num(9)}, {Op(OP_V3_SET_INDEX, 0, 1, 2)}, 0,
       C::V3(1, 2, 9)},
      {"V2_ISVECTOR2 of vector3", {C::V3(1, 2, 3)}, {Op(OP_V2_ISVECTOR2, 0, 0, R)}, R, C::Bool(false)},
      {"V2_ISVECTOR2 of number", {C::Num(1)}, {Op(OP_V2_ISVECTOR2, 0, 0, R)}, R, C::Bool(false)},
      {"V2_ISVECTOR2 of nil", {C::Nil()}, {Op(OP_V2_ISVECTOR2, 0, 0, R)}, R, C::Bool(false)},
      {"V2_ISVECTOR2 of vector2", {C::V2(1, 2)}, {Op(OP_V2_ISVECTOR2, 0, 0, R)}, R, C::Bool(true)},
      {"V3_ISVECTOR3 of vector2", {C::V2(1, 2)}, {Op(OP_V3_ISVECTOR3, 0, 0, R)}, R, C::Bool(false)},
      {"V3_ISVECTOR3 of vector3", {C::V3(1, 2, 3)}, {Op(OP_V3_ISVECTOR3, 0, 0, R)}, R,
       C::Bool(true)},
      // the destination of V3_SET is the A field of the MOVE after it
      {"V3_SET to register 7", {C::Num(1), C::Num(2), C::Num(3)},
       {Op(OP_V3_SET, 0, 1, 2), Op(OP_MOVE, 7, 0, 0)}, 7, C::V3(1, 2, 3)},
  };
  // The vector outlives every call because it is a function-local static.
  return rows;
}

// The formulas of the remaining opcodes.
const std::vector<Row>& FormulaRows() {
  // Rows with hand-checkable results. The 2D cross magnitude of (1,2) and (3,4) is 1*4 - 2*3 = -2.
  // The right vector of (x,y) is (y,-x). (1,2,3) x (4,5,6) = (2*6-3*5, 3*4-1*6, 1*5-2*4) =
  // (-3,6,-3), even when the result is written into the first operand. A quarter turn clockwise
  // about X maps (x,y,z) to (x,z,-y).
  static const std::vector<Row> rows = {
      {"V2_SET", {C::Num(1), C::Num(2)}, {Op(OP_V2_SET, 0, 1, R)}, R, C::V2(1, 2)},
      {"V2_INDEX x", {C::V2(1, 2)}, {Op(OP_V2_INDEX, 0, 0, R)}, R, C::Num(1)},
      {"V2_INDEX y", {C::V2(1, 2)}, {Op(OP_V2_INDEX, 0, 1, R)}, R, C::Num(2)},
      {"V3_INDEX z", {C::V3(1, 2, 3)}, {Op(OP_V3_INDEX, 0, 2, R)}, R, C::Num(3)},
      {"V2_MAG", {C::V2(3, 4)}, {Op(OP_V2_MAG, 0, 0, R)}, R, C::Num(5)},
      {"V2_MAGSQUARED", {C::V2(3, 4)}, {Op(OP_V2_MAGSQUARED, 0, 0, R)}, R, C::Num(25)},
      {"V3_MAG", {C::V3(2, 3, 6)}, {Op(OP_V3_MAG, 0, 0, R)}, R, C::Num(7)},
      {"V3_MAGSQUARED", {C::V3(2, 3, 6)}, {Op(OP_V3_MAGSQUARED, 0, 0, R)}, R, C::Num(49)},
      {"V2_SCALARPROD", {C::V2(1, 2), C::V2(3, 4)}, {Op(OP_V2_SCALARPROD, 0, 1, R)}, R, C::Num(11)},
      {"V2_CROSSPRODUCTSIGNEDMAG", {C::V2(1, 2), C::V2(3, 4)},
       {Op(OP_V2_CROSSPRODUCTSIGNEDMAG, 0, 1, R)}, R, C::Num(-2)},
      {"V2_TOVECTOR3", {C::V2(1, 2), C::Num(3)}, {Op(OP_V2_TOVECTOR3, 0, 1, R)}, R, C::V3(1, 2, 3)},
      {"V2_GETRIGHTVECTOR", {C::V2(1, 2)}, {Op(OP_V2_GETRIGHTVECTOR, 0, 0, R)}, R, C::V2(2, -1)},
      {"V2_SET_RIGHTVECTOR", {C::V2(1, 2)}, {Op(OP_V2_SET_RIGHTVECTOR, 0, 0, 0)}, 0, C::V2(2, -1)},
      {"V3_DOT", {C::V3(1, 2, 3), C::V3(4, 5, 6)}, {Op(OP_V3_DOT, 0, 1, R)}, R, C::Num(32)},
      {"V3_CROSS", {C::V3(1, 0, 0), C::V3(0, 1, 0)}, {Op(OP_V3_CROSS, 0, 1, R)}, R, C::V3(0, 0, 1)},
      {"V3_CROSS into its operand", {C::V3(1, 2, 3), C::V3(4, 5, 6)}, {Op(OP_V3_CROSS, 0, 1, 0)},
       0, C::V3(-3, 6, -3)},
      {"V3_SET_CROSS", {C::V3(0, 1, 0), C::V3(0, 0, 1)}, {Op(OP_V3_SET_CROSS, 0, 1, 0)}, 0,
       C::V3(1, 0, 0)},
      // fv3_setcross(a, a): both operands are read before the result is written
      {"V3_SET_CROSS with itself", {C::V3(1, 2, 3)}, {Op(OP_V3_SET_CROSS, 0, 0, 0)}, 0,
       C::V3(0, 0, 0)},
      {"V3_ROT90CWABOUTX", {C::V3(1, 2, 3)}, {Op(OP_V3_ROT90CWABOUTX, 0, 0, R)}, R, C::V3(1, 3, -2)},
      {"V3_ROT90CWABOUTY", {C::V3(1, 2, 3)}, {Op(OP_V3_ROT90CWABOUTY, 0, 0, R)}, R, C::V3(-3, 2, 1)},
      {"V3_ROT90CWABOUTZ", {C::V3(1, 2, 3)}, {Op(OP_V3_ROT90CWABOUTZ, 0, 0, R)}, R, C::V3(2, -1, 3)},
      {"V3_ROT90ACWABOUTX", {C::V3(1, 2, 3)}, {Op(OP_V3_ROT90ACWABOUTX, 0, 0, R)}, R,
       C::V3(1, -3, 2)},
      {"V3_ROT90ACWABOUTY", {C::V3(1, 2, 3)}, {Op(OP_V3_ROT90ACWABOUTY, 0, 0, R)}, R,
       C::V3(3, 2, -1)},
      {"V3_ROT90ACWABOUTZ (1,0,0)", {C::V3(1, 0, 0)}, {Op(OP_V3_ROT90ACWABOUTZ, 0, 0, R)}, R,
       C::V3(-0.0f, 1, 0)},
      {"V3_SET_ROT90CWABOUTX", {C::V3(1, 2, 3)}, {Op(OP_V3_SET_ROT90CWABOUTX, 0, 0, 0)}, 0,
       C::V3(1, 3, -2)},
      {"V3_SET_ROT90CWABOUTY", {C::V3(1, 2, 3)}, {Op(OP_V3_SET_ROT90CWABOUTY, 0, 0, 0)}, 0,
       C::V3(-3, 2, 1)},
      {"V3_SET_ROT90CWABOUTZ", {C::V3(1, 2, 3)}, {Op(OP_V3_SET_ROT90CWABOUTZ, 0, 0, 0)}, 0,
       C::V3(2, -1, 3)},
      {"V3_SET_ROT90ACWABOUTX", {C::V3(1, 2, 3)}, {Op(OP_V3_SET_ROT90ACWABOUTX, 0, 0, 0)}, 0,
       C::V3(1, -3, 2)},
      {"V3_SET_ROT90ACWABOUTY", {C::V3(1, 2, 3)}, {Op(OP_V3_SET_ROT90ACWABOUTY, 0, 0, 0)}, 0,
       C::V3(3, 2, -1)},
      {"V3_SET_ROT90ACWABOUTZ", {C::V3(1, 2, 3)}, {Op(OP_V3_SET_ROT90ACWABOUTZ, 0, 0, 0)}, 0,
       C::V3(-2, 1, 3)},
      {"V2_SETLENGTH in place", {C::V2(0, 2), C::Num(3)}, {Op(OP_V2_SETLENGTH, 0, 1, 0)}, 0,
       C::V2(0, 3), 1e-6f},
      {"V3_SETLENGTH in place", {C::V3(0, 0, 2), C::Num(3)}, {Op(OP_V3_SETLENGTH, 0, 1, 0)}, 0,
       C::V3(0, 0, 3), 1e-6f},
  };
  // The vector outlives every call because it is a function-local static.
  return rows;
}

// Runs every edge row in turn; SCOPED_TRACE in CheckRow names the failing row.
TEST(VectorOpcodes, EdgeRows) {
  for (const Row& row : EdgeRows()) CheckRow(row);
}

// Runs every formula row in turn; SCOPED_TRACE in CheckRow names the failing row.
TEST(VectorOpcodes, Formulas) {
  for (const Row& row : FormulaRows()) CheckRow(row);
}

// Both text forms print any pair of floats exactly, however long.
TEST(VectorOpcodes, TextOfLargeComponents) {
  // 1e30 and FLT_MAX print as 31 and 39 integer digits with %.3f, and the infinities print as the
  // C library's infinity text. The expected string comes from the same snprintf format, so it
  // matches whatever that library prints.
  const float values[][2] = {{1e30f, 1e30f}, {-FLT_MAX, FLT_MAX}, {INFINITY, -INFINITY}};
  for (const auto& v : values) {
    // Pass 0 checks the "(x, y)" form of V2_TOSTRING; pass 1 checks the "x,y" form of
    // V2_TOSIMPLESTRING.
    for (int simple = 0; simple < 2; simple++) {
      // 256 bytes is well above the longest text here: two 39-digit magnitudes with signs,
      // decimals and separators come to under 100 characters.
      char want[256];
      std::snprintf(want, sizeof want, simple ? "%.3f,%.3f" : "(%.3f, %.3f)",
                    static_cast<double>(v[0]), static_cast<double>(v[1]));
      Row row{"text", {C::V2(v[0], v[1])},
              {Op(simple ? OP_V2_TOSIMPLESTRING : OP_V2_TOSTRING, 0, 0, R)}, R, C::Str(want)};
      CheckRow(row);
    }
  }
}

// A vector2 result writes x, y and the tag; the cell's third word keeps
// what the register held before.
TEST(VectorOpcodes, Vector2LeavesThirdWord) {
  TestState s;
  lua_State* L = s.L();
  // R0 starts as the vector3 (7,8,9). V2_SET reads x from R[A]=R1 and y from R[B]=R2, and writes
  // the vector2 (1,2) into R[C]=R0, which is the register returned.
  Function f = MakeMain({ABx(OP_LOADK, 0, 0), ABx(OP_LOADK, 1, 1), ABx(OP_LOADK, 2, 2),
                         ABC(OP_V2_SET, 1, 2, 0), RET(0, 2)},
                        {C::V3(7, 8, 9), C::Num(1), C::Num(2)});
  ASSERT_EQ(RunMain(L, f, 0, 1), 0) << s.Top();
  // The register now carries the vector2 tag, even though it held a vector3 before.
  ASSERT_EQ(lua_type(L, -1), LUA_TVECTOR2);
  const float* v = static_cast<const float*>(lua_tovector(L, -1));
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 2.0f);
  // The third float is still 9 from the old vector3, because the vector2 write touches only x, y
  // and the tag.
  EXPECT_EQ(v[2], 9.0f);
}

// Operands of the wrong kind raise the arithmetic type error instead of
// writing float bits over other values.
TEST(VectorOpcodes, WrongKindsRaiseTypeErrors) {
  // One chunk that must fail with a runtime error whose text contains message.
  struct ErrRow {
    const char* name;
    std::vector<Constant> in;
    std::vector<uint32_t> ops;
    const char* message;
  };
  // Each row feeds an operand of the wrong kind: a number, string, nil, boolean or vector of the
  // other size, where the opcode wants a particular vector or a number.
  const std::vector<ErrRow> rows = {
      {"V2_MAG of a number", {C::Num(1)}, {Op(OP_V2_MAG, 0, 0, R)},
       "attempt to perform arithmetic on a number value"},
      {"V2_MAG of a vector3", {C::V3(1, 2, 3)}, {Op(OP_V2_MAG, 0, 0, R)},
       "attempt to perform arithmetic on a vector3 value"},
      {"V2_SET_INDEX on a string", {C::Str("abc"), C::Num(1)}, {Op(OP_V2_SET_INDEX, 0, 1, 0)},
       "attempt to perform arithmetic on a string value"},
      {"V3_SETLENGTH on nil", {C::Nil(), C::Num(1)}, {Op(OP_V3_SETLENGTH, 0, 1, 0)},
       "attempt to perform arithmetic on a nil value"},
      {"V2_SET with a string", {C::Num(1), C::Str("2")}, {Op(OP_V2_SET, 0, 1, R)},
       "attempt to perform arithmetic on a string value"},
      {"V3_SET with a boolean", {C::Num(1), C::Num(2), C::Bool(true)},
       {Op(OP_V3_SET, 0, 1, 2), Op(OP_MOVE, R, 0, 0)},
       "attempt to perform arithmetic on a boolean value"},
      {"V3_SET_FROMVECTOR2 from a vector3", {C::Nil(), C::V3(1, 2, 3), C::Num(1)},
       {Op(OP_V3_SET_FROMVECTOR2, 0, 1, 2)}, "attempt to perform arithmetic on a vector3 value"},
      {"V3_ROTATEAROUND by a vector", {C::V3(1, 0, 0), C::V3(0, 0, 1), C::V2(1, 1)},
       {Op(OP_V3_ROTATEAROUND, 0, 1, 2), Op(OP_MOVE, R, 0, 0)},
       "attempt to perform arithmetic on a vector2 value"},
      {"V2_TOSTRING of nil", {C::Nil()}, {Op(OP_V2_TOSTRING, 0, 0, R)},
       "attempt to perform arithmetic on a nil value"},
  };
  for (const ErrRow& row : rows) {
    SCOPED_TRACE(row.name);
    TestState s;
    // Reuses RowChunk with result R. The Nil expectation is never checked, because only the status
    // and the message are examined here.
    Row r{row.name, row.in, row.ops, R, C::Nil()};
    ASSERT_EQ(RunMain(s.L(), RowChunk(r), 0, 1), LUA_ERRRUN);
    // A substring match, because the full message starts with the chunk position.
    EXPECT_NE(s.Top().find(row.message), std::string::npos) << s.Top();
  }
}

// A register named by a local is named in the message.
TEST(VectorOpcodes, TypeErrorNamesTheLocal) {
  TestState s;
  // R0 = 3 by LOADK, then V2_MAG reads R0 into R1. The number in R0 triggers the type error.
  Function f = MakeMain({ABx(OP_LOADK, 0, 0), ABC(OP_V2_MAG, 0, 0, 1), RET(1, 2)}, {C::Num(3)});
  f.lineinfo = {4, 5, 6};
  // The only local, so it occupies register 0. It is active from pc 1, which covers the V2_MAG at
  // pc 1, and this is what lets the message say local 'v'.
  f.locals = {{"v", 1, 3}};
  // The leading '=' makes the chunk name appear as plain "chunk" in the message.
  ASSERT_EQ(RunMain(s.L(), f, 0, 1, "=chunk"), LUA_ERRRUN);
  EXPECT_EQ(s.Top(), "chunk:5: attempt to perform arithmetic on local 'v' (a number value)");
}

}  // namespace
