/*
** Parser: reads the token stream and builds function prototypes, with the
** code generator (lcode) emitting as it goes.
*/
#ifndef lparser_h
#define lparser_h

#include "llimits.h"
#include "lobject.h"
#include "lzio.h"

/* kinds of expression descriptors */
typedef enum {
  VVOID,        /* no value */
  VNIL,
  VTRUE,
  VFALSE,
  VK,           /* info = constant index (string, vector or, after RK, any) */
  VKNUM,        /* nval = the number */
  VLOCAL,       /* info = the local's register */
  VUPVAL,       /* info = upvalue index */
  VGLOBAL,      /* info = constant index of the global's name */
  VINDEXED,     /* info = table register; aux = key as an RK operand (lcode.h) */
  VJMP,         /* info = pc of the jump after the test */
  VRELOCABLE,   /* info = pc of the instruction whose A is still to be set */
  VNONRELOC,    /* info = the register holding the value */
  VCALL,        /* info = pc of the CALL */
  VVARARG       /* info = pc of the VARARG */
} expkind;

typedef struct expdesc {
  expkind k;
  union {
    struct {
      int info, aux;
    } s;
    lua_Number nval;
  } u;
  int t;  /* patch list of `exit when true' */
  int f;  /* patch list of `exit when false' */
} expdesc;

typedef struct upvaldesc {
  lu_byte k;
  lu_byte info;
} upvaldesc;

struct BlockCnt;  /* defined in lparser.cpp */

/* state needed to generate code for a given function */
typedef struct FuncState {
  Proto *f;  /* current function header */
  Table *h;  /* table to find (and reuse) elements in `k' */
  struct FuncState *prev;  /* enclosing function */
  struct LexState *ls;  /* lexical state */
  struct lua_State *L;  /* copy of the Lua state */
  struct BlockCnt *bl;  /* chain of current blocks */
  int pc;  /* next position to code (equivalent to `ncode') */
  int lasttarget;  /* `pc' of last `jump target' */
  int jpc;  /* list of pending jumps to `pc' */
  int freereg;  /* first free register */
  int nk;  /* number of elements in `k' */
  int np;  /* number of elements in `p' */
  short nlocvars;  /* number of elements in `locvars' */
  lu_byte nactvar;  /* number of active local variables */
  upvaldesc upvalues[LUAI_MAXUPVALUES];  /* upvalues */
  unsigned short actvar[LUAI_MAXVARS];  /* declared-variable stack */
} FuncState;

LUAI_FUNC Proto *luaY_parser(lua_State *L, ZIO *z, Mbuffer *buff, const char *name);

#endif
