/*
** Loading precompiled chunks.
*/
#include <stdint.h>
#include <string.h>

#include "lua.h"

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "lundump.h"
#include "lzio.h"

/* largest batch number after a SETLIST with C = 0: every index up to the
** largest array part (2^26) */
#define MAXBATCH ((1 << 26) / LFIELDS_PER_FLUSH + 1)

/* the fewest bytes a nested function takes in a chunk */
#define MINFUNCSIZE 36

typedef struct LoadState {
  lua_State *L;
  const char *data;  /* the whole chunk, contiguous */
  size_t size;
  size_t pos;        /* next byte to read */
  unsigned origin;   /* address of data[0] modulo 4 where the chunk lies */
  int inplace;       /* code and line info stay in data */
  const luaU_BufferKeeper *keeper;  /* counts the in-place functions, or NULL */
  const char *name;  /* chunk name for messages */
} LoadState;

[[noreturn]] static void error(LoadState *S, const char *why) {
  luaO_pushfstring(S->L, "%s: %s in precompiled chunk", S->name, why);
  luaD_throw(S->L, LUA_ERRSYNTAX);
}

static void need(LoadState *S, size_t n) {
  if (n > S->size - S->pos) error(S, "unexpected end");
}

static int loadbyte(LoadState *S) {
  need(S, 1);
  return (unsigned char)S->data[S->pos++];
}

/* a 32-bit field: skip to the next multiple of 4, then read little-endian */
static lu_int32 loadword(LoadState *S) {
  size_t pad = (4 - ((S->origin + S->pos) & 3)) & 3;
  need(S, pad + 4);
  S->pos += pad;
  const unsigned char *p = (const unsigned char *)S->data + S->pos;
  S->pos += 4;
  return (lu_int32)p[0] | ((lu_int32)p[1] << 8) | ((lu_int32)p[2] << 16) |
         ((lu_int32)p[3] << 24);
}

static int loadint(LoadState *S) {
  return (int)loadword(S);
}

static float loadfloat(LoadState *S) {
  lu_int32 w = loadword(S);
  float f;
  memcpy(&f, &w, sizeof(f));
  return f;
}

/* an element count; each element takes at least `minsize' bytes */
static int loadcount(LoadState *S, size_t minsize) {
  lu_int32 n = loadword(S);
  if (n > (lu_int32)INT_MAX || n > (S->size - S->pos) / minsize)
    error(S, "bad size");
  return (int)n;
}

static TString *loadstring(LoadState *S) {
  lu_int32 n = loadword(S);
  if (n == 0) return NULL;
  if (n > S->size - S->pos) error(S, "unexpected end");
  TString *ts = luaS_newlstr(S->L, S->data + S->pos, n - 1);
  S->pos += n;
  return ts;
}

/* an array of n 32-bit words (code or line information); the count
** before it left the position aligned */
static void *loadwords(LoadState *S, int n) {
  if (n == 0) return NULL;
  size_t bytes = (size_t)n * 4;
  need(S, bytes);
  const char *src = S->data + S->pos;
  S->pos += bytes;
  if (S->inplace) {
    lua_assert(((uintptr_t)src & 3) == 0);
    /* freeing the prototype subtracts what it believes it allocated */
    G(S->L)->totalbytes += bytes;
    return (void *)src;
  }
  lu_int32 *words = luaM_newvector(S->L, n, lu_int32);
  memcpy(words, src, bytes);
  return words;
}

static void loadcode(LoadState *S, Proto *f) {
  int n = loadcount(S, 4);
  f->code = (Instruction *)loadwords(S, n);
  f->sizecode = n;
}

static void loadconstants(LoadState *S, Proto *f) {
  lua_State *L = S->L;
  int n = loadcount(S, 1);
  TValue *k = luaM_newvector(L, n, TValue);
  if (n > 0) memset(k, 0, (size_t)n * sizeof(TValue));  /* spare words too */
  for (int i = 0; i < n; i++) setnilvalue(&k[i]);
  f->k = k;
  f->sizek = n;
  for (int i = 0; i < n; i++) {
    TValue *o = &k[i];
    switch (loadbyte(S)) {
      case LUA_TBOOLEAN: {
        int b = loadbyte(S);
        setbvalue(o, b != 0);
        break;
      }
      case LUA_TNUMBER: {
        float x = loadfloat(S);
        setnvalue(o, x);
        break;
      }
      case LUA_TVECTOR2: {
        float x = loadfloat(S);
        float y = loadfloat(S);
        setv2value(o, x, y);
        break;
      }
      case LUA_TVECTOR3: {
        float x = loadfloat(S);
        float y = loadfloat(S);
        float z = loadfloat(S);
        setv3value(o, x, y, z);
        break;
      }
      case LUA_TSTRING: {
        TString *s = loadstring(S);
        if (s != NULL) setsvalue2n(L, o, s);  /* an absent string stays nil */
        break;
      }
      default:  /* nil, and tags without a value: nil */
        break;
    }
  }
}

