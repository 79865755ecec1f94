/*
** Type definitions for script objects.
**
** The value cell TValue is 16 bytes: three 32-bit value words and a 32-bit
** tag at offset 12.  A collectable object's or light userdata's pointer
** takes the first two words; a number, a boolean the first word; a vector2
** x and y the first two (the third word is left as the slot held it and is
** never read); a vector3 x, y and z all three.
**
** Vector helpers (this engine's additions):
**   ttisvector2(o), ttisvector3(o), ttisvector(o)   tag tests
**   vvalue(o)             float* to the components, in place
**   setv2value(o, x, y)   writes x, y and the tag (word 2 untouched)
**   setv3value(o, x, y, z)
*/
#ifndef lobject_h
#define lobject_h

#include <stdarg.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "llimits.h"
#include "lua.h"

/* tags for values visible from Lua */
#define LAST_TAG  LUA_TTHREAD

#define NUM_TAGS  (LAST_TAG + 1)

/* extra tags for non-values */
#define LUA_TPROTO    (LAST_TAG + 1)
#define LUA_TUPVAL    (LAST_TAG + 2)
#define LUA_TDEADKEY  (LAST_TAG + 3)

/* union of all collectable objects */
typedef union GCObject GCObject;

/* common header for all collectable objects (in macro form, to be included
** in other objects) */
#define CommonHeader GCObject *next; lu_byte tt; lu_byte marked

/* common header in struct form */
typedef struct GCheader {
  CommonHeader;
} GCheader;

/*
** Union of all script values.  Packed to 4 bytes so the three value
** words are exactly 12 bytes; the pointer members stay 8-aligned in
** practice because every TValue is.
*/
#pragma pack(push, 4)
typedef union Value {
  GCObject *gc;
  void *p;
  lua_Number n;
  int b;
  float v[3];       /* vector components x, y, z */
  lu_int32 w[3];    /* the raw value words */
} Value;
#pragma pack(pop)

static_assert(sizeof(Value) == 12, "three value words");

/* Tagged Values */
#define TValuefields Value value; int tt

typedef struct alignas(8) lua_TValue {
  TValuefields;
} TValue;

static_assert(sizeof(TValue) == 16, "16-byte value cell");
static_assert(offsetof(TValue, tt) == 12, "tag at offset 12");

/* Macros to test type */
#define ttisnil(o)            (ttype(o) == LUA_TNIL)
#define ttisnumber(o)         (ttype(o) == LUA_TNUMBER)
#define ttisstring(o)         (ttype(o) == LUA_TSTRING)
#define ttistable(o)          (ttype(o) == LUA_TTABLE)
#define ttisfunction(o)       (ttype(o) == LUA_TFUNCTION)
#define ttisboolean(o)        (ttype(o) == LUA_TBOOLEAN)
#define ttisuserdata(o)       (ttype(o) == LUA_TUSERDATA)
#define ttisthread(o)         (ttype(o) == LUA_TTHREAD)
#define ttislightuserdata(o)  (ttype(o) == LUA_TLIGHTUSERDATA)
#define ttisvector2(o)        (ttype(o) == LUA_TVECTOR2)
#define ttisvector3(o)        (ttype(o) == LUA_TVECTOR3)
#define ttisvector(o)         (ttisvector2(o) || ttisvector3(o))

/* Macros to access values */
#define ttype(o)      ((o)->tt)
#define gcvalue(o)    check_exp(iscollectable(o), (o)->value.gc)
#define pvalue(o)     check_exp(ttislightuserdata(o), (o)->value.p)
#define nvalue(o)     check_exp(ttisnumber(o), (o)->value.n)
#define rawtsvalue(o) check_exp(ttisstring(o), &(o)->value.gc->ts)
#define tsvalue(o)    (&rawtsvalue(o)->tsv)
#define rawuvalue(o)  check_exp(ttisuserdata(o), &(o)->value.gc->u)
#define uvalue(o)     (&rawuvalue(o)->uv)
#define clvalue(o)    check_exp(ttisfunction(o), &(o)->value.gc->cl)
#define hvalue(o)     check_exp(ttistable(o), &(o)->value.gc->h)
#define bvalue(o)     check_exp(ttisboolean(o), (o)->value.b)
#define thvalue(o)    check_exp(ttisthread(o), &(o)->value.gc->th)
#define vvalue(o)     check_exp(ttisvector(o), (o)->value.v)

