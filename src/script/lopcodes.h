/*
** The instruction word and the opcodes.
**
**   OP bits 0-6, A bits 7-14, C bits 15-22, B bits 23-30,
**   Bx bits 15-30 (C low byte, B high byte), sBx = Bx - 32767; bit 31 spare
**   (written 0, masked off by every decoder).
**
** RK operands: bit 7 (BITRK, 0x80) set means constant INDEXK(x), clear
** means register x (0-127).
**
** Companion words (consumed with the instruction before them):
**   SETLIST with C == 0: the next word is the batch number;
**   CLOSURE: one GETUPVAL/MOVE word per upvalue of the nested prototype;
**   V3_SET, V3_ROTATEAROUND: a MOVE whose A is the destination register;
**   test opcodes (T bit): a following JMP.
*/
#ifndef lopcodes_h
#define lopcodes_h

#include "llimits.h"

enum OpMode { iABC, iABx, iAsBx };  /* basic instruction format */

/* size and position of opcode arguments */
#define SIZE_C   8
#define SIZE_B   8
#define SIZE_Bx  (SIZE_C + SIZE_B)
#define SIZE_A   8

#define SIZE_OP  7

#define POS_OP   0
#define POS_A    (POS_OP + SIZE_OP)
#define POS_C    (POS_A + SIZE_A)
#define POS_B    (POS_C + SIZE_C)
#define POS_Bx   POS_C

/* limits for opcode arguments */
#define MAXARG_Bx   ((1 << SIZE_Bx) - 1)
#define MAXARG_sBx  (MAXARG_Bx >> 1)  /* `sBx' is signed: Bx - 32767 */

#define MAXARG_A  ((1 << SIZE_A) - 1)
#define MAXARG_B  ((1 << SIZE_B) - 1)
#define MAXARG_C  ((1 << SIZE_C) - 1)

/* creates a mask with `n' 1 bits at position `p' */
#define MASK1(n, p)  ((~((~(Instruction)0) << (n))) << (p))

/* creates a mask with `n' 0 bits at position `p' */
#define MASK0(n, p)  (~MASK1(n, p))

/* the following macros help to manipulate instructions */
#define GET_OPCODE(i)  (cast(OpCode, ((i) >> POS_OP) & MASK1(SIZE_OP, 0)))
#define SET_OPCODE(i, o) \
  ((i) = (((i) & MASK0(SIZE_OP, POS_OP)) | \
          ((cast(Instruction, o) << POS_OP) & MASK1(SIZE_OP, POS_OP))))

#define GETARG_A(i)  (cast(int, ((i) >> POS_A) & MASK1(SIZE_A, 0)))
#define SETARG_A(i, u) \
  ((i) = (((i) & MASK0(SIZE_A, POS_A)) | \
          ((cast(Instruction, u) << POS_A) & MASK1(SIZE_A, POS_A))))

#define GETARG_B(i)  (cast(int, ((i) >> POS_B) & MASK1(SIZE_B, 0)))
#define SETARG_B(i, b) \
  ((i) = (((i) & MASK0(SIZE_B, POS_B)) | \
          ((cast(Instruction, b) << POS_B) & MASK1(SIZE_B, POS_B))))

#define GETARG_C(i)  (cast(int, ((i) >> POS_C) & MASK1(SIZE_C, 0)))
#define SETARG_C(i, b) \
  ((i) = (((i) & MASK0(SIZE_C, POS_C)) | \
          ((cast(Instruction, b) << POS_C) & MASK1(SIZE_C, POS_C))))

#define GETARG_Bx(i)  (cast(int, ((i) >> POS_Bx) & MASK1(SIZE_Bx, 0)))
#define SETARG_Bx(i, b) \
  ((i) = (((i) & MASK0(SIZE_Bx, POS_Bx)) | \
          ((cast(Instruction, b) << POS_Bx) & MASK1(SIZE_Bx, POS_Bx))))

#define GETARG_sBx(i)     (GETARG_Bx(i) - MAXARG_sBx)
#define SETARG_sBx(i, b)  SETARG_Bx((i), cast(unsigned int, (b) + MAXARG_sBx))

#define CREATE_ABC(o, a, b, c) \
  ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_A) | \
   (cast(Instruction, b) << POS_B) | (cast(Instruction, c) << POS_C))