static Proto *loadfunction(LoadState *S, TString *parent);
static void holdfunction(LoadState *S, Proto *f);

static void loadfunctions(LoadState *S, Proto *f) {
  int n = loadcount(S, MINFUNCSIZE);
  f->p = luaM_newvector(S->L, n, Proto *);
  for (int i = 0; i < n; i++) f->p[i] = NULL;
  f->sizep = n;
  for (int i = 0; i < n; i++) f->p[i] = loadfunction(S, f->source);
}

static void loaddebug(LoadState *S, Proto *f) {
  lua_State *L = S->L;
  int n = loadcount(S, 4);
  f->lineinfo = (int *)loadwords(S, n);
  f->sizelineinfo = n;
  n = loadcount(S, 12);
  f->locvars = luaM_newvector(L, n, LocVar);
  for (int i = 0; i < n; i++) f->locvars[i].varname = NULL;
  f->sizelocvars = n;
  for (int i = 0; i < n; i++) {
    /* the debug interface prints these names: each must be present */
    if ((f->locvars[i].varname = loadstring(S)) == NULL) error(S, "bad local name");
    f->locvars[i].startpc = loadint(S);
    f->locvars[i].endpc = loadint(S);
  }
  n = loadcount(S, 4);
  f->upvalues = luaM_newvector(L, n, TString *);
  for (int i = 0; i < n; i++) f->upvalues[i] = NULL;
  f->sizeupvalues = n;
  for (int i = 0; i < n; i++) {
    if ((f->upvalues[i] = loadstring(S)) == NULL) error(S, "bad upvalue name");
  }
}

/*
** What the symbolic execution leaves to the loader: LOADBOOL operands other
** than 0 and 1, the fixed component of V2_INDEX/V3_INDEX, the batch word
** after a SETLIST with C = 0, the MOVE after V3_SET/V3_ROTATEAROUND, the
** upvalue words after CLOSURE (which it steps over), a TAILCALL with fixed
** results and the register that consumes open results.
*/
static int checkextra(const Proto *f) {
  const Instruction *code = f->code;
  int n = f->sizecode;
  for (int pc = 0; pc < n; pc++) {
    Instruction i = code[pc];
    int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
    switch (GET_OPCODE(i)) {
      case OP_LOADBOOL:
        /* any C other than 0 skips a word: only 1 has its skip checked */
        if (b > 1 || c > 1) return 0;
        break;
      case OP_V2_INDEX:
        if (b > 1) return 0;
        break;
      case OP_V3_INDEX:
        if (b > 2) return 0;
        break;
      case OP_V3_SET:
      case OP_V3_ROTATEAROUND:
        /* the destination word must be a MOVE and be followed by a word */
        if (pc + 2 >= n || GET_OPCODE(code[pc + 1]) != OP_MOVE) return 0;
        break;
      case OP_SETLIST:
        if (c == 0) {
          if (pc + 2 >= n) return 0;
          lu_int32 batch = code[pc + 1];
          if (batch == 0 || batch > (lu_int32)MAXBATCH) return 0;
          pc++;  /* the batch word is no instruction */
        }
        break;
      case OP_CLOSURE: {
        int bx = GETARG_Bx(i);
        if (bx >= f->sizep || f->p[bx] == NULL) return 0;
        int nup = f->p[bx]->nups;
        if (pc + nup >= n) return 0;
        for (int j = 1; j <= nup; j++) {
          Instruction u = code[pc + j];
          if (GETARG_A(u) >= f->maxstacksize) return 0;
          if (GET_OPCODE(u) == OP_GETUPVAL) {
            if (GETARG_B(u) >= f->nups) return 0;
          } else if (GET_OPCODE(u) == OP_MOVE) {
            if (GETARG_B(u) >= f->maxstacksize) return 0;
          } else {
            return 0;
          }
        }
        break;
      }
      case OP_CALL:
      case OP_TAILCALL:
      case OP_VARARG: {
        /* the machine runs every TAILCALL with open results: a fixed count
        ** would let the next word see a stack top below its registers */
        if (GET_OPCODE(i) == OP_TAILCALL && c != 0) return 0;
        /* open results: the consumer counts from its own register up to
        ** the top these leave, so it must lie below (RETURN: not above) */
        int open = (GET_OPCODE(i) == OP_VARARG) ? (b == 0) : (c == 0);
        if (!open) break;
        if (pc + 1 >= n) return 0;
        Instruction u = code[pc + 1];
        int ua = GETARG_A(u);
        switch (GET_OPCODE(u)) {
          case OP_RETURN:
            if (ua > a) return 0;
            break;
          case OP_CALL:
          case OP_TAILCALL:
          case OP_SETLIST:
            if (ua >= a) return 0;
            break;
          default:
            return 0;
        }
        break;
      }
      default:
        break;
    }
  }
  return 1;
}