#define l_isfalse(o)  (ttisnil(o) || (ttisboolean(o) && bvalue(o) == 0))

/* for internal debug only */
#define checkconsistency(obj) \
  lua_assert(!iscollectable(obj) || (ttype(obj) == (obj)->value.gc->gch.tt))

#define checkliveness(g, obj) \
  lua_assert(!iscollectable(obj) || \
             ((ttype(obj) == (obj)->value.gc->gch.tt) && !isdead(g, (obj)->value.gc)))

/*
** Cell writes. A cell that is later copied whole (setobj: one 16-byte load)
** is written with one 16-byte store where that is cheap: a load that spans
** several smaller stores still in flight cannot take its data from them and
** waits until they reach the cache. Cell is TValue or a table key, whose
** first 16 bytes are laid out as a TValue.
*/
#if defined(__SSE2__)
/* the four words of a cell as one register: lanes 0-2 the value, lane 3
** the tag */
static inline __m128 luaO_tagcell(int tt) {
  return _mm_castsi128_ps(_mm_set_epi32(tt, 0, 0, 0));
}
#endif

template <class Cell>
static inline void luaO_setncell(Cell *o, lua_Number x) {
#if defined(__SSE2__)
  _mm_storeu_ps(reinterpret_cast<float *>(o), _mm_move_ss(luaO_tagcell(LUA_TNUMBER), _mm_set_ss(x)));
#else
  o->value.w[1] = 0; o->value.w[2] = 0; o->value.n = x; o->tt = LUA_TNUMBER;
#endif
}

/* a cell of a pointer (collectable object or light userdata) */
template <class Cell>
static inline void luaO_setpcell(Cell *o, void *p, int tt) {
#if defined(__SSE2__) && defined(__x86_64__)
  _mm_storeu_ps(reinterpret_cast<float *>(o),
                _mm_or_ps(_mm_castsi128_ps(_mm_cvtsi64_si128(reinterpret_cast<long long>(p))),
                          luaO_tagcell(tt)));
#else
  o->value.w[2] = 0; o->value.p = p; o->tt = tt;
#endif
}

template <class Cell>
static inline void luaO_setbcell(Cell *o, int b) {
#if defined(__SSE2__)
  _mm_storeu_ps(reinterpret_cast<float *>(o),
                _mm_castsi128_ps(_mm_set_epi32(LUA_TBOOLEAN, 0, 0, b)));
#else
  o->value.w[1] = 0; o->value.w[2] = 0; o->value.b = b; o->tt = LUA_TBOOLEAN;
#endif
}

/* nil: only the tag counts; the words are written too so that the cell is
** one store */
template <class Cell>
static inline void luaO_setnilcell(Cell *o) {
#if defined(__SSE2__)
  _mm_storeu_ps(reinterpret_cast<float *>(o), _mm_setzero_ps());
#else
  o->tt = LUA_TNIL;
#endif
}

template <class Cell>
static inline void luaO_setv3cell(Cell *o, float x, float y, float z) {
  const int tt = LUA_TVECTOR3;
#if defined(__SSE2__)
  const __m128 xy = _mm_unpacklo_ps(_mm_set_ss(x), _mm_set_ss(y));
  const __m128 zt = _mm_unpacklo_ps(_mm_set_ss(z), _mm_castsi128_ps(_mm_cvtsi32_si128(tt)));
  _mm_storeu_ps(reinterpret_cast<float *>(o), _mm_movelh_ps(xy, zt));
#else
  o->value.v[0] = x; o->value.v[1] = y; o->value.v[2] = z; o->tt = tt;
#endif
}

