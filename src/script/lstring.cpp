/*
** String table: every string is interned once; the bucket array grows
** and shrinks in place.
*/
#include <string.h>

#include "lstring.h"

#include "ldo.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"

unsigned int luaS_hash(const char *str, size_t l) {
  unsigned int h = cast(unsigned int, l);  /* seed */
  size_t step = (l >> 5) + 1;  /* if string is too long, don't hash all its chars */
  for (size_t l1 = l; l1 >= step; l1 -= step)  /* compute hash */
    h = h ^ ((h << 5) + (h >> 2) + cast(unsigned char, str[l1 - 1]));
  return h;
}

/* empties buckets 0 .. oldsize-1, putting each string at the head of its
** bucket for `newsize' buckets */
static void rehash(GCObject **hash, int oldsize, int newsize) {
  for (int i = 0; i < oldsize; i++) {
    GCObject *p = hash[i];
    hash[i] = NULL;
    while (p) {
      GCObject *next = p->gch.next;
      unsigned int h = gco2ts(p)->hash;
      int h1 = lmod(h, newsize);
      p->gch.next = hash[h1];
      hash[h1] = p;
      p = next;
    }
  }
}

/*
** Reallocates the bucket array.  The collector is kept out meanwhile: an
** allocator that collects and retries on failure must not let the sweep
** resize this same array underneath the reallocation.  An error unwinding
** from here restores the flag (luaD_rawrunprotected).
*/
static GCObject **reallochash(lua_State *L, GCObject **block, int oldsize, int newsize) {
  global_State *g = G(L);
  lu_byte flag = g->gcflag;
  g->gcflag |= GCFLAG_BUSY;
  luaM_reallocvector(L, block, oldsize, newsize, GCObject *);
  g->gcflag = flag;
  return block;
}

void luaS_resize(lua_State *L, int newsize) {
  global_State *g = G(L);
  stringtable *tb = &g->strt;
  int oldsize = tb->size;
  if (g->gcstate == GCSsweepstring) return;  /* cannot resize during GC traverse */
  if (newsize > oldsize) {
    tb->hash = reallochash(L, tb->hash, oldsize, newsize);
    for (int i = oldsize; i < newsize; i++) tb->hash[i] = NULL;
    tb->size = newsize;
    rehash(tb->hash, oldsize, newsize);
  }
  else if (newsize < oldsize) {
    rehash(tb->hash, oldsize, newsize);  /* every string now below newsize */
    tb->size = newsize;
    tb->hash = reallochash(L, tb->hash, oldsize, newsize);
  }
}

static TString *newlstr(lua_State *L, const char *str, size_t l, unsigned int h) {
  stringtable *tb = &G(L)->strt;
  if (l > MAX_SIZET - sizeof(TString) - 1) luaM_toobig(L);
  /* grow the table before the new string is linked */
  if (tb->nuse + 1 > cast(lu_int32, tb->size) && tb->size < 0x3FFFFFFF)
    luaS_resize(L, tb->size * 2);
  TString *ts = cast(TString *, luaM_malloc(L, (l + 1) * sizeof(char) + sizeof(TString)));
  ts->tsv.len = l;
  ts->tsv.hash = h;
  ts->tsv.marked = luaC_white(G(L));
  ts->tsv.tt = LUA_TSTRING;
  ts->tsv.reserved = 0;
  memcpy(ts + 1, str, l * sizeof(char));
  (cast(char *, ts + 1))[l] = '\0';  /* ending 0 */
  int b = lmod(h, tb->size);  /* the size may have changed during the allocation */
  ts->tsv.next = tb->hash[b];  /* chain new entry */
  tb->hash[b] = obj2gco(ts);
  tb->nuse++;
  return ts;
}

TString *luaS_newlstr(lua_State *L, const char *str, size_t l) {
  if (l == 0) str = "";  /* an empty string may come without a buffer */
  unsigned int h = luaS_hash(str, l);
  for (GCObject *o = G(L)->strt.hash[lmod(h, G(L)->strt.size)]; o != NULL; o = o->gch.next) {
    TString *ts = rawgco2ts(o);
    if (ts->tsv.len == l && (memcmp(str, getstr(ts), l) == 0)) {
      /* string may be dead */
      if (isdead(G(L), o)) changewhite(o);
      return ts;
    }
  }
  return newlstr(L, str, l, h);  /* not found */
}

TString *luaS_openlstr(lua_State *L, size_t l) {
  stringtable *tb = &G(L)->strt;
  if (l > MAX_SIZET - sizeof(TString) - 1) luaM_toobig(L);
  /* the table grows now, so that closing the string allocates nothing */
  if (tb->nuse + 1 > cast(lu_int32, tb->size) && tb->size < 0x3FFFFFFF)
    luaS_resize(L, tb->size * 2);
  TString *ts = cast(TString *, luaM_malloc(L, sizestring(l)));
  ts->tsv.len = l;
  return ts;
}

TString *luaS_closelstr(lua_State *L, TString *ts) {
  stringtable *tb = &G(L)->strt;
  size_t l = ts->tsv.len;
  const char *str = getstr(ts);
  unsigned int h = luaS_hash(str, l);
  for (GCObject *o = tb->hash[lmod(h, tb->size)]; o != NULL; o = o->gch.next) {
    TString *old = rawgco2ts(o);
    if (old->tsv.len == l && memcmp(str, getstr(old), l) == 0) {
      if (isdead(G(L), o)) changewhite(o);
      luaM_freemem(L, ts, sizestring(l));
      return old;
    }
  }
  ts->tsv.hash = h;
  ts->tsv.marked = luaC_white(G(L));
  ts->tsv.tt = LUA_TSTRING;
  ts->tsv.reserved = 0;
  (cast(char *, ts + 1))[l] = '\0';
  int b = lmod(h, tb->size);
  ts->tsv.next = tb->hash[b];
  tb->hash[b] = obj2gco(ts);
  tb->nuse++;
  return ts;
}

Udata *luaS_newudata(lua_State *L, size_t s, Table *e) {
  Udata *u;
  if (s > MAX_SIZET - sizeof(Udata)) luaM_toobig(L);
  u = cast(Udata *, luaM_malloc(L, s + sizeof(Udata)));
  u->uv.marked = luaC_white(G(L));  /* is not finalized */
  u->uv.tt = LUA_TUSERDATA;
  u->uv.len = s;
  u->uv.metatable = NULL;
  u->uv.env = e;
  /* chain it on udata list (after main thread) */
  u->uv.next = G(L)->mainthread->next;
  G(L)->mainthread->next = obj2gco(u);
  return u;
}
