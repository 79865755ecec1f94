/*
** Script virtual machine: the interpreter loop and the operations beside it.
*/
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lua.h"

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lvector.h"
#include "lvm.h"

#if defined(__GNUC__)
#define l_likely(x)   __builtin_expect(!!(x), 1)
#define l_unlikely(x) __builtin_expect(!!(x), 0)
#define l_forceinline inline __attribute__((always_inline))
#else
#define l_likely(x)   (x)
#define l_unlikely(x) (x)
#define l_forceinline inline
#endif

const TValue *luaV_tonumber(const TValue *obj, TValue *n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;
  if (ttisstring(obj) && luaO_str2d(svalue(obj), &num)) {
    setnvalue(n, num);
    return n;
  }
  return NULL;
}

int luaV_tostring(lua_State *L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char s[LUAI_MAXNUMBER2STR];
  lua_Number n = nvalue(obj);
  size_t len = luaO_num2str(s, n);
  setsvalue2s(L, obj, luaS_newlstr(L, s, len));
  return 1;
}

static void traceexec(lua_State *L, const Instruction *pc) {
  lu_byte mask = L->hookmask;
  const Instruction *oldpc = L->savedpc;
  L->savedpc = pc;
  if ((mask & LUA_MASKCOUNT) && L->hookcount == 0) {
    resethookcount(L);
    luaD_callhook(L, LUA_HOOKCOUNT, -1);
  }
  if (mask & LUA_MASKLINE) {
    Proto *p = ci_func(L->ci)->l.p;
    int npc = pcRel(pc, p);
    int newline = luaG_getline(p, npc);
    /* call the line hook when entering a new function, when jumping back
    ** (a loop), or when entering a new line */
    if (npc == 0 || pc <= oldpc || newline != luaG_getline(p, pcRel(oldpc, p)))
      luaD_callhook(L, LUA_HOOKLINE, newline);
  }
}

/*
** The two metamethod calls write the function and its arguments above the
** top (EXTRA_STACK has room for them; p1, p2 may point into the stack) and
** count them below the top before the stack may grow: a collection run by
** that growth's allocation marks them instead of clearing them.
*/

/* calls f(p1, p2) with one result, stored in res */
static void callTMres(lua_State *L, StkId res, const TValue *f,
                      const TValue *p1, const TValue *p2) {
  ptrdiff_t result = savestack(L, res);
  setobj2s(L, L->top, f);
  setobj2s(L, L->top + 1, p1);
  setobj2s(L, L->top + 2, p2);
  L->top += 3;
  luaD_checkstack(L, 0);
  luaD_call(L, L->top - 3, 1);
  res = restorestack(L, result);
  L->top--;
  setobjs2s(L, res, L->top);
}

/* calls f(p1, p2, p3) without results */
static void callTM(lua_State *L, const TValue *f, const TValue *p1,
                   const TValue *p2, const TValue *p3) {
  setobj2s(L, L->top, f);
  setobj2s(L, L->top + 1, p1);
  setobj2s(L, L->top + 2, p2);
  setobj2s(L, L->top + 3, p3);
  L->top += 4;
  luaD_checkstack(L, 0);
  luaD_call(L, L->top - 4, 0);
}

/*
** Raw lookups the interpreter makes in place of luaH_get: a number key
** inside the array part and a string key in its chain, without the calls.
** Each returns the same slot luaH_get would (luaO_nilobject when absent).
*/
static l_forceinline const TValue *getstr_inline(const Table *h, const TString *key) {
  const Node *n = &h->node[key->tsv.hash & h->nodemask];
  do {
    if (ttisstring(gkey(n)) && rawtsvalue(gkey(n)) == key) return gval(n);
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

static l_forceinline const TValue *get_inline(Table *h, const TValue *key) {
  if (ttisnumber(key)) {
    int k;
    lua_Number n = nvalue(key);
    lua_number2int(k, n);
    if (cast(unsigned int, k) - 1u < cast(unsigned int, h->sizearray) &&
        luai_numeq(cast_num(k), n))
      return &h->array[k - 1];
  } else if (ttisstring(key)) {
    return getstr_inline(h, rawtsvalue(key));
  }
  return luaH_get(h, key);
}

/*
** Goes on with a read of t[key] whose table t holds no value for the key
** and has tm as its __index: the rest of luaV_gettable's walk, the first
** step of it done.
*/
static void finishget(lua_State *L, const TValue *t, TValue *key, StkId val,
                      const TValue *tm) {
  for (int loop = 1;; loop++) {
    if (ttisfunction(tm)) {
      callTMres(L, val, tm, t, key);
      return;
    }
    if (loop == MAXTAGLOOP) break;
    t = tm;
    if (ttistable(t)) {
      Table *h = hvalue(t);
      const TValue *res = get_inline(h, key);
      if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == NULL) {
        setobj2s(L, val, res);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX))) {
      luaG_typeerror(L, t, "index");
    }
  }
  luaG_runerror(L, "loop in gettable");
}

void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val) {
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue *tm;
    if (ttistable(t)) {
      Table *h = hvalue(t);
      const TValue *res = luaH_get(h, key);
      if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == NULL) {
        setobj2s(L, val, res);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      callTMres(L, val, tm, t, key);
      return;
    }
    t = tm;  /* nothing on the way to its next use can move it */
  }
  luaG_runerror(L, "loop in gettable");
}

void luaV_settable(lua_State *L, const TValue *t, TValue *key, StkId val) {
  TValue temp;
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue *tm;
    if (ttistable(t)) {
      Table *h = hvalue(t);
      TValue *oldval = luaH_set(L, h, key);
      if (!ttisnil(oldval) || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == NULL) {
        setobj2t(L, oldval, val);
        luaC_barriert(L, h, val);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      callTM(L, tm, t, key, val);
      return;
    }
    /* a copy: luaH_set may rehash the metatable that holds tm (when its
    ** __newindex is itself) */
    setobj(L, &temp, tm);
    t = &temp;
  }
  luaG_runerror(L, "loop in settable");
}

static int call_binTM(lua_State *L, const TValue *p1, const TValue *p2,
                      StkId res, TMS event) {
  const TValue *tm = luaT_gettmbyobj(L, p1, event);  /* first operand */
  if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);  /* second operand */
  if (!ttisfunction(tm)) return 0;
  callTMres(L, res, tm, p1, p2);
  return 1;
}

static const TValue *get_compTM(lua_State *L, Table *mt1, Table *mt2,
                                TMS event) {
  const TValue *tm1 = fasttm(L, mt1, event);
  if (tm1 == NULL) return NULL;
  if (mt1 == mt2) return tm1;  /* same metatables => same metamethods */
  const TValue *tm2 = fasttm(L, mt2, event);
  if (tm2 == NULL) return NULL;
  if (luaO_rawequalObj(tm1, tm2)) return tm1;
  return NULL;
}

static int call_orderTM(lua_State *L, const TValue *p1, const TValue *p2,
                        TMS event) {
  const TValue *tm1 = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm1)) return -1;
  const TValue *tm2 = luaT_gettmbyobj(L, p2, event);
  if (!luaO_rawequalObj(tm1, tm2)) return -1;  /* different metamethods */
  callTMres(L, L->top, tm1, p1, p2);
  return !l_isfalse(L->top);
}

/* string order by strcoll, going on past embedded zeros */
static int l_strcmp(const TString *ls, const TString *rs) {
  const char *l = getstr(ls);
  size_t ll = ls->tsv.len;
  const char *r = getstr(rs);
  size_t lr = rs->tsv.len;
  for (;;) {
    int temp = strcoll(l, r);
    if (temp != 0) return temp;
    size_t len = strlen(l);  /* both strings are equal up to a zero */
    if (len == lr) return (len == ll) ? 0 : 1;  /* r is finished */
    if (len == ll) return -1;  /* l is finished, r is not */
    len++;
    l += len; ll -= len; r += len; lr -= len;
  }
}