/* Macros to set values */
#define setnilvalue(obj) luaO_setnilcell(obj)

#define setnvalue(obj, x) luaO_setncell((obj), (x))

#define setpvalue(obj, x) luaO_setpcell((obj), (x), LUA_TLIGHTUSERDATA)

#define setbvalue(obj, x) luaO_setbcell((obj), (x))

/* a vector2 leaves word 2 as the slot held it */
#define setv2value(obj, x, y) \
  { TValue *i_o = (obj); i_o->value.v[0] = (x); i_o->value.v[1] = (y); \
    i_o->tt = LUA_TVECTOR2; }

#define setv3value(obj, x, y, z) luaO_setv3cell((obj), (x), (y), (z))

#define setsvalue(L, obj, x) \
  { TValue *i_o = (obj); luaO_setpcell(i_o, cast(GCObject *, (x)), LUA_TSTRING); \
    checkliveness(G(L), i_o); }

#define setuvalue(L, obj, x) \
  { TValue *i_o = (obj); luaO_setpcell(i_o, cast(GCObject *, (x)), LUA_TUSERDATA); \
    checkliveness(G(L), i_o); }

#define setthvalue(L, obj, x) \
  { TValue *i_o = (obj); luaO_setpcell(i_o, cast(GCObject *, (x)), LUA_TTHREAD); \
    checkliveness(G(L), i_o); }

#define setclvalue(L, obj, x) \
  { TValue *i_o = (obj); luaO_setpcell(i_o, cast(GCObject *, (x)), LUA_TFUNCTION); \
    checkliveness(G(L), i_o); }

#define sethvalue(L, obj, x) \
  { TValue *i_o = (obj); luaO_setpcell(i_o, cast(GCObject *, (x)), LUA_TTABLE); \
    checkliveness(G(L), i_o); }

#define setptvalue(L, obj, x) \
  { TValue *i_o = (obj); luaO_setpcell(i_o, cast(GCObject *, (x)), LUA_TPROTO); \
    checkliveness(G(L), i_o); }

/* copying a value copies the whole cell */
#define setobj(L, obj1, obj2) \
  { const TValue *o2 = (obj2); TValue *o1 = (obj1); \
    *o1 = *o2; checkliveness(G(L), o1); }

/* different types of sets, according to destination */

/* from stack to (same) stack */
#define setobjs2s setobj
/* to stack (not from same stack) */
#define setobj2s setobj
#define setsvalue2s setsvalue
#define sethvalue2s sethvalue
#define setptvalue2s setptvalue
/* from table to same table */
#define setobjt2t setobj
/* to table */
#define setobj2t setobj
/* to new object */
#define setobj2n setobj
#define setsvalue2n setsvalue

#define setttype(obj, tt) (ttype(obj) = (tt))

#define iscollectable(o) (ttype(o) >= LUA_TSTRING)

typedef TValue *StkId;  /* index to stack elements */

/* String headers for string table; the text follows, 16-byte aligned. */
typedef union TString {
  L_Umaxalign dummy;  /* ensures maximum alignment for strings */
  struct {
    CommonHeader;
    lu_byte reserved;
    unsigned int hash;
    size_t len;
  } tsv;
} TString;

#define getstr(ts)  cast(const char *, (ts) + 1)
#define svalue(o)   getstr(rawtsvalue(o))

/* Full userdata header; the payload follows, 16-byte aligned. */
typedef union Udata {
  L_Umaxalign dummy;  /* ensures maximum alignment for `local' udata */
  struct {
    CommonHeader;
    struct Table *metatable;
    struct Table *env;
    size_t len;
  } uv;
} Udata;

static_assert(sizeof(TString) % 16 == 0, "string text is 16-byte aligned");
static_assert(sizeof(Udata) % 16 == 0, "userdata payload is 16-byte aligned");

