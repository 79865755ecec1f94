/*
** Interface to the memory manager, and the malloc-backed allocation
** function used until a host supplies its own.
*/
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "lmem.h"

#include "ldebug.h"
#include "ldo.h"
#include "lgc.h"
#include "lobject.h"
#include "lstate.h"

#define MINSIZEARRAY 4

void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elems, int limit,
                    const char *errormsg) {
  void *newblock;
  int newsize;
  if (*size >= limit / 2) {  /* cannot double it? */
    if (*size >= limit)  /* cannot grow even a little? */
      luaG_runerror(L, "%s", errormsg);
    newsize = limit;  /* still have at least one free place */
  }
  else {
    newsize = (*size) * 2;
    if (newsize < MINSIZEARRAY) newsize = MINSIZEARRAY;  /* minimum size */
  }
  newblock = luaM_reallocv(L, block, *size, newsize, size_elems);
  *size = newsize;  /* update only when everything else is OK */
  return newblock;
}

void *luaM_toobig(lua_State *L) {
  luaG_runerror(L, "memory allocation error: block too big");
  return NULL;  /* to avoid warnings */
}

/* generic allocation routine */
void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize) {
  global_State *g = G(L);
  lu_byte allocating = g->allocating;
  g->allocating = 1;
  block = (*g->frealloc)(g->ud, block, osize, nsize);
  g->allocating = allocating;
  if (block == NULL && nsize > 0) luaD_throw(L, LUA_ERRMEM);
  g->totalbytes = (g->totalbytes - osize) + nsize;
  return block;
}

/*
** The malloc-backed allocator.  It remembers the blocks it handed out in
** an open-addressing pointer set, so a block it does not own is never
** passed to free or realloc.
*/
struct luaM_MallocAlloc {
  void **slots;      /* the set: NULL empty, TOMBSTONE removed */
  size_t capacity;   /* power of two, or 0 */
  size_t count;      /* live entries */
  size_t used;       /* live + removed entries */
  lua_State *L;      /* state to collect in before a retry, or NULL */
  int ownedbystate;  /* freed by lua_close */
  long failafter;    /* successes before refusals start; < 0: never */
  long failcount;    /* refusals to serve, 0: unlimited */
  long failed;       /* refusals served so far */
  long retries;      /* collections started after a failure */
};

static void *const TOMBSTONE = cast(void *, &TOMBSTONE);

static size_t ptrhash(void *p, size_t mask) {
  uint64_t x = cast(uint64_t, cast(uintptr_t, p));
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return cast(size_t, x) & mask;
}

static size_t findslot(const luaM_MallocAlloc *a, void *p) {
  size_t mask = a->capacity - 1;
  size_t i = ptrhash(p, mask);
  while (a->slots[i] != NULL && a->slots[i] != p) i = (i + 1) & mask;
  return i;
}

static int owns(const luaM_MallocAlloc *a, void *p) {
  return a->capacity != 0 && a->slots[findslot(a, p)] == p;
}

static int setgrow(luaM_MallocAlloc *a) {
  size_t ncap = a->capacity ? a->capacity * 2 : 1024;
  while (a->count * 2 >= ncap) ncap *= 2;
  void **ns = cast(void **, calloc(ncap, sizeof(void *)));
  if (ns == NULL) return 0;
  void **old = a->slots;
  size_t oldcap = a->capacity;
  a->slots = ns;
  a->capacity = ncap;
  a->used = a->count;
  for (size_t i = 0; i < oldcap; i++) {
    void *p = old[i];
    if (p != NULL && p != TOMBSTONE) a->slots[findslot(a, p)] = p;
  }
  free(old);
  return 1;
}

/* room for one more entry, so the insert after a reallocation cannot fail */
static int reserve(luaM_MallocAlloc *a) {
  if ((a->used + 1) * 2 > a->capacity) return setgrow(a);
  return 1;
}