int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r) {
  int res;
  if (ttype(l) != ttype(r)) return luaG_ordererror(L, l, r);
  if (ttisnumber(l)) return luai_numlt(nvalue(l), nvalue(r));
  if (ttisstring(l)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) < 0;
  if ((res = call_orderTM(L, l, r, TM_LT)) != -1) return res;
  return luaG_ordererror(L, l, r);
}

static int lessequal(lua_State *L, const TValue *l, const TValue *r) {
  int res;
  if (ttype(l) != ttype(r)) return luaG_ordererror(L, l, r);
  if (ttisnumber(l)) return luai_numle(nvalue(l), nvalue(r));
  if (ttisstring(l)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) <= 0;
  if ((res = call_orderTM(L, l, r, TM_LE)) != -1) return res;
  if ((res = call_orderTM(L, r, l, TM_LT)) != -1) return !res;
  return luaG_ordererror(L, l, r);
}

int luaV_equalval(lua_State *L, const TValue *t1, const TValue *t2) {
  const TValue *tm;
  lua_assert(ttype(t1) == ttype(t2));
  switch (ttype(t1)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER: return luai_numeq(nvalue(t1), nvalue(t2));
    case LUA_TBOOLEAN: return bvalue(t1) == bvalue(t2);  /* true is 1 */
    case LUA_TLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
    case LUA_TVECTOR2: {
      const float *a = vvalue(t1), *b = vvalue(t2);
      return a[0] == b[0] && a[1] == b[1];
    }
    case LUA_TVECTOR3: {
      const float *a = vvalue(t1), *b = vvalue(t2);
      return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    }
    case LUA_TUSERDATA: {
      if (uvalue(t1) == uvalue(t2)) return 1;
      tm = get_compTM(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
      break;
    }
    case LUA_TTABLE: {
      if (hvalue(t1) == hvalue(t2)) return 1;
      tm = get_compTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
      break;
    }
    default: return gcvalue(t1) == gcvalue(t2);
  }
  if (tm == NULL) return 0;
  callTMres(L, L->top, tm, t1, t2);
  return !l_isfalse(L->top);
}

/* results at least this long are built in place (short ones that often
** exist already are looked up from the buffer without an allocation) */
#define LUAV_CONCATINPLACE 256

void luaV_concat(lua_State *L, int total, int last) {
  do {
    StkId top = L->base + last + 1;
    int n = 2;  /* number of values joined in this pass (at least 2) */
    if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !tostring(L, top - 1)) {
      if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT))
        luaG_concaterror(L, top - 2, top - 1);
    } else if (tsvalue(top - 1)->len == 0) {  /* second operand is empty */
      (void)tostring(L, top - 2);  /* the result is the first, as a string */
    } else {
      /* at least two strings: take as many as possible */
      size_t tl = tsvalue(top - 1)->len;
      for (n = 1; n < total && tostring(L, top - n - 1); n++) {
        size_t l = tsvalue(top - n - 1)->len;
        /* the result, with its header and terminator, must fit in one block */
        if (l >= LUAI_MAXBLOCK - sizeof(TString) - tl) luaG_runerror(L, "string length overflow");
        tl += l;
      }
      TString *s;
      if (tl >= LUAV_CONCATINPLACE) {
        /* a long result is written straight into its own block: no copy
        ** through the buffer, which would otherwise grow to its length */
        TString *ts = luaS_openlstr(L, tl);
        char *text = cast(char *, ts + 1);
        tl = 0;
        for (int i = n; i > 0; i--) {
          size_t l = tsvalue(top - i)->len;
          memcpy(text + tl, svalue(top - i), l);
          tl += l;
        }
        s = luaS_closelstr(L, ts);
      } else {
        /* the collector keeps the buffer at least this long while we use it */
        Mbuffer *b = &G(L)->buff;
        luaZ_bufflen(b) = tl;
        char *buffer = luaZ_openspace(L, b, tl);
        tl = 0;
        for (int i = n; i > 0; i--) {
          size_t l = tsvalue(top - i)->len;
          memcpy(buffer + tl, svalue(top - i), l);
          tl += l;
        }
        s = luaS_newlstr(L, buffer, tl);
        luaZ_bufflen(b) = 0;
      }
      setsvalue2s(L, top - n, s);
    }
    total -= n - 1;  /* n values became one */
    last -= n - 1;
  } while (total > 1);
}

/*
** Number and vector cases of the arithmetic opcodes (and of unary minus,
** for which b and c are the same operand).  Every operand is read before
** ra is written.  Returns 0 when the kinds have no rule here.
*/
static l_forceinline int arith_fast(StkId ra, const TValue *b, const TValue *c,
                                    TMS op) {
  int tb = ttype(b), tc = ttype(c);
  if (tb == LUA_TNUMBER && tc == LUA_TNUMBER) {
    lua_Number nb = nvalue(b), nc = nvalue(c);
    switch (op) {
      case TM_ADD: setnvalue(ra, luai_numadd(nb, nc)); return 1;
      case TM_SUB: setnvalue(ra, luai_numsub(nb, nc)); return 1;
      case TM_MUL: setnvalue(ra, luai_nummul(nb, nc)); return 1;
      case TM_DIV: setnvalue(ra, luai_numdiv(nb, nc)); return 1;
      case TM_MOD: setnvalue(ra, luai_nummod(nb, nc)); return 1;
      case TM_POW: setnvalue(ra, luai_numpow(nb, nc)); return 1;
      case TM_UNM: setnvalue(ra, luai_numunm(nb)); return 1;
      default: return 0;
    }
  }
#if defined(__SSE2__) && !defined(NO_PACKED)
  /* vector3 sums, differences and scalings lane by lane: each lane's single
  ** operation rounds as the scalar one does (a float times a float is exact
  ** in double, so scaling through double rounds the same) */
  if (op == TM_ADD || op == TM_SUB || op == TM_MUL) {
    int vt = tb == LUA_TNUMBER ? tc : tb;
    if (vt == LUA_TVECTOR3) {  /* a vector2 keeps R(A)'s word 2: scalar */
      const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
      __m128 r;
      if (op == TM_MUL) {
        /* a vector3 times a number: the common case, with the fewest tests */
        if (tb == LUA_TVECTOR3 && tc == LUA_TNUMBER) {
          r = _mm_mul_ps(_mm_and_ps(_mm_loadu_ps(b->value.v), keep), _mm_set1_ps(nvalue(c)));
          _mm_storeu_ps(ra->value.v, _mm_or_ps(_mm_and_ps(r, keep), luaO_tagcell(LUA_TVECTOR3)));
          return 1;
        }
        if (tb == tc) {
          /* dot product: the products exact in double, summed x, y, then z
          ** as luaVec_dot3 does, the x and y lanes side by side */
          const __m128d xy = _mm_mul_pd(
              _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(b->value.v)))),
              _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(c->value.v)))));
          const __m128d z = _mm_mul_sd(_mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(b->value.v + 2)),
                                       _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(c->value.v + 2)));
          const __m128d sum = _mm_add_sd(_mm_add_sd(xy, _mm_unpackhi_pd(xy, xy)), z);
          setnvalue(ra, (float)_mm_cvtsd_f64(sum));
          return 1;
        }
        const TValue *n, *v;
        if (tb == LUA_TNUMBER) { n = b; v = c; }
        else if (tc == LUA_TNUMBER) { n = c; v = b; }
        else return 0;
        r = _mm_mul_ps(_mm_and_ps(_mm_loadu_ps(v->value.v), keep), _mm_set1_ps(nvalue(n)));
      } else {
        if (tb != tc) return 0;
        const __m128 x = _mm_and_ps(_mm_loadu_ps(b->value.v), keep);
        const __m128 y = _mm_and_ps(_mm_loadu_ps(c->value.v), keep);
        r = op == TM_ADD ? _mm_add_ps(x, y) : _mm_sub_ps(x, y);
      }
      _mm_storeu_ps(ra->value.v, _mm_or_ps(_mm_and_ps(r, keep), luaO_tagcell(vt)));
      return 1;
    }
  }
