/*
** Opcode names and operand modes.
*/
#include "lopcodes.h"

const char *const luaP_opnames[NUM_OPCODES + 1] = {
  "MOVE", "LOADK", "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE",
  "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF", "ADD", "SUB", "MUL",
  "DIV", "MOD", "POW", "UNM", "NOT", "LEN", "CONCAT", "JMP", "EQ", "LT", "LE",
  "TEST", "TESTSET", "CALL", "TAILCALL", "RETURN", "FORLOOP", "FORPREP",
  "TFORLOOP", "SETLIST", "CLOSE", "CLOSURE", "VARARG",
  "V2_SET", "V2_SET_INDEX", "V2_SETLENGTH", "V2_INDEX", "V2_MAG",
  "V2_MAGSQUARED", "V2_NORMALISE", "V2_SCALARPROD", "V2_ROTATEAROUNDORIGIN",
  "V2_CROSSPRODUCTSIGNEDMAG", "V2_GETCLOCKWISEANGLETO", "V2_TOVECTOR3",
  "V2_GETRIGHTVECTOR", "V2_ISVECTOR2", "V2_TOSTRING", "V2_TOSIMPLESTRING",
  "V2_ISZERO", "V2_ROTATE", "V2_RESIZE", "V2_SET_NORMALISE",
  "V2_SET_ROTATEAROUNDORIGIN", "V2_SET_RIGHTVECTOR", "V2_SET_ROTATE",
  "V2_SET_FROMVECTOR3",
  "V3_DOT", "V3_CROSS", "V3_ROTATEAROUND", "V3_ROT90CWABOUTX",
  "V3_ROT90CWABOUTY", "V3_ROT90CWABOUTZ", "V3_ROT90ACWABOUTX",
  "V3_ROT90ACWABOUTY", "V3_ROT90ACWABOUTZ", "V3_MAG", "V3_MAGSQUARED",
  "V3_NORMALISE", "V3_INDEX", "V3_ISVECTOR3", "V3_TOVECTOR2", "V3_RESIZE",
  "V3_SETLENGTH", "V3_SET_NORMALISE", "V3_SET_CROSS", "V3_SET_ROTATEAROUND",
  "V3_SET_ROT90CWABOUTX", "V3_SET_ROT90CWABOUTY", "V3_SET_ROT90CWABOUTZ",
  "V3_SET_ROT90ACWABOUTX", "V3_SET_ROT90ACWABOUTY", "V3_SET_ROT90ACWABOUTZ",
  "V3_SET_FROMVECTOR2", "V3_SET", "V3_SET_INDEX",
  NULL
};

/* T(7) A(6) B(4-5) C(2-3) mode(0-1) */
#define opmode(t, a, b, c, m) \
  (((t) << 7) | ((a) << 6) | ((b) << 4) | ((c) << 2) | (m))