#define CREATE_ABx(o, a, bc) \
  ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_A) | \
   (cast(Instruction, bc) << POS_Bx))

/* Macros to operate RK indices */

/* this bit 1 means constant (0 means register) */
#define BITRK  (1 << (SIZE_B - 1))

/* test whether value is a constant */
#define ISK(x)  ((x) & BITRK)

/* gets the index of the constant */
#define INDEXK(r)  ((int)(r) & ~BITRK)

#define MAXINDEXRK  (BITRK - 1)

/* code a constant index as a RK value */
#define RKASK(x)  ((x) | BITRK)

/* invalid register that fits in 8 bits */
#define NO_REG  MAXARG_A

/*
** The opcode list, in opcode order: name, then its properties (T: a test,
** followed by a JMP; A: sets register A; the modes of B and C, as OpArgMask
** without the OpArg prefix; the instruction format). The enum, the names,
** the mode table and the interpreter's dispatch table are all made from it.
**
** R(x) - register, Kst(x) - constant (in constant table),
** RK(x) == if ISK(x) then Kst(INDEXK(x)) else R(x)
*/
#define LUA_OPCODES(_) \
  _(MOVE,                      0, 1, R, N, iABC)        /* A B     R(A) := R(B) */ \
  _(LOADK,                     0, 1, K, N, iABx)        /* A Bx    R(A) := Kst(Bx) */ \
  _(LOADBOOL,                  0, 1, U, U, iABC)        /* A B C   R(A) := (Bool)B; if (C) pc++ */ \
  _(LOADNIL,                   0, 1, R, N, iABC)        /* A B     R(A) := ... := R(B) := nil */ \
  _(GETUPVAL,                  0, 1, U, N, iABC)        /* A B     R(A) := UpValue[B] */ \
  _(GETGLOBAL,                 0, 1, K, N, iABx)        /* A Bx    R(A) := Gbl[Kst(Bx)] */ \
  _(GETTABLE,                  0, 1, R, K, iABC)        /* A B C   R(A) := R(B)[RK(C)] */ \
  _(SETGLOBAL,                 0, 0, K, N, iABx)        /* A Bx    Gbl[Kst(Bx)] := R(A) */ \
  _(SETUPVAL,                  0, 0, U, N, iABC)        /* A B     UpValue[B] := R(A) */ \
  _(SETTABLE,                  0, 0, K, K, iABC)        /* A B C   R(A)[RK(B)] := RK(C) */ \
  _(NEWTABLE,                  0, 1, U, U, iABC)        /* A B C   R(A) := {} (size = B,C) */ \
  _(SELF,                      0, 1, R, K, iABC)        /* A B C   R(A+1) := R(B); R(A) := R(B)[RK(C)] */ \
  _(ADD,                       0, 1, K, K, iABC)        /* A B C   R(A) := RK(B) + RK(C) */ \
  _(SUB,                       0, 1, K, K, iABC) \
  _(MUL,                       0, 1, K, K, iABC) \
  _(DIV,                       0, 1, K, K, iABC) \
  _(MOD,                       0, 1, K, K, iABC) \
  _(POW,                       0, 1, K, K, iABC) \
  _(UNM,                       0, 1, R, N, iABC)        /* A B     R(A) := -R(B) */ \
  _(NOT,                       0, 1, R, N, iABC)        /* A B     R(A) := not R(B) */ \
  _(LEN,                       0, 1, R, N, iABC)        /* A B     R(A) := length of R(B) */ \
  _(CONCAT,                    0, 1, R, R, iABC)        /* A B C   R(A) := R(B).. ... ..R(C) */ \
  _(JMP,                       0, 0, R, N, iAsBx)       /* sBx     pc+=sBx */ \
  _(EQ,                        1, 0, K, K, iABC)        /* A B C   if ((RK(B) == RK(C)) ~= A) then pc++ */ \
  _(LT,                        1, 0, K, K, iABC) \
  _(LE,                        1, 0, K, K, iABC) \
  _(TEST,                      1, 1, R, U, iABC)        /* A C     if not (R(A) <=> C) then pc++ */ \
  _(TESTSET,                   1, 1, R, U, iABC)        /* A B C   if (R(B) <=> C) then R(A) := R(B) else pc++ */ \
  _(CALL,                      0, 1, U, U, iABC)        /* A B C   R(A), ... ,R(A+C-2) := R(A)(R(A+1), ... ,R(A+B-1)) */ \
  _(TAILCALL,                  0, 1, U, U, iABC)        /* A B C   return R(A)(R(A+1), ... ,R(A+B-1)) */ \
  _(RETURN,                    0, 0, U, N, iABC)        /* A B     return R(A), ... ,R(A+B-2) */ \
  _(FORLOOP,                   0, 1, R, N, iAsBx)       /* A sBx   R(A)+=R(A+2); if R(A) <?= R(A+1) { pc+=sBx; R(A+3)=R(A) } */ \
  _(FORPREP,                   0, 1, R, N, iAsBx)       /* A sBx   R(A)-=R(A+2); pc+=sBx */ \
  _(TFORLOOP,                  1, 0, N, U, iABC)        /* A C     R(A+3), ... ,R(A+2+C) := R(A)(R(A+1), R(A+2)); ... */ \
  _(SETLIST,                   0, 0, U, U, iABC)        /* A B C   R(A)[(C-1)*FPF+i] := R(A+i), 1 <= i <= B */ \
  _(CLOSE,                     0, 0, N, N, iABC)        /* A       close all variables in the stack up to (>=) R(A) */ \
  _(CLOSURE,                   0, 1, U, N, iABx)        /* A Bx    R(A) := closure(KPROTO[Bx], R(A), ... ,R(A+n)) */ \
  _(VARARG,                    0, 1, U, N, iABC)        /* A B     R(A), R(A+1), ..., R(A+B-1) = vararg */ \
  /* vector opcodes: A is marked as set even where R(C) receives the value */ \
  _(V2_SET,                    0, 1, R, R, iABC)        /* R(C) := vector2(R(A), R(B)) */ \
  _(V2_SET_INDEX,              0, 1, R, U, iABC)        /* component C of R(A) := R(B) */ \
  _(V2_SETLENGTH,              0, 1, R, N, iABC) \
  _(V2_INDEX,                  0, 1, U, R, iABC)        /* R(C) := component B of R(A) */ \
  _(V2_MAG,                    0, 1, N, R, iABC) \
  _(V2_MAGSQUARED,             0, 1, N, R, iABC) \
  _(V2_NORMALISE,              0, 1, N, R, iABC) \
  _(V2_SCALARPROD,             0, 1, R, R, iABC) \
  _(V2_ROTATEAROUNDORIGIN,     0, 1, R, R, iABC) \
  _(V2_CROSSPRODUCTSIGNEDMAG,  0, 1, R, R, iABC) \
  _(V2_GETCLOCKWISEANGLETO,    0, 1, R, R, iABC) \
  _(V2_TOVECTOR3,              0, 1, R, R, iABC) \
  _(V2_GETRIGHTVECTOR,         0, 1, N, R, iABC) \
  _(V2_ISVECTOR2,              0, 1, N, R, iABC) \
  _(V2_TOSTRING,               0, 1, N, R, iABC) \
  _(V2_TOSIMPLESTRING,         0, 1, N, R, iABC) \
  _(V2_ISZERO,                 0, 1, N, R, iABC) \
  _(V2_ROTATE,                 0, 1, R, R, iABC) \
  _(V2_RESIZE,                 0, 1, R, R, iABC) \
  _(V2_SET_NORMALISE,          0, 1, N, N, iABC) \
  _(V2_SET_ROTATEAROUNDORIGIN, 0, 1, R, N, iABC) \
  _(V2_SET_RIGHTVECTOR,        0, 1, N, N, iABC) \
  _(V2_SET_ROTATE,             0, 1, R, N, iABC) \
  _(V2_SET_FROMVECTOR3,        0, 1, R, N, iABC) \
  _(V3_DOT,                    0, 1, R, R, iABC) \
  _(V3_CROSS,                  0, 1, R, R, iABC) \
  _(V3_ROTATEAROUND,           0, 1, R, R, iABC)        /* R(D) := ...; D in the next word's A */ \
  _(V3_ROT90CWABOUTX,          0, 1, N, R, iABC) \
  _(V3_ROT90CWABOUTY,          0, 1, N, R, iABC) \
  _(V3_ROT90CWABOUTZ,          0, 1, N, R, iABC) \
  _(V3_ROT90ACWABOUTX,         0, 1, N, R, iABC) \
  _(V3_ROT90ACWABOUTY,         0, 1, N, R, iABC) \
  _(V3_ROT90ACWABOUTZ,         0, 1, N, R, iABC) \
  _(V3_MAG,                    0, 1, N, R, iABC) \
  _(V3_MAGSQUARED,             0, 1, N, R, iABC) \
  _(V3_NORMALISE,              0, 1, N, R, iABC) \
  _(V3_INDEX,                  0, 1, U, R, iABC) \
  _(V3_ISVECTOR3,              0, 1, N, R, iABC) \
  _(V3_TOVECTOR2,              0, 1, N, R, iABC) \
  _(V3_RESIZE,                 0, 1, R, R, iABC) \
  _(V3_SETLENGTH,              0, 1, R, N, iABC) \
  _(V3_SET_NORMALISE,          0, 1, N, N, iABC) \
  _(V3_SET_CROSS,              0, 1, R, N, iABC) \
  _(V3_SET_ROTATEAROUND,       0, 1, R, R, iABC) \
  _(V3_SET_ROT90CWABOUTX,      0, 1, N, N, iABC) \
  _(V3_SET_ROT90CWABOUTY,      0, 1, N, N, iABC) \
  _(V3_SET_ROT90CWABOUTZ,      0, 1, N, N, iABC) \
  _(V3_SET_ROT90ACWABOUTX,     0, 1, N, N, iABC) \
  _(V3_SET_ROT90ACWABOUTY,     0, 1, N, N, iABC) \
  _(V3_SET_ROT90ACWABOUTZ,     0, 1, N, N, iABC) \
  _(V3_SET_FROMVECTOR2,        0, 1, R, R, iABC) \
  _(V3_SET,                    0, 1, R, R, iABC)        /* R(D) := vector3(R(A), R(B), R(C)); D in the next word's A */ \
  _(V3_SET_INDEX,              0, 1, R, U, iABC)        /* component C of R(A) := R(B) */