#endif
  switch (op) {
    case TM_ADD:
    case TM_SUB: {
      if (tb != tc) return 0;
      const float *vb = (b)->value.v, *vc = (c)->value.v;
      if (tb == LUA_TVECTOR2) {
        float x = (op == TM_ADD) ? luai_numadd(vb[0], vc[0]) : luai_numsub(vb[0], vc[0]);
        float y = (op == TM_ADD) ? luai_numadd(vb[1], vc[1]) : luai_numsub(vb[1], vc[1]);
        setv2value(ra, x, y);
        return 1;
      }
      if (tb == LUA_TVECTOR3) {
        float x = (op == TM_ADD) ? luai_numadd(vb[0], vc[0]) : luai_numsub(vb[0], vc[0]);
        float y = (op == TM_ADD) ? luai_numadd(vb[1], vc[1]) : luai_numsub(vb[1], vc[1]);
        float z = (op == TM_ADD) ? luai_numadd(vb[2], vc[2]) : luai_numsub(vb[2], vc[2]);
        setv3value(ra, x, y, z);
        return 1;
      }
      return 0;
    }
    case TM_MUL: {
      /* vector3 cases first: they are the common ones */
      const TValue *v, *n;
      if (tb == LUA_TVECTOR3 || tc == LUA_TVECTOR3) {
        if (tb == tc) {
          setnvalue(ra, luaVec_dot3(vvalue(b), vvalue(c)));
          return 1;
        }
        if (tc == LUA_TNUMBER) { n = c; v = b; }
        else if (tb == LUA_TNUMBER) { n = b; v = c; }
        else return 0;
        float r[3];
        luaVec_scale3(r, vvalue(v), (double)nvalue(n));
        setv3value(ra, r[0], r[1], r[2]);
        return 1;
      }
      if (tb == LUA_TVECTOR2 && tc == LUA_TVECTOR2) {
        setnvalue(ra, luaVec_dot2(vvalue(b), vvalue(c)));
        return 1;
      }
      if (tb == LUA_TNUMBER) { n = b; v = c; }
      else if (tc == LUA_TNUMBER) { n = c; v = b; }
      else return 0;
      if (ttisvector2(v)) {
        float r[3];
        luaVec_scale2(r, vvalue(v), (double)nvalue(n));
        setv2value(ra, r[0], r[1]);
        return 1;
      }
      return 0;
    }
    case TM_DIV: {
      if (tc != LUA_TNUMBER) return 0;
      float r[3];
      double s = 1.0 / (double)nvalue(c);
      if (tb == LUA_TVECTOR2) {
        luaVec_scale2(r, vvalue(b), s);
        setv2value(ra, r[0], r[1]);
        return 1;
      }
      if (tb == LUA_TVECTOR3) {
        luaVec_scale3(r, vvalue(b), s);
        setv3value(ra, r[0], r[1], r[2]);
        return 1;
      }
      return 0;
    }
    case TM_POW: {
      if (tb != LUA_TVECTOR3 || tc != LUA_TVECTOR3) return 0;
      float r[3];
      luaVec_cross3(r, vvalue(b), vvalue(c));
      setv3value(ra, r[0], r[1], r[2]);
      return 1;
    }
    case TM_UNM: {
      if (tb == LUA_TVECTOR2) {
        const float *v = vvalue(b);
        float x = -v[0], y = -v[1];
        setv2value(ra, x, y);
        return 1;
      }
      if (tb == LUA_TVECTOR3) {
        const float *v = vvalue(b);
        float x = -v[0], y = -v[1], z = -v[2];
        setv3value(ra, x, y, z);
        return 1;
      }
      return 0;
    }
    default: return 0;
  }
}

/*
** Slow path of arithmetic: strings that convert take the operand's place,
** then the number and vector rules, then the event's metamethod.
*/
static void Arith(lua_State *L, StkId ra, const TValue *rb, const TValue *rc,
                  TMS op) {
  TValue tempb, tempc;
  const TValue *b, *c;
  if (ttisstring(rb) && (b = luaV_tonumber(rb, &tempb)) != NULL) rb = b;
  if (ttisstring(rc) && (c = luaV_tonumber(rc, &tempc)) != NULL) rc = c;
  if (arith_fast(ra, rb, rc, op)) return;
  if (!call_binTM(L, rb, rc, ra, op)) luaG_aritherror(L, rb, rc);
}

/*
** Runs one step of a generic for whose iterator is the base library's next
** or ipairs iterator, on a table, as the call would and without it: the
** results go to res and their number is returned. -1 when the call must run:
** another iterator, arguments the function would reject or convert, a
** key next must report as invalid, hooks that would see the call, or a
** nesting depth at which the call would fail.
*/
static l_forceinline int fast_iterate(lua_State *L, StkId ra, TValue res[2]) {
  if (!ttisfunction(ra) || !clvalue(ra)->c.isC || !ttistable(ra + 1)) return -1;
  if ((L->hookmask & (LUA_MASKCALL | LUA_MASKRET)) ||
      L->nCcalls + 1 >= LUAI_MAXCCALLS || G(L)->nCcallsall + 1 >= LUAI_MAXCCALLS)
    return -1;
  lua_CFunction f = clvalue(ra)->c.f;
  Table *h = hvalue(ra + 1);
  if (f == luaB_ipairsaux) {
    if (!ttisnumber(ra + 2)) return -1;
    int n;
    lua_number2int(n, nvalue(ra + 2));
    n++;
    const TValue *v = luaH_getnum(h, n);
    if (ttisnil(v)) return 0;
    setnvalue(&res[0], cast_num(n));
    res[1] = *v;
    return 2;
  }
  if (f == luaB_next) {
    res[0] = ra[2];
    int r = luaH_trynext(h, res);
    if (r < 0) return -1;
    if (r == 0) {
      setnilvalue(&res[0]);
      return 1;
    }
    return 2;
  }
  return -1;
}

/* NEWTABLE's 8-bit size fields can encode sizes beyond an int; every size
** from 2^30 up fails alike (as too big), so those are capped */
static l_forceinline int fb2size(int x) {
  int e = (x >> 3) & 31;
  if (e == 0) return x;
  if (e >= 28) return MAX_INT;
  return ((x & 7) + 8) << (e - 1);
}

/*
** some macros for common tasks in `luaV_execute'
*/

#define runtime_check(L, c) { if (!(c)) break; }

/* the cell a field of the word indexes from p: the field's value times the
** 16-byte cell size, taken out with one shift and one mask */
static_assert(sizeof(TValue) == 16 && POS_A >= 4, "operand decoding");
#define CELLAT(p, i, pos, bits) \
  ((TValue *)((char *)(p) + \
    ((size_t)((i) >> ((pos) - 4)) & ((((size_t)1 << (bits)) - 1) << 4))))