const lu_byte luaP_opmodes[NUM_OPCODES] = {
/*       T  A    B       C     mode          opcode */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* MOVE 0x60 */
  opmode(0, 1, OpArgK, OpArgN, iABx),   /* LOADK 0x71 */
  opmode(0, 1, OpArgU, OpArgU, iABC),   /* LOADBOOL 0x54 */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* LOADNIL 0x60 */
  opmode(0, 1, OpArgU, OpArgN, iABC),   /* GETUPVAL 0x50 */
  opmode(0, 1, OpArgK, OpArgN, iABx),   /* GETGLOBAL 0x71 */
  opmode(0, 1, OpArgR, OpArgK, iABC),   /* GETTABLE 0x6C */
  opmode(0, 0, OpArgK, OpArgN, iABx),   /* SETGLOBAL 0x31 */
  opmode(0, 0, OpArgU, OpArgN, iABC),   /* SETUPVAL 0x10 */
  opmode(0, 0, OpArgK, OpArgK, iABC),   /* SETTABLE 0x3C */
  opmode(0, 1, OpArgU, OpArgU, iABC),   /* NEWTABLE 0x54 */
  opmode(0, 1, OpArgR, OpArgK, iABC),   /* SELF 0x6C */
  opmode(0, 1, OpArgK, OpArgK, iABC),   /* ADD 0x7C */
  opmode(0, 1, OpArgK, OpArgK, iABC),   /* SUB */
  opmode(0, 1, OpArgK, OpArgK, iABC),   /* MUL */
  opmode(0, 1, OpArgK, OpArgK, iABC),   /* DIV */
  opmode(0, 1, OpArgK, OpArgK, iABC),   /* MOD */
  opmode(0, 1, OpArgK, OpArgK, iABC),   /* POW */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* UNM 0x60 */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* NOT */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* LEN */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* CONCAT 0x68 */
  opmode(0, 0, OpArgR, OpArgN, iAsBx),  /* JMP 0x22 */
  opmode(1, 0, OpArgK, OpArgK, iABC),   /* EQ 0xBC */
  opmode(1, 0, OpArgK, OpArgK, iABC),   /* LT */
  opmode(1, 0, OpArgK, OpArgK, iABC),   /* LE */
  opmode(1, 1, OpArgR, OpArgU, iABC),   /* TEST 0xE4 */
  opmode(1, 1, OpArgR, OpArgU, iABC),   /* TESTSET 0xE4 */
  opmode(0, 1, OpArgU, OpArgU, iABC),   /* CALL 0x54 */
  opmode(0, 1, OpArgU, OpArgU, iABC),   /* TAILCALL */
  opmode(0, 0, OpArgU, OpArgN, iABC),   /* RETURN 0x10 */
  opmode(0, 1, OpArgR, OpArgN, iAsBx),  /* FORLOOP 0x62 */
  opmode(0, 1, OpArgR, OpArgN, iAsBx),  /* FORPREP 0x62 */
  opmode(1, 0, OpArgN, OpArgU, iABC),   /* TFORLOOP 0x84 */
  opmode(0, 0, OpArgU, OpArgU, iABC),   /* SETLIST 0x14 */
  opmode(0, 0, OpArgN, OpArgN, iABC),   /* CLOSE 0x00 */
  opmode(0, 1, OpArgU, OpArgN, iABx),   /* CLOSURE 0x51 */
  opmode(0, 1, OpArgU, OpArgN, iABC),   /* VARARG 0x50 */
  /* vector opcodes: A is marked as set even where R(C) receives the value */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V2_SET 0x68 */
  opmode(0, 1, OpArgR, OpArgU, iABC),   /* V2_SET_INDEX 0x64 */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* V2_SETLENGTH 0x60 */
  opmode(0, 1, OpArgU, OpArgR, iABC),   /* V2_INDEX 0x58 */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V2_MAG 0x48 */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V2_MAGSQUARED */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V2_NORMALISE */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V2_SCALARPROD 0x68 */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V2_ROTATEAROUNDORIGIN */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V2_CROSSPRODUCTSIGNEDMAG */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V2_GETCLOCKWISEANGLETO */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V2_TOVECTOR3 */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V2_GETRIGHTVECTOR 0x48 */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V2_ISVECTOR2 */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V2_TOSTRING */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V2_TOSIMPLESTRING */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V2_ISZERO */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V2_ROTATE 0x68 */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V2_RESIZE */
  opmode(0, 1, OpArgN, OpArgN, iABC),   /* V2_SET_NORMALISE 0x40 */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* V2_SET_ROTATEAROUNDORIGIN 0x60 */
  opmode(0, 1, OpArgN, OpArgN, iABC),   /* V2_SET_RIGHTVECTOR 0x40 */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* V2_SET_ROTATE 0x60 */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* V2_SET_FROMVECTOR3 0x60 */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V3_DOT 0x68 */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V3_CROSS */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V3_ROTATEAROUND */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_ROT90CWABOUTX 0x48 */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_ROT90CWABOUTY */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_ROT90CWABOUTZ */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_ROT90ACWABOUTX */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_ROT90ACWABOUTY */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_ROT90ACWABOUTZ */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_MAG */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_MAGSQUARED */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_NORMALISE */
  opmode(0, 1, OpArgU, OpArgR, iABC),   /* V3_INDEX 0x58 */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_ISVECTOR3 0x48 */
  opmode(0, 1, OpArgN, OpArgR, iABC),   /* V3_TOVECTOR2 */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V3_RESIZE 0x68 */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* V3_SETLENGTH 0x60 */
  opmode(0, 1, OpArgN, OpArgN, iABC),   /* V3_SET_NORMALISE 0x40 */
  opmode(0, 1, OpArgR, OpArgN, iABC),   /* V3_SET_CROSS 0x60 */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V3_SET_ROTATEAROUND 0x68 */
  opmode(0, 1, OpArgN, OpArgN, iABC),   /* V3_SET_ROT90CWABOUTX 0x40 */
  opmode(0, 1, OpArgN, OpArgN, iABC),   /* V3_SET_ROT90CWABOUTY */
  opmode(0, 1, OpArgN, OpArgN, iABC),   /* V3_SET_ROT90CWABOUTZ */
  opmode(0, 1, OpArgN, OpArgN, iABC),   /* V3_SET_ROT90ACWABOUTX */
  opmode(0, 1, OpArgN, OpArgN, iABC),   /* V3_SET_ROT90ACWABOUTY */
  opmode(0, 1, OpArgN, OpArgN, iABC),   /* V3_SET_ROT90ACWABOUTZ */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V3_SET_FROMVECTOR2 0x68 */
  opmode(0, 1, OpArgR, OpArgR, iABC),   /* V3_SET 0x68 */
  opmode(0, 1, OpArgR, OpArgU, iABC),   /* V3_SET_INDEX 0x64 */
};