#define LUAOP_ENUM(name, t, a, b, c, m)  OP_##name,
typedef enum { LUA_OPCODES(LUAOP_ENUM) } OpCode;
#undef LUAOP_ENUM

#define LUAOP_COUNT(name, t, a, b, c, m)  + 1
#define NUM_OPCODES  (0 LUA_OPCODES(LUAOP_COUNT))

/* compiled chunks keep their meaning: the numbers of the opcodes stay */
static_assert(OP_VARARG == 37 && OP_V2_SET == 38 && OP_V3_SET_INDEX == 90,
              "opcode numbering");

/* first vector opcode */
#define OP_FIRSTVECTOR  OP_V2_SET

/*
** masks for instruction properties. The format is:
** bits 0-1: op mode
** bits 2-3: C arg mode
** bits 4-5: B arg mode
** bit 6: instruction set register A
** bit 7: operator is a test
*/
enum OpArgMask {
  OpArgN,  /* argument is not used */
  OpArgU,  /* argument is used */
  OpArgR,  /* argument is a register or a jump offset */
  OpArgK   /* argument is a constant or register/constant */
};

LUAI_DATA const lu_byte luaP_opmodes[NUM_OPCODES];

#define getOpMode(m)  (cast(enum OpMode, luaP_opmodes[m] & 3))
#define getBMode(m)   (cast(enum OpArgMask, (luaP_opmodes[m] >> 4) & 3))
#define getCMode(m)   (cast(enum OpArgMask, (luaP_opmodes[m] >> 2) & 3))
#define testAMode(m)  (luaP_opmodes[m] & (1 << 6))
#define testTMode(m)  (luaP_opmodes[m] & (1 << 7))

LUAI_DATA const char *const luaP_opnames[NUM_OPCODES + 1];  /* opcode names */

/* number of list items to accumulate before a SETLIST instruction */
#define LFIELDS_PER_FLUSH  50

/* a vector opcode (38-90) */
#define luaP_isvectorop(o)  (cast(int, o) >= cast(int, OP_FIRSTVECTOR) && \
                             cast(int, o) < NUM_OPCODES)

/* V3_SET and V3_ROTATEAROUND take their destination from the next word */
#define luaP_hasdestword(o)  ((o) == OP_V3_SET || (o) == OP_V3_ROTATEAROUND)

#endif