#define RA(i)  CELLAT(base, i, POS_A, SIZE_A)
/* to be used after possible stack reallocation */
#define RB(i)  check_exp(getBMode(GET_OPCODE(i)) == OpArgR, CELLAT(base, i, POS_B, SIZE_B))
#define RC(i)  check_exp(getCMode(GET_OPCODE(i)) == OpArgR, CELLAT(base, i, POS_C, SIZE_C))
/* a register operand of RK form is below BITRK, so both take the low bits */
#define RKB(i) check_exp(getBMode(GET_OPCODE(i)) == OpArgK, \
  CELLAT(ISK(GETARG_B(i)) ? k : base, i, POS_B, SIZE_B - 1))
#define RKC(i) check_exp(getCMode(GET_OPCODE(i)) == OpArgK, \
  CELLAT(ISK(GETARG_C(i)) ? k : base, i, POS_C, SIZE_C - 1))
#define KBx(i) check_exp(getBMode(GET_OPCODE(i)) == OpArgK, CELLAT(k, i, POS_Bx, SIZE_Bx))

#ifdef HARDSTACKTESTS
#define HARDSTACK 1  /* every call takes luaD_precall, which moves the stack */
#else
#define HARDSTACK 0
#endif

#define dojump(L, pc, i) { (pc) += (i); luai_threadyield(L); }

#define Protect(x) { L->savedpc = pc; {x;}; base = L->base; }

/*
** R(A) := t[key]. A table that holds a value for the key, or has no
** __index, is read in place; otherwise the walk goes on from its __index
** as luaV_gettable's would.
*/
#define gettable_op(t, key) { \
    if (l_likely(ttistable(t))) { \
      Table *h_ = hvalue(t); \
      const TValue *res_ = get_inline(h_, key); \
      const TValue *tm_; \
      if (l_likely(!ttisnil(res_)) || (tm_ = fasttm(L, h_->metatable, TM_INDEX)) == NULL) { \
        setobj2s(L, ra, res_); \
      } else { \
        Protect(finishget(L, t, key, ra, tm_)); \
      } \
    } else { \
      Protect(luaV_gettable(L, t, key, ra)); \
    } \
  }

/* stores v in the table's existing slot, as luaH_set and luaV_settable do
** once they have found it */
/* R(A) := t[K] for a constant string key K, as gettable_op does for it;
** falls through when t is no table or K no string */
#define gettable_kstr(t) { \
    if (ISK(GETARG_C(i))) { \
      TValue *kc_ = CELLAT(k, i, POS_C, SIZE_C - 1); \
      if (l_likely(ttisstring(kc_) && ttistable(t))) { \
        Table *h_ = hvalue(t); \
        const TValue *res_ = getstr_inline(h_, rawtsvalue(kc_)); \
        const TValue *tm_; \
        if (l_likely(!ttisnil(res_)) || (tm_ = fasttm(L, h_->metatable, TM_INDEX)) == NULL) { \
          setobj2s(L, ra, res_); \
        } else { \
          Protect(finishget(L, t, kc_, ra, tm_)); \
        } \
        vmnext; \
      } \
    } \
  }

#define settable_slot(h, slot, v) { \
    (h)->flags = 0; \
    setobj2t(L, slot, v); \
    luaC_barriert(L, h, v); \
  }

/* both operands registers (the common case in loops) are decoded without
** picking between the stack and the constants */
#define RKBITS  ((Instruction)BITRK << POS_B | (Instruction)BITRK << POS_C)
#define arith_op(tm) { \
    TValue *rb, *rc; \
    if (l_likely(!(i & RKBITS))) { \
      rb = CELLAT(base, i, POS_B, SIZE_B - 1); \
      rc = CELLAT(base, i, POS_C, SIZE_C - 1); \
    } else { \
      rb = RKB(i); \
      rc = RKC(i); \
    } \
    if (!arith_fast(ra, rb, rc, tm)) Protect(Arith(L, ra, rb, rc, tm)); \
  }

/* operand checks of the vector opcodes: one tag compare each */
#define vcheck(o, tag) { if (l_unlikely(ttype(o) != (tag))) { vbad = (o); goto vector_type_error; } }
#define needv2(o)  vcheck(o, LUA_TVECTOR2)
#define needv3(o)  vcheck(o, LUA_TVECTOR3)
#define neednum(o) vcheck(o, LUA_TNUMBER)

/* the floats of a value cell */
#define vf(o) ((o)->value.v)

/*
** Shapes of the vector cases. The operand macros check R(A), R(B), R(C)
** (kinds v2, v3, num) in that order and name rb, rc; the first operand of
** the wrong kind is reported. Results are computed into r before the
** destination is written, since it may be an operand too.
*/
#define vargs0                    ((void)0)
#define vargs1(ka)                need##ka(ra)
#define vargs2(ka, kb)            TValue *rb = RB(i); need##ka(ra); need##kb(rb)
#define vargs3(ka, kb, kc) \
  TValue *rb = RB(i); TValue *rc = RC(i); need##ka(ra); need##kb(rb); need##kc(rc)
#define vargsB(kb)                TValue *rb = RB(i); need##kb(rb)
#define vargsBC(kb, kc)           TValue *rb = RB(i); TValue *rc = RC(i); need##kb(rb); need##kc(rc)

/* value forms: a number, a boolean, a vector or the text of a vector2 */
#define vnumber(args, expr)       { args; setnvalue(RC(i), (expr)); }
#define vbool(args, expr)         { args; int res = (expr); setbvalue(RC(i), res); }
#define vvec2(dst, args, fill)    { float r[2]; args; fill; StkId d = (dst); setv2value(d, r[0], r[1]); }
#define vvec3(dst, args, fill) \
  { float r[3]; args; fill; StkId d = (dst); setv3value(d, r[0], r[1], r[2]); }
#define vstring2(simple) { \
    char buff[LUAVEC_TEXTSIZE]; \
    needv2(ra); \
    size_t len = luaVec_tostring2(buff, vf(ra), (simple)); \
    TString *s; \
    Protect(s = luaS_newlstr(L, buff, len)); \
    setsvalue2s(L, RC(i), s); \
  }
/* the destination of V3_SET and V3_ROTATEAROUND: the next word's A */
#define NEXTA  (base + GETARG_A(*pc++))

/* modifying forms: R(A) changed in place */
#define vmodify(args, change)     { args; change; }
/* component C of R(A) := number o; C beyond the vector's size changes nothing */
#define setcomponent(n, o)        { int c = GETARG_C(i); if (c < (n)) vf(ra)[c] = nvalue(o); }

/* goes to `label' when a line or count hook is set. Another thread may set
** one at any time (the quit interrupt), so the mask is read from memory
** before every instruction: on x86 as the memory operand of one test */
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define checkhook(L, label) \
  __asm__ goto("testb %1, %0\n\tjnz %l2" : \
               : "m"((L)->hookmask), "i"(LUA_MASKLINE | LUA_MASKCOUNT) \
               : "cc" : label)
#else
#define checkhook(L, label) \
  { if (l_unlikely(*reinterpret_cast<const volatile lu_byte *>(&(L)->hookmask) & \
                   (LUA_MASKLINE | LUA_MASKCOUNT))) goto label; }
#endif