static void setinsert(luaM_MallocAlloc *a, void *p) {
  size_t mask = a->capacity - 1;
  size_t i = ptrhash(p, mask);
  while (a->slots[i] != NULL && a->slots[i] != TOMBSTONE) i = (i + 1) & mask;
  if (a->slots[i] == NULL) a->used++;
  a->slots[i] = p;
  a->count++;
}

static void setremove(luaM_MallocAlloc *a, void *p) {
  size_t i = findslot(a, p);
  if (a->slots[i] == p) {
    a->slots[i] = TOMBSTONE;
    a->count--;
  }
}

static int refuse(luaM_MallocAlloc *a) {
  if (a->failafter < 0) return 0;
  if (a->failafter > 0) {
    a->failafter--;
    return 0;
  }
  if (a->failcount != 0 && a->failed >= a->failcount) return 0;
  a->failed++;
  return 1;
}

static void *attempt(luaM_MallocAlloc *a, void *ptr, size_t nsize) {
  if (refuse(a) || !reserve(a)) return NULL;
  if (ptr == NULL) {
    void *nb = malloc(nsize);
    if (nb != NULL) setinsert(a, nb);
    return nb;
  }
  setremove(a, ptr);
  void *nb = realloc(ptr, nsize);
  setinsert(a, (nb != NULL) ? nb : ptr);  /* a failed realloc keeps the block */
  return nb;
}

void *luaM_mallocalloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  luaM_MallocAlloc *a = cast(luaM_MallocAlloc *, ud);
  (void)osize;
  if (ptr != NULL && !owns(a, ptr)) return NULL;  /* not ours: leave it alone */
  if (nsize == 0) {
    if (ptr != NULL) {
      setremove(a, ptr);
      free(ptr);
    }
    return NULL;
  }
  void *nb = attempt(a, ptr, nsize);
  if (nb == NULL && a->L != NULL) {  /* collect once and retry */
    a->retries++;
    luaC_fullgc(a->L);
    nb = attempt(a, ptr, nsize);
  }
  return nb;
}

luaM_MallocAlloc *luaM_newmallocalloc(void) {
  luaM_MallocAlloc *a = cast(luaM_MallocAlloc *, calloc(1, sizeof(luaM_MallocAlloc)));
  if (a != NULL) a->failafter = -1;
  return a;
}

void luaM_deletemallocalloc(luaM_MallocAlloc *a) {
  if (a == NULL) return;
  free(a->slots);
  free(a);
}

lua_State *luaM_newstate(void) {
  luaM_MallocAlloc *a = luaM_newmallocalloc();
  if (a == NULL) return NULL;
  lua_State *L = lua_newstate(luaM_mallocalloc, a);
  if (L == NULL) {
    luaM_deletemallocalloc(a);
    return NULL;
  }
  a->L = L;
  a->ownedbystate = 1;
  return L;
}

luaM_MallocAlloc *luaM_getmallocalloc(lua_State *L) {
  global_State *g = G(L);
  if (g->frealloc != luaM_mallocalloc) return NULL;
  luaM_MallocAlloc *a = cast(luaM_MallocAlloc *, g->ud);
  return a->ownedbystate ? a : NULL;
}

/* called by lua_close once the state's memory is gone */
void luaM_closemallocalloc(lua_Alloc f, void *ud) {
  if (f != luaM_mallocalloc) return;
  luaM_MallocAlloc *a = cast(luaM_MallocAlloc *, ud);
  if (a->ownedbystate) luaM_deletemallocalloc(a);
}

void luaM_setallocfail(luaM_MallocAlloc *a, long after, long failcount) {
  a->failafter = after;
  a->failcount = failcount;
  a->failed = 0;
}

size_t luaM_ownedblocks(const luaM_MallocAlloc *a) { return a->count; }

long luaM_allocretries(const luaM_MallocAlloc *a) { return a->retries; }
