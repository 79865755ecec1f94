// The instruction word: field layout, RK operands, the mode table and the
// opcode names.
#include <gtest/gtest.h>

#include <cstring>

#include "script/lopcodes.h"

namespace {

// An all-zero word decodes as opcode 0, which is OP_MOVE, with every operand also 0.
TEST(Opcode, ZeroWordIsMoveZero) {
  Instruction i = 0;
  EXPECT_EQ(GET_OPCODE(i), OP_MOVE);
  EXPECT_EQ(GETARG_A(i), 0);
  EXPECT_EQ(GETARG_B(i), 0);
  EXPECT_EQ(GETARG_C(i), 0);
}

TEST(Opcode, FieldLayout) {
  Instruction i = CREATE_ABC(OP_SETTABLE, 0x12, 0x34, 0x56);
  // OP_SETTABLE is 9 here, so the word is 9 | A<<7 | C<<15 | B<<23. C sits below B, and each
  // operand is 8 bits wide.
  EXPECT_EQ(i, 9u | (0x12u << 7) | (0x56u << 15) | (0x34u << 23));
  EXPECT_EQ(GET_OPCODE(i), OP_SETTABLE);
  EXPECT_EQ(GETARG_A(i), 0x12);
  EXPECT_EQ(GETARG_B(i), 0x34);
  EXPECT_EQ(GETARG_C(i), 0x56);
  EXPECT_EQ(GETARG_Bx(i), 0x3456);  // C is Bx's low byte, B its high byte
  // Each setter rewrites only its own field. B and A become 0xFF, C is cleared, and the opcode
  // field becomes 90, so the expected word has no bits in the C field.
  SETARG_B(i, 0xFF);
  SETARG_C(i, 0);
  SETARG_A(i, 0xFF);
  SET_OPCODE(i, OP_V3_SET_INDEX);
  EXPECT_EQ(i, 90u | (0xFFu << 7) | (0xFFu << 23));
  // 65535 is the widest Bx. It fills bits 15 to 30, and the shift check shows that bit 31 stays
  // clear.
  Instruction x = CREATE_ABx(OP_LOADK, 3, 65535);
  EXPECT_EQ(GETARG_Bx(x), 65535);
  EXPECT_EQ(GETARG_A(x), 3);
  EXPECT_EQ(x >> 31, 0u);
}

TEST(Opcode, SignedBx) {
  // Each row pairs a raw Bx with its signed reading, sBx = Bx - 32767. For example, 0 gives -32767
  // and 65535 gives 32768. The loop checks both the getter and the setter.
  const std::pair<int, int> rows[] = {{0, -32767}, {32767, 0}, {65535, 32768}, {32766, -1}};
  for (auto [bx, sbx] : rows) {
    Instruction i = CREATE_ABx(OP_JMP, 0, bx);
    EXPECT_EQ(GETARG_sBx(i), sbx) << bx;
    Instruction j = CREATE_ABx(OP_JMP, 0, 0);
    SETARG_sBx(j, sbx);
    EXPECT_EQ(GETARG_Bx(j), bx);
  }
  EXPECT_EQ(MAXARG_sBx, 32767);
}

TEST(Opcode, RKOperands) {
  // The top bit of an 8-bit B or C field marks a constant. ISK tests that bit, INDEXK strips it
  // (0xFF gives 127), and RKASK sets it (5 gives 0x85).
  EXPECT_EQ(BITRK, 0x80);
  EXPECT_TRUE(ISK(0x80));
  EXPECT_EQ(INDEXK(0x80), 0);
  EXPECT_TRUE(ISK(0xFF));
  EXPECT_EQ(INDEXK(0xFF), 127);
  EXPECT_FALSE(ISK(0x7F));
  EXPECT_EQ(RKASK(5), 0x85);
  EXPECT_EQ(MAXINDEXRK, 127);
  // NO_REG is the all-ones value of an 8-bit register field.
  EXPECT_EQ(NO_REG, 255);
}

TEST(Opcode, SpareBitIsMaskedOff) {
  Instruction i = CREATE_ABC(OP_ADD, 200, 0xFF, 0x81);
  // Bit 31 belongs to no field, so setting it changes no getter's result, Bx included.
  Instruction j = i | 0x80000000u;
  EXPECT_EQ(GET_OPCODE(j), GET_OPCODE(i));
  EXPECT_EQ(GETARG_A(j), GETARG_A(i));
  EXPECT_EQ(GETARG_B(j), GETARG_B(i));
  EXPECT_EQ(GETARG_C(j), GETARG_C(i));
  EXPECT_EQ(GETARG_Bx(j), GETARG_Bx(i));
  // GET_OPCODE only masks the field, so an out-of-range opcode comes back unchanged.
  EXPECT_EQ(GET_OPCODE(Instruction{100}), 100);  // beyond the defined opcodes
}

TEST(Opcode, ModeTableAndNames) {
  // One byte per opcode is compared exactly with luaP_opmodes, so changing any opcode's modes
  // means changing its byte here.
  const unsigned char modes[NUM_OPCODES] = {
      0x60, 0x71, 0x54, 0x60, 0x50, 0x71, 0x6C, 0x31, 0x10, 0x3C, 0x54, 0x6C, 0x7C, 0x7C, 0x7C, 0x7C,
      0x7C, 0x7C, 0x60, 0x60, 0x60, 0x68, 0x22, 0xBC, 0xBC, 0xBC, 0xE4, 0xE4, 0x54, 0x54, 0x10, 0x62,
      0x62, 0x84, 0x14, 0x00, 0x51, 0x50, 0x68, 0x64, 0x60, 0x58, 0x48, 0x48, 0x48, 0x68, 0x68, 0x68,
      0x68, 0x68, 0x48, 0x48, 0x48, 0x48, 0x48, 0x68, 0x68, 0x40, 0x60, 0x40, 0x60, 0x60, 0x68, 0x68,
      0x68, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x58, 0x48, 0x48, 0x68, 0x60, 0x40,
      0x60, 0x68, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x68, 0x68, 0x64};
  EXPECT_EQ(NUM_OPCODES, 91);
  EXPECT_EQ(0, std::memcmp(luaP_opmodes, modes, sizeof modes));
  EXPECT_STREQ(luaP_opnames[OP_MOVE], "MOVE");
  EXPECT_STREQ(luaP_opnames[OP_VARARG], "VARARG");
  EXPECT_STREQ(luaP_opnames[OP_V2_SET], "V2_SET");
  EXPECT_STREQ(luaP_opnames[OP_V3_ROTATEAROUND], "V3_ROTATEAROUND");
  EXPECT_STREQ(luaP_opnames[OP_V3_SET_INDEX], "V3_SET_INDEX");
  // The name table has one entry beyond NUM_OPCODES, a null end marker. The loop then checks that
  // every defined opcode has a name.
  EXPECT_EQ(luaP_opnames[NUM_OPCODES], nullptr);
  for (int op = 0; op < NUM_OPCODES; op++) ASSERT_NE(luaP_opnames[op], nullptr) << op;
}

TEST(Opcode, ModeQueries) {
  EXPECT_EQ(getOpMode(OP_LOADK), iABx);
  EXPECT_EQ(getOpMode(OP_JMP), iAsBx);
  EXPECT_EQ(getOpMode(OP_V2_SET), iABC);
  EXPECT_EQ(getBMode(OP_GETTABLE), OpArgR);
  EXPECT_EQ(getCMode(OP_GETTABLE), OpArgK);
  EXPECT_EQ(getBMode(OP_V2_INDEX), OpArgU);
  EXPECT_EQ(getCMode(OP_V2_INDEX), OpArgR);
  EXPECT_TRUE(testTMode(OP_EQ));
  EXPECT_TRUE(testTMode(OP_TFORLOOP));
  EXPECT_FALSE(testTMode(OP_JMP));
  EXPECT_TRUE(testAMode(OP_V2_MAG));  // marked as setting A although R(C) gets the value
  EXPECT_FALSE(testAMode(OP_SETTABLE));
  // For V3_SET and V3_ROTATEAROUND, the parser tests show that a MOVE to the destination follows
  // the word. The in-place V3_SET_ROTATEAROUND reports false.
  EXPECT_TRUE(luaP_hasdestword(OP_V3_SET));
  EXPECT_TRUE(luaP_hasdestword(OP_V3_ROTATEAROUND));
  EXPECT_FALSE(luaP_hasdestword(OP_V3_SET_ROTATEAROUND));
  EXPECT_TRUE(luaP_isvectorop(OP_V2_SET));
  EXPECT_FALSE(luaP_isvectorop(OP_VARARG));
  // 91 is one past the last defined opcode, and the query returns false for it.
  EXPECT_FALSE(luaP_isvectorop(91));
}

}  // namespace