void luaV_execute(lua_State *L, int nexeccalls) {
  LClosure *cl;
  StkId base;
  TValue *k;
  const Instruction *pc;
  Instruction i;
  StkId ra;
  const TValue *vbad;

  /* opcode -> case: a row for each of the 128 7-bit opcodes; those past
  ** the list name no instruction and do nothing. The padding is made of
  ** the binary digits of its length. */
#define OPL(name, t, a, b, c, m) &&L_##name,
#define NOP1  &&L_NOP,
#define NOP2  NOP1 NOP1
#define NOP4  NOP2 NOP2
#define NOP8  NOP4 NOP4
#define NOP16 NOP8 NOP8
#define NOP32 NOP16 NOP16
#define NOP64 NOP32 NOP32
#if ((1 << SIZE_OP) - NUM_OPCODES) & 64
#define PAD64 NOP64
#else
#define PAD64
#endif
#if ((1 << SIZE_OP) - NUM_OPCODES) & 32
#define PAD32 NOP32
#else
#define PAD32
#endif
#if ((1 << SIZE_OP) - NUM_OPCODES) & 16
#define PAD16 NOP16
#else
#define PAD16
#endif
#if ((1 << SIZE_OP) - NUM_OPCODES) & 8
#define PAD8 NOP8
#else
#define PAD8
#endif
#if ((1 << SIZE_OP) - NUM_OPCODES) & 4
#define PAD4 NOP4
#else
#define PAD4
#endif
#if ((1 << SIZE_OP) - NUM_OPCODES) & 2
#define PAD2 NOP2
#else
#define PAD2
#endif
#if ((1 << SIZE_OP) - NUM_OPCODES) & 1
#define PAD1 NOP1
#else
#define PAD1
#endif
  /* indexed by the word's low byte, which holds the opcode and the lowest
  ** bit of A: the 128 rows twice, so the byte needs no mask */
  static const void *const disptab[] = {
    LUA_OPCODES(OPL)
    PAD64 PAD32 PAD16 PAD8 PAD4 PAD2 PAD1
    LUA_OPCODES(OPL)
    PAD64 PAD32 PAD16 PAD8 PAD4 PAD2 PAD1
  };
  static_assert(sizeof(disptab) / sizeof(disptab[0]) == 2 << SIZE_OP &&
                NUM_OPCODES <= 1 << SIZE_OP && POS_OP == 0 && SIZE_OP == 7,
                "dispatch table");
#undef PAD64
#undef PAD32
#undef PAD16
#undef PAD8
#undef PAD4
#undef PAD2
#undef PAD1
#undef NOP64
#undef NOP32
#undef NOP16
#undef NOP8
#undef NOP4
#undef NOP2
#undef NOP1
#undef OPL

/* fetch the next word and jump to its case (through the hook block
** below when a hook is set) */
#define vmnext { \
    i = *pc; \
    checkhook(L, hooked); \
    pc++; \
    /* several calls may reallocate the stack and invalidate ra */ \
    ra = RA(i); \
    goto *disptab[(unsigned char)i]; \
  }
#define vmcase(name) L_##name:

reentry:  /* entry point */
  lua_assert(isLua(L->ci));
  pc = L->savedpc;
  cl = &clvalue(L->ci->func)->l;
  base = L->base;
  k = cl->p->k;
  vmnext;