/* Function Prototypes */
typedef struct Proto {
  CommonHeader;
  TValue *k;  /* constants used by the function */
  Instruction *code;
  struct Proto **p;  /* functions defined inside the function */
  int *lineinfo;  /* map from opcodes to source lines */
  struct LocVar *locvars;  /* information about local variables */
  TString **upvalues;  /* upvalue names */
  TString *source;
  int sizeupvalues;
  int sizek;  /* size of `k' */
  int sizecode;
  int sizelineinfo;
  int sizep;  /* size of `p' */
  int sizelocvars;
  int linedefined;
  int lastlinedefined;
  GCObject *gclist;
  struct InPlaceHold *hold;  /* keeper of the buffer its code lies in, or NULL */
  lu_byte nups;  /* number of upvalues */
  lu_byte numparams;
  lu_byte is_vararg;
  lu_byte maxstacksize;
} Proto;

/* masks for new-style vararg */
#define VARARG_HASARG    1
#define VARARG_ISVARARG  2
#define VARARG_NEEDSARG  4

typedef struct LocVar {
  TString *varname;
  int startpc;  /* first point where variable is active */
  int endpc;    /* first point where variable is dead */
} LocVar;

/* Upvalues */
typedef struct UpVal {
  CommonHeader;
  TValue *v;  /* points to stack or to its own value */
  union {
    TValue value;  /* the value (when closed) */
    struct {  /* double linked list (when open) */
      struct UpVal *prev;
      struct UpVal *next;
    } l;
  } u;
} UpVal;

/* Closures */
#define ClosureHeader \
  CommonHeader; lu_byte isC; lu_byte nupvalues; GCObject *gclist; \
  struct Table *env

typedef struct CClosure {
  ClosureHeader;
  lua_CFunction f;
  TValue upvalue[1];
} CClosure;

typedef struct LClosure {
  ClosureHeader;
  struct Proto *p;
  UpVal *upvals[1];
} LClosure;

typedef union Closure {
  CClosure c;
  LClosure l;
} Closure;

#define iscfunction(o) (ttype(o) == LUA_TFUNCTION && clvalue(o)->c.isC)
#define isLfunction(o) (ttype(o) == LUA_TFUNCTION && !clvalue(o)->c.isC)

/* Tables: node = value cell, key cell, chain link */
typedef union TKey {
  struct {
    TValuefields;
    struct Node *next;  /* for chaining */
  } nk;
  TValue tvk;
} TKey;

typedef struct Node {
  TValue i_val;
  TKey i_key;
} Node;

typedef struct Table {
  CommonHeader;
  lu_byte flags;  /* 1<<p means tagmethod(p) is not present */
  lu_byte lsizenode;  /* log2 of size of `node' array */
  unsigned int nodemask;  /* size of `node' array minus 1, kept with lsizenode */
  struct Table *metatable;
  TValue *array;  /* array part */
  Node *node;
  Node *lastfree;  /* any free position is before this position */
  GCObject *gclist;
  int sizearray;  /* size of `array' array */
} Table;

/* `module' operation for hashing (size is always a power of 2) */
#define lmod(s, size) \
  (check_exp((size & (size - 1)) == 0, (cast(int, (s) & ((size) - 1)))))

#define twoto(x)     (1 << (x))
#define sizenode(t)  (twoto((t)->lsizenode))

#define luaO_nilobject (&luaO_nilobject_)

LUAI_DATA const TValue luaO_nilobject_;

#define ceillog2(x) (luaO_log2((x) - 1) + 1)

LUAI_FUNC int luaO_log2(unsigned int x);
LUAI_FUNC int luaO_int2fb(unsigned int x);
LUAI_FUNC int luaO_fb2int(int x);
LUAI_FUNC int luaO_rawequalObj(const TValue *t1, const TValue *t2);
LUAI_FUNC int luaO_str2d(const char *s, lua_Number *result);
LUAI_FUNC size_t luaO_num2str(char *s, lua_Number n);
LUAI_FUNC const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp);
LUAI_FUNC const char *luaO_pushfstring(lua_State *L, const char *fmt, ...);
LUAI_FUNC void luaO_chunkid(char *out, const char *source, size_t len);

#endif