static Proto *loadfunction(LoadState *S, TString *parent) {
  lua_State *L = S->L;
  if (++L->nCcalls > LUAI_MAXCCALLS) error(S, "code too deep");
  Proto *f = luaF_newproto(L);
  setptvalue2s(L, L->top, f);  /* anchor it while it loads */
  incr_top(L);
  if (S->keeper != NULL) holdfunction(S, f);
  f->source = loadstring(S);
  if (f->source == NULL) f->source = parent;
  f->linedefined = loadint(S);
  f->lastlinedefined = loadint(S);
  f->nups = cast_byte(loadbyte(S));
  f->numparams = cast_byte(loadbyte(S));
  f->is_vararg = cast_byte(loadbyte(S));
  f->maxstacksize = cast_byte(loadbyte(S));
  loadcode(S, f);
  loadconstants(S, f);
  loadfunctions(S, f);
  loaddebug(S, f);
  if (f->sizecode == 0 || luaG_symbexec(f, f->sizecode, NO_REG) == 0 ||
      !checkextra(f))
    error(S, "bad code");
  L->top--;
  L->nCcalls--;
  return f;
}

/* the reader behind luaU_loadinplace: the whole buffer in one block */
typedef struct InPlaceData {
  const char *buff;
  size_t size;
  const luaU_BufferKeeper *keeper;
} InPlaceData;

static const char *inplace_reader(lua_State *L, void *ud, size_t *size) {
  InPlaceData *d = (InPlaceData *)ud;
  (void)L;
  if (d->size == 0) return NULL;
  *size = d->size;
  d->size = 0;
  return d->buff;
}

int luaU_loadinplace(lua_State *L, const char *buff, size_t size, const char *name) {
  return luaU_loadinplacekept(L, buff, size, name, NULL);
}

int luaU_loadinplacekept(lua_State *L, const char *buff, size_t size, const char *name,
                         const luaU_BufferKeeper *keeper) {
  InPlaceData d = {buff, size, keeper};
  return lua_load(L, inplace_reader, &d, name);
}

/* f's code lies in a buffer of S->keeper: count it in the keeper's hold */
static void holdfunction(LoadState *S, Proto *f) {
  global_State *g = G(S->L);
  const luaU_BufferKeeper *k = S->keeper;
  InPlaceHold *h = g->inplaceholds;
  while (h != NULL && !(h->keeper.release == k->release && h->keeper.ud == k->ud))
    h = h->next;
  if (h == NULL) {
    h = luaM_new(S->L, InPlaceHold);
    h->keeper = *k;
    h->functions = 0;
    h->next = g->inplaceholds;
    g->inplaceholds = h;
    if (k->acquire != NULL) k->acquire(k->ud);
  }
  h->functions++;
  f->hold = h;
}

void luaU_releasehold(lua_State *L, InPlaceHold *h) {
  lua_assert(h->functions > 0);
  if (--h->functions > 0) return;
  global_State *g = G(L);
  InPlaceHold **p = &g->inplaceholds;
  while (*p != h) p = &(*p)->next;
  *p = h->next;
  if (h->keeper.release != NULL) h->keeper.release(h->keeper.ud);
  luaM_free(L, h);
}

/* reads the rest of the stream into buff; returns its length */
static size_t readall(LoadState *S, ZIO *Z, Mbuffer *buff) {
  lua_State *L = S->L;
  size_t len = 0;
  for (;;) {
    if (Z->n == 0) {
      if (luaZ_fill(Z) == EOZ) break;
      Z->n++;  /* luaZ_fill consumed the first byte: put it back */
      Z->p--;
    }
    size_t blk = Z->n;
    if (blk > LUAI_MAXBLOCK - len) error(S, "chunk too large");
    if (len + blk > luaZ_sizebuffer(buff)) {
      size_t newsize = luaZ_sizebuffer(buff) * 2;
      if (newsize < len + blk || newsize > LUAI_MAXBLOCK) newsize = len + blk;
      luaZ_resizebuffer(L, buff, newsize);
    }
    memcpy(luaZ_buffer(buff) + len, Z->p, blk);
    len += blk;
    Z->p += blk;
    Z->n = 0;
  }
  return len;
}

Proto *luaU_undump(lua_State *L, ZIO *Z, Mbuffer *buff, const char *name) {
  LoadState S;
  if (*name == '@' || *name == '=')
    S.name = name + 1;
  else if (*name == LUA_SIGNATURE[0])
    S.name = "binary string";
  else
    S.name = name;
  S.L = L;
  S.pos = 0;
  if (luaZ_lookahead(Z) == EOZ) error(&S, "unexpected end");
  /* the chunk's own alignment is that of its first byte where it lies */
  S.origin = (unsigned)((uintptr_t)Z->p & 3);
  S.inplace = (Z->reader == inplace_reader);
  S.keeper = S.inplace ? ((const InPlaceData *)Z->data)->keeper : NULL;
  if (S.inplace) {
    S.data = Z->p;
    S.size = Z->n;
  } else {
    S.size = readall(&S, Z, buff);
    S.data = luaZ_buffer(buff);
  }
  need(&S, 4 + 7);  /* signature and header: not checked */
  S.pos = 4 + 7;
  TString *source = luaS_new(L, name);
  return loadfunction(&S, source);
}