hooked:  /* a hook is set: i is the word at pc, not yet run */
  if (--L->hookcount == 0 || L->hookmask & LUA_MASKLINE) {
    traceexec(L, pc + 1);
    if (L->status == LUA_YIELD) {  /* did the hook yield? */
      L->savedpc = pc;
      return;
    }
    base = L->base;
  }
  pc++;
  ra = RA(i);
  goto *disptab[(unsigned char)i];

  vmcase(NOP) vmnext;
  vmcase(MOVE) {
    setobjs2s(L, ra, RB(i));
    vmnext;
  }
  vmcase(LOADK) {
    setobj2s(L, ra, KBx(i));
    vmnext;
  }
  vmcase(LOADBOOL) {
    setbvalue(ra, GETARG_B(i));
    if (GETARG_C(i)) pc++;  /* skip the next word */
    vmnext;
  }
  vmcase(LOADNIL) {
    TValue *rb = RB(i);
    do {
      setnilvalue(rb--);
    } while (rb >= ra);
    vmnext;
  }
  vmcase(GETUPVAL) {
    int b = GETARG_B(i);
    setobj2s(L, ra, cl->upvals[b]->v);
    vmnext;
  }
  vmcase(GETGLOBAL) {
    TValue *rb = KBx(i);
    Table *h = cl->env;
    lua_assert(ttisstring(rb));
    const TValue *res = getstr_inline(h, rawtsvalue(rb));
    const TValue *tm;
    if (l_likely(!ttisnil(res)) || (tm = fasttm(L, h->metatable, TM_INDEX)) == NULL) {
      setobj2s(L, ra, res);
    } else {
      TValue g;
      sethvalue(L, &g, h);
      Protect(finishget(L, &g, rb, ra, tm));
    }
    vmnext;
  }
  vmcase(GETTABLE) {
    TValue *rb = RB(i);
    gettable_kstr(rb);
    TValue *rc = RKC(i);
    gettable_op(rb, rc);
    vmnext;
  }
  vmcase(SETGLOBAL) {
    TValue *rb = KBx(i);
    Table *h = cl->env;
    lua_assert(ttisstring(rb));
    TValue *slot = cast(TValue *, getstr_inline(h, rawtsvalue(rb)));
    if (l_likely(slot != luaO_nilobject) &&
        (!ttisnil(slot) || fasttm(L, h->metatable, TM_NEWINDEX) == NULL)) {
      settable_slot(h, slot, ra);
    } else {
      TValue g;
      sethvalue(L, &g, h);
      Protect(luaV_settable(L, &g, rb, ra));
    }
    vmnext;
  }
  vmcase(SETUPVAL) {
    UpVal *uv = cl->upvals[GETARG_B(i)];
    setobj(L, uv->v, ra);
    luaC_barrier(L, uv, ra);
    vmnext;
  }
  vmcase(SETTABLE) {
    TValue *rb = RKB(i);
    if (l_likely(ttistable(ra))) {
      Table *h = hvalue(ra);
      /* a constant string key (a field name) goes straight to its chain */
      TValue *slot = cast(TValue *, ISK(GETARG_B(i)) && ttisstring(rb)
                                        ? getstr_inline(h, rawtsvalue(rb))
                                        : get_inline(h, rb));
      if (l_likely(slot != luaO_nilobject)) {
        if (!ttisnil(slot) || fasttm(L, h->metatable, TM_NEWINDEX) == NULL) {
          TValue *rc = RKC(i);
          settable_slot(h, slot, rc);
          vmnext;
        }
      } else if ((ttisstring(rb) || (ttisnumber(rb) && !luai_numisnan(nvalue(rb)))) &&
                 fasttm(L, h->metatable, TM_NEWINDEX) == NULL) {
        /* a new key with no __newindex to ask: straight to a new slot */
        Protect(slot = luaH_newkey(L, h, rb));
        TValue *rc = RKC(i);
        settable_slot(h, slot, rc);
        vmnext;
      }
    }
    TValue *rc = RKC(i);
    Protect(luaV_settable(L, ra, rb, rc));
    vmnext;
  }
  vmcase(NEWTABLE) {
    int b = GETARG_B(i);
    int c = GETARG_C(i);
    Table *t;
    Protect(t = luaH_new(L, fb2size(b), fb2size(c)));
    sethvalue(L, RA(i), t);
    Protect(luaC_checkGC(L));
    vmnext;
  }
  vmcase(SELF) {
    StkId rb = RB(i);
    setobjs2s(L, ra + 1, rb);
    gettable_kstr(rb);
    TValue *rc = RKC(i);
    gettable_op(rb, rc);
    vmnext;
  }
  vmcase(ADD) { arith_op(TM_ADD); vmnext; }
  vmcase(SUB) { arith_op(TM_SUB); vmnext; }
  vmcase(MUL) { arith_op(TM_MUL); vmnext; }
  vmcase(DIV) { arith_op(TM_DIV); vmnext; }
  vmcase(MOD) { arith_op(TM_MOD); vmnext; }
  vmcase(POW) { arith_op(TM_POW); vmnext; }
  vmcase(UNM) {
    TValue *rb = RB(i);
    if (!arith_fast(ra, rb, rb, TM_UNM)) Protect(Arith(L, ra, rb, rb, TM_UNM));
    vmnext;
  }
  vmcase(NOT) {
    int res = l_isfalse(RB(i));  /* the next assignment may change this value */
    setbvalue(ra, res);
    vmnext;
  }
  vmcase(LEN) {
    const TValue *rb = RB(i);
    switch (ttype(rb)) {
      case LUA_TTABLE: {
        setnvalue(ra, cast_num(luaH_getn(hvalue(rb))));
        break;
      }
      case LUA_TSTRING: {
        setnvalue(ra, cast_num(tsvalue(rb)->len));
        break;
      }
      default: {  /* try the metamethod */
        Protect(
          if (!call_binTM(L, rb, luaO_nilobject, ra, TM_LEN))
            luaG_typeerror(L, rb, "get length of");
        )
      }
    }
    vmnext;
  }
  vmcase(CONCAT) {
    int b = GETARG_B(i);
    int c = GETARG_C(i);
    Protect(luaV_concat(L, c - b + 1, c); luaC_checkGC(L));
    setobjs2s(L, RA(i), base + b);
    vmnext;
  }
  vmcase(JMP) {
    dojump(L, pc, GETARG_sBx(i));
    vmnext;
  }
  vmcase(EQ) {
    TValue *rb = RKB(i);
    TValue *rc = RKC(i);
    if (ttype(rb) != ttype(rc)) {  /* different kinds are never equal */
      if (GETARG_A(i) == 0) dojump(L, pc, GETARG_sBx(*pc));
      pc++;
      vmnext;
    }
    if (ttisnumber(rb)) {
      if (luai_numeq(nvalue(rb), nvalue(rc)) == GETARG_A(i)) dojump(L, pc, GETARG_sBx(*pc));
      pc++;
      vmnext;
    }
    Protect(
      if (equalobj(L, rb, rc) == GETARG_A(i))
        dojump(L, pc, GETARG_sBx(*pc));
    )
    pc++;
    vmnext;
  }
  vmcase(LT) {
    TValue *rb = RKB(i);
    TValue *rc = RKC(i);
    if (ttisnumber(rb) && ttisnumber(rc)) {
      if (luai_numlt(nvalue(rb), nvalue(rc)) == GETARG_A(i)) dojump(L, pc, GETARG_sBx(*pc));
      pc++;
      vmnext;
    }
    Protect(
      if (luaV_lessthan(L, RKB(i), RKC(i)) == GETARG_A(i))
        dojump(L, pc, GETARG_sBx(*pc));
    )
    pc++;
    vmnext;
  }
  vmcase(LE) {
    TValue *rb = RKB(i);
    TValue *rc = RKC(i);
    if (ttisnumber(rb) && ttisnumber(rc)) {
      if (luai_numle(nvalue(rb), nvalue(rc)) == GETARG_A(i)) dojump(L, pc, GETARG_sBx(*pc));
      pc++;
      vmnext;
    }
    Protect(
      if (lessequal(L, RKB(i), RKC(i)) == GETARG_A(i))
        dojump(L, pc, GETARG_sBx(*pc));
    )
    pc++;
    vmnext;
  }
  vmcase(TEST) {
    if (l_isfalse(ra) != GETARG_C(i))
      dojump(L, pc, GETARG_sBx(*pc));
    pc++;
    vmnext;
  }
  vmcase(TESTSET) {
    TValue *rb = RB(i);
    if (l_isfalse(rb) != GETARG_C(i)) {
      setobjs2s(L, ra, rb);
      dojump(L, pc, GETARG_sBx(*pc));
    }
    pc++;
    vmnext;
  }
  vmcase(CALL) {
    int b = GETARG_B(i);
    int nresults = GETARG_C(i) - 1;
    if (b != 0) L->top = ra + b;  /* else the previous instruction set top */
    L->savedpc = pc;
    if (l_likely(ttisfunction(ra)) && !clvalue(ra)->c.isC) {
      /* a Lua function without varargs, with room for its frame and no
      ** call hook: the frame set up here, as luaD_precall would */
      LClosure *ncl = &clvalue(ra)->l;
      Proto *p = ncl->p;
      if (l_likely(!p->is_vararg && L->ci != L->end_ci &&
                   !(L->hookmask & LUA_MASKCALL) && !HARDSTACK &&
                   (char *)L->stack_last - (char *)L->top >
                       (ptrdiff_t)p->maxstacksize * (ptrdiff_t)sizeof(TValue))) {
        L->ci->savedpc = pc;
        CallInfo *ci = ++L->ci;
        ci->func = ra;
        base = ra + 1;
        StkId top = L->top;
        if (top > base + p->numparams) top = base + p->numparams;
        L->base = ci->base = base;
        ci->top = base + p->maxstacksize;
        ci->tailcalls = 0;
        ci->nresults = nresults;
        for (; top < ci->top; top++) setnilvalue(top);
        L->top = ci->top;
        L->savedpc = pc = p->code;
        cl = ncl;
        k = p->k;
        nexeccalls++;
        vmnext;
      }
    }
    switch (luaD_precall(L, ra, nresults)) {
      case PCRLUA: {
        nexeccalls++;
        goto reentry;  /* run the new Lua function here */
      }
      case PCRC: {
        /* a native function (precall called it): adjust the results */
        if (nresults >= 0) L->top = L->ci->top;
        base = L->base;
        vmnext;
      }
      default: {
        return;  /* yield */
      }
    }
  }
  vmcase(TAILCALL) {
    int b = GETARG_B(i);
    if (b != 0) L->top = ra + b;  /* else the previous instruction set top */
    L->savedpc = pc;
    lua_assert(GETARG_C(i) - 1 == LUA_MULTRET);
    switch (luaD_precall(L, ra, LUA_MULTRET)) {
      case PCRLUA: {
        /* put the new frame in place of the previous one */
        CallInfo *ci = L->ci - 1;  /* previous frame */
        StkId func = ci->func;
        StkId pfunc = (ci + 1)->func;  /* previous function index */
        if (L->openupval) luaF_close(L, ci->base);
        L->base = ci->base = ci->func + ((ci + 1)->base - pfunc);
        int aux;
        for (aux = 0; pfunc + aux < L->top; aux++)  /* move the frame down */
          setobjs2s(L, func + aux, pfunc + aux);
        ci->top = L->top = func + aux;  /* correct top */
        lua_assert(L->top == L->base + clvalue(func)->l.p->maxstacksize);
        ci->savedpc = L->savedpc;
        ci->tailcalls++;  /* one more call lost */
        L->ci--;  /* remove the new frame */
        goto reentry;
      }
      case PCRC: {  /* a native function (precall called it) */
        base = L->base;
        vmnext;
      }
      default: {
        return;  /* yield */
      }
    }
  }
  vmcase(RETURN) {
    int b = GETARG_B(i);
    if (b != 0) L->top = ra + b - 1;
    if (L->openupval && ngcotouv(L->openupval)->v >= base) luaF_close(L, base);
    L->savedpc = pc;
    if (l_likely(nexeccalls > 1 && !(L->hookmask & LUA_MASKRET))) {
      /* back to a Lua function running here: luaD_poscall's work */
      CallInfo *ci = L->ci--;
      StkId res = ci->func;
      int wanted = ci->nresults;
      L->base = (ci - 1)->base;
      L->savedpc = (ci - 1)->savedpc;
      StkId top = L->top;
      int n = wanted;
      for (; n != 0 && ra < top; n--) setobjs2s(L, res++, ra++);
      for (; n > 0; n--) setnilvalue(res++);
      L->top = (wanted == LUA_MULTRET) ? res : L->ci->top;
      nexeccalls--;
      goto reentry;
    }
    b = luaD_poscall(L, ra);
    if (--nexeccalls == 0)  /* was the previous function running here? */
      return;  /* no: return */
    /* yes: continue its execution */
    if (b) L->top = L->ci->top;
    lua_assert(isLua(L->ci));
    goto reentry;
  }
  vmcase(FORLOOP) {
    lua_Number step = nvalue(ra + 2);
    lua_Number idx = luai_numadd(nvalue(ra), step);  /* increment the index */
    lua_Number limit = nvalue(ra + 1);
    if (luai_numlt(0, step) ? luai_numle(idx, limit) : luai_numle(limit, idx)) {
      dojump(L, pc, GETARG_sBx(i));  /* jump back */
      setnvalue(ra, idx);  /* update the internal index... */
      setnvalue(ra + 3, idx);  /* ...and the external one */
    }
    vmnext;
  }
  vmcase(FORPREP) {
    const TValue *init = ra;
    const TValue *plimit = ra + 1;
    const TValue *pstep = ra + 2;
    L->savedpc = pc;  /* the next steps may raise errors */
    if (!tonumber(init, ra))
      luaG_runerror(L, LUA_QL("for") " initial value must be a number");
    else if (!tonumber(plimit, ra + 1))
      luaG_runerror(L, LUA_QL("for") " limit must be a number");
    else if (!tonumber(pstep, ra + 2))
      luaG_runerror(L, LUA_QL("for") " step must be a number");
    setnvalue(ra, luai_numsub(nvalue(ra), nvalue(pstep)));
    dojump(L, pc, GETARG_sBx(i));
    vmnext;
  }
  vmcase(TFORLOOP) {
    StkId cb = ra + 3;  /* call base */
    setobjs2s(L, cb + 2, ra + 2);
    setobjs2s(L, cb + 1, ra + 1);
    setobjs2s(L, cb, ra);
    L->top = cb + 3;  /* function and two arguments (state and index) */
    TValue out[2];
    int nr = fast_iterate(L, ra, out);
    if (nr >= 0) {
      /* the iterator's results, adjusted as luaD_poscall does, and the
      ** collector step luaD_call takes after the call */
      int wanted = GETARG_C(i);
      for (int j = 0; j < wanted; j++) {
        if (j < nr) {
          setobj2s(L, cb + j, &out[j]);
        } else {
          setnilvalue(cb + j);
        }
      }
      L->top = cb + wanted;
      Protect(luaC_checkGC(L));
    } else {
      Protect(luaD_call(L, cb, GETARG_C(i)));
    }
    L->top = L->ci->top;
    cb = RA(i) + 3;  /* the call may have moved the stack */
    if (!ttisnil(cb)) {  /* continue the loop? */
      setobjs2s(L, cb - 1, cb);  /* save the control variable */
      dojump(L, pc, GETARG_sBx(*pc));  /* jump back */
    }
    pc++;
    vmnext;
  }
  vmcase(SETLIST) {
    int n = GETARG_B(i);
    lu_int32 c = (lu_int32)GETARG_C(i);
    /* values up to the top: they may lie above the frame's top, so the top
    ** stays above them (for the collector) until they are stored */
    int open = (n == 0);
    if (open) n = cast_int(L->top - ra) - 1;
    if (c == 0) c = *pc++;  /* the batch number is the whole next word */
    if (ttistable(ra)) {  /* anything else: nothing to fill */
      L->savedpc = pc;  /* resizing may raise a memory error */
      Table *h = hvalue(ra);
      long long last = ((long long)c - 1) * LFIELDS_PER_FLUSH + n;
      if (last > h->sizearray) {  /* make room at once, for twice the need */
        long long want = last * 2;
        luaH_resizearray(L, h, want > MAX_INT ? MAX_INT : (int)want);
      }
      for (; n > 0; n--) {
        TValue *val = ra + n;
        /* a loaded chunk may give batch number 0: last can be below 1 */
        TValue *slot = (last >= 1 && last <= h->sizearray) ? &h->array[last - 1]
                                                           : luaH_setnum(L, h, (int)last);
        setobj2t(L, slot, val);
        last--;
        luaC_barriert(L, h, val);
      }
    }
    if (open) L->top = L->ci->top;
    vmnext;
  }
  vmcase(CLOSE) {
    luaF_close(L, ra);
    vmnext;
  }
  vmcase(CLOSURE) {
    Proto *p = cl->p->p[GETARG_Bx(i)];
    int nup = p->nups;
    Closure *ncl;
    Protect(ncl = luaF_newLclosure(L, nup, cl->env));
    ncl->l.p = p;
    /* anchor the closure before its upvalues are found: finding one may
       allocate, and a failed allocation collects before it retries */
    setclvalue(L, RA(i), ncl);
    for (int j = 0; j < nup; j++, pc++) {
      if (GET_OPCODE(*pc) == OP_GETUPVAL)
        ncl->l.upvals[j] = cl->upvals[GETARG_B(*pc)];
      else {
        lua_assert(GET_OPCODE(*pc) == OP_MOVE);
        ncl->l.upvals[j] = luaF_findupval(L, base + GETARG_B(*pc));
      }
    }
    Protect(luaC_checkGC(L));
    vmnext;
  }
  vmcase(VARARG) {
    int b = GETARG_B(i) - 1;
    CallInfo *ci = L->ci;
    int n = cast_int(ci->base - ci->func) - cl->p->numparams - 1;
    if (b == LUA_MULTRET) {
      Protect(luaD_checkstack(L, n));
      ra = RA(i);  /* the call above may have moved the stack */
      b = n;
      L->top = ra + b;
    }
    for (int j = 0; j < b; j++) {
      if (j < n) {
        setobj2s(L, ra + j, ci->base - n + j);
      } else {
        setnilvalue(ra + j);
      }
    }
    vmnext;
  }

  /* vector opcodes: value forms write R(C), modifying forms R(A) */
  vmcase(V2_SET)             { vvec2(RC(i), vargs2(num, num), (r[0] = nvalue(ra), r[1] = nvalue(rb))); vmnext; }
  vmcase(V2_SET_INDEX)       { vmodify(vargs2(v2, num), setcomponent(2, rb)); vmnext; }
  vmcase(V2_SETLENGTH)       { vmodify(vargs2(v2, num), luaVec_resize2(vf(ra), vf(ra), nvalue(rb))); vmnext; }
  vmcase(V2_INDEX)           { vnumber(vargs1(v2); lua_assert(GETARG_B(i) <= 1), vf(ra)[GETARG_B(i)]); vmnext; }
  vmcase(V2_MAG)             { vnumber(vargs1(v2), (float)luaVec_len2(vf(ra))); vmnext; }
  vmcase(V2_MAGSQUARED)      { vnumber(vargs1(v2), luaVec_dot2(vf(ra), vf(ra))); vmnext; }
  vmcase(V2_NORMALISE)       { vvec2(RC(i), vargs1(v2), luaVec_normalise2(r, vf(ra))); vmnext; }
  vmcase(V2_SCALARPROD)      { vnumber(vargs2(v2, v2), luaVec_dot2(vf(ra), vf(rb))); vmnext; }
  vmcase(V2_ROTATEAROUNDORIGIN) {
    vvec2(RC(i), vargs2(v2, num), luaVec_rotateacw2(r, vf(ra), nvalue(rb)));
    vmnext;
  }
  vmcase(V2_CROSSPRODUCTSIGNEDMAG) { vnumber(vargs2(v2, v2), luaVec_crossmag2(vf(ra), vf(rb))); vmnext; }
  vmcase(V2_GETCLOCKWISEANGLETO)   { vnumber(vargs2(v2, v2), luaVec_angleto2(vf(ra), vf(rb))); vmnext; }
  vmcase(V2_TOVECTOR3) {
    vvec3(RC(i), vargs2(v2, num), (r[0] = vf(ra)[0], r[1] = vf(ra)[1], r[2] = nvalue(rb)));
    vmnext;
  }
  vmcase(V2_GETRIGHTVECTOR)  { vvec2(RC(i), vargs1(v2), luaVec_right2(r, vf(ra))); vmnext; }
  vmcase(V2_ISVECTOR2)       { vbool(vargs0, ttisvector2(ra)); vmnext; }
  vmcase(V2_TOSTRING)        { vstring2(0); vmnext; }
  vmcase(V2_TOSIMPLESTRING)  { vstring2(1); vmnext; }
  vmcase(V2_ISZERO)          { vbool(vargs1(v2), luaVec_iszero2(vf(ra))); vmnext; }
  vmcase(V2_ROTATE)          { vvec2(RC(i), vargs2(v2, num), luaVec_rotatecw2(r, vf(ra), nvalue(rb))); vmnext; }
  vmcase(V2_RESIZE)          { vvec2(RC(i), vargs2(v2, num), luaVec_resize2(r, vf(ra), nvalue(rb))); vmnext; }
  vmcase(V2_SET_NORMALISE)   { vmodify(vargs1(v2), luaVec_normalise2(vf(ra), vf(ra))); vmnext; }
  vmcase(V2_SET_ROTATEAROUNDORIGIN) {
    vmodify(vargs2(v2, num), luaVec_rotateacw2(vf(ra), vf(ra), nvalue(rb)));
    vmnext;
  }
  vmcase(V2_SET_RIGHTVECTOR) { vmodify(vargs1(v2), luaVec_right2(vf(ra), vf(ra))); vmnext; }
  vmcase(V2_SET_ROTATE)      { vmodify(vargs2(v2, num), luaVec_rotatecw2(vf(ra), vf(ra), nvalue(rb))); vmnext; }
  vmcase(V2_SET_FROMVECTOR3) {  /* R(A) may hold anything before */
    vvec2(ra, vargsB(v3), (r[0] = vf(rb)[0], r[1] = vf(rb)[1]));
    vmnext;
  }
  vmcase(V3_DOT)             { vnumber(vargs2(v3, v3), luaVec_dot3(vf(ra), vf(rb))); vmnext; }
  vmcase(V3_CROSS)           { vvec3(RC(i), vargs2(v3, v3), luaVec_cross3(r, vf(ra), vf(rb))); vmnext; }
  vmcase(V3_ROTATEAROUND) {
    vvec3(NEXTA, vargs3(v3, v3, num), luaVec_rotatearound3(r, vf(ra), vf(rb), nvalue(rc)));
    vmnext;
  }
  vmcase(V3_ROT90CWABOUTX)   { vvec3(RC(i), vargs1(v3), luaVec_rot90(r, vf(ra), LUAVEC_CWX)); vmnext; }
  vmcase(V3_ROT90CWABOUTY)   { vvec3(RC(i), vargs1(v3), luaVec_rot90(r, vf(ra), LUAVEC_CWY)); vmnext; }
  vmcase(V3_ROT90CWABOUTZ)   { vvec3(RC(i), vargs1(v3), luaVec_rot90(r, vf(ra), LUAVEC_CWZ)); vmnext; }
  vmcase(V3_ROT90ACWABOUTX)  { vvec3(RC(i), vargs1(v3), luaVec_rot90(r, vf(ra), LUAVEC_ACWX)); vmnext; }
  vmcase(V3_ROT90ACWABOUTY)  { vvec3(RC(i), vargs1(v3), luaVec_rot90(r, vf(ra), LUAVEC_ACWY)); vmnext; }
  vmcase(V3_ROT90ACWABOUTZ)  { vvec3(RC(i), vargs1(v3), luaVec_rot90(r, vf(ra), LUAVEC_ACWZ)); vmnext; }
  vmcase(V3_MAG)             { vnumber(vargs1(v3), (float)luaVec_len3(vf(ra))); vmnext; }
  vmcase(V3_MAGSQUARED)      { vnumber(vargs1(v3), luaVec_dot3(vf(ra), vf(ra))); vmnext; }
  vmcase(V3_NORMALISE)       { vvec3(RC(i), vargs1(v3), luaVec_normalise3(r, vf(ra))); vmnext; }
  vmcase(V3_INDEX)           { vnumber(vargs1(v3); lua_assert(GETARG_B(i) <= 2), vf(ra)[GETARG_B(i)]); vmnext; }
  vmcase(V3_ISVECTOR3)       { vbool(vargs0, ttisvector3(ra)); vmnext; }
  vmcase(V3_TOVECTOR2)       { vvec2(RC(i), vargs1(v3), (r[0] = vf(ra)[0], r[1] = vf(ra)[2])); vmnext; }
  vmcase(V3_RESIZE)          { vvec3(RC(i), vargs2(v3, num), luaVec_resize3(r, vf(ra), nvalue(rb))); vmnext; }
  vmcase(V3_SETLENGTH)       { vmodify(vargs2(v3, num), luaVec_resize3(vf(ra), vf(ra), nvalue(rb))); vmnext; }
  vmcase(V3_SET_NORMALISE)   { vmodify(vargs1(v3), luaVec_normalise3(vf(ra), vf(ra))); vmnext; }
  vmcase(V3_SET_CROSS)       { vmodify(vargs2(v3, v3), luaVec_cross3(vf(ra), vf(ra), vf(rb))); vmnext; }
  vmcase(V3_SET_ROTATEAROUND) {
    vmodify(vargs3(v3, v3, num), luaVec_rotatearound3(vf(ra), vf(ra), vf(rb), nvalue(rc)));
    vmnext;
  }
  vmcase(V3_SET_ROT90CWABOUTX)  { vmodify(vargs1(v3), luaVec_rot90(vf(ra), vf(ra), LUAVEC_CWX)); vmnext; }
  vmcase(V3_SET_ROT90CWABOUTY)  { vmodify(vargs1(v3), luaVec_rot90(vf(ra), vf(ra), LUAVEC_CWY)); vmnext; }
  vmcase(V3_SET_ROT90CWABOUTZ)  { vmodify(vargs1(v3), luaVec_rot90(vf(ra), vf(ra), LUAVEC_CWZ)); vmnext; }
  vmcase(V3_SET_ROT90ACWABOUTX) { vmodify(vargs1(v3), luaVec_rot90(vf(ra), vf(ra), LUAVEC_ACWX)); vmnext; }
  vmcase(V3_SET_ROT90ACWABOUTY) { vmodify(vargs1(v3), luaVec_rot90(vf(ra), vf(ra), LUAVEC_ACWY)); vmnext; }
  vmcase(V3_SET_ROT90ACWABOUTZ) { vmodify(vargs1(v3), luaVec_rot90(vf(ra), vf(ra), LUAVEC_ACWZ)); vmnext; }
  vmcase(V3_SET_FROMVECTOR2) {  /* R(A) may hold anything before */
    vvec3(ra, vargsBC(v2, num), (r[0] = vf(rb)[0], r[1] = vf(rb)[1], r[2] = nvalue(rc)));
    vmnext;
  }
  vmcase(V3_SET) {
    vvec3(NEXTA, vargs3(num, num, num), (r[0] = nvalue(ra), r[1] = nvalue(rb), r[2] = nvalue(rc)));
    vmnext;
  }
  vmcase(V3_SET_INDEX)       { vmodify(vargs2(v3, num), setcomponent(3, rb)); vmnext; }

vector_type_error:
  /* an operand of a vector opcode holds the wrong kind of value */
  L->savedpc = pc;
  luaG_typeerror(L, vbad, "perform arithmetic on");
  return;  /* not reached */
}
