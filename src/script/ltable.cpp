/*
** Script tables: an array part for integer keys 1..sizearray and a hash
** part of 2^lsizenode nodes chained by scatter with Brent's variation.
** A resize reshapes the hash part inside its own block: surviving nodes
** stay in place or move to a free node, then every node is linked at its
** main position (luaH_placenode).  Once resized, a hash part never returns
** to the shared dummy node.
*/
#include <math.h>
#include <string.h>

#include "ltable.h"

#include "ldebug.h"
#include "ldo.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"

/* max size of array part is 2^MAXBITS */
#define MAXBITS   26
#define MAXASIZE  (1 << MAXBITS)

#define dummynode luaH_dummynode

const Node luaH_dummynode_ = {
  {{NULL}, LUA_TNIL},  /* value */
  {{{NULL}, LUA_TNIL, NULL}}  /* key */
};

#define hashpow2(t, n)   (gnode(t, cast(size_t, cast(unsigned int, (n)) & (t)->nodemask)))
#define hashstr(t, str)  hashpow2(t, (str)->tsv.hash)
#define hashboolean(t, p) hashpow2(t, p)

/* for other types, it is better to avoid modulus by power of 2, as
** they tend to have many 2 factors */
#define hashmod(t, n)    (gnode(t, ((n) % ((sizenode(t) - 1) | 1))))
#define hashpointer(t, p) hashmod(t, IntPoint(p))

static lu_int32 floatbits(float f) {
  lu_int32 u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

/* +0 and -0 share node 0; otherwise the float's bit pattern */
static Node *hashnum(const Table *t, lua_Number n) {
  if (n == 0) return gnode(t, 0);
  return hashmod(t, floatbits(n));
}

/* the sum of the components' bit patterns, zeros (either sign) as 0 */
static Node *hashvec(const Table *t, const TValue *key, int ncomp) {
  lu_int32 s = 0;
  for (int i = 0; i < ncomp; i++) {
    float c = key->value.v[i];
    if (c != 0) s += floatbits(c);
  }
  return hashmod(t, s);
}

/* main position of a key: where its collision chain starts */
Node *luaH_mainposition(const Table *t, const TValue *key) {
  switch (ttype(key)) {
    case LUA_TNUMBER:
      return hashnum(t, nvalue(key));
    case LUA_TVECTOR2:
      return hashvec(t, key, 2);
    case LUA_TVECTOR3:
      return hashvec(t, key, 3);
    case LUA_TSTRING:
      return hashstr(t, rawtsvalue(key));
    case LUA_TBOOLEAN:
      return hashboolean(t, bvalue(key));
    case LUA_TLIGHTUSERDATA:
      return hashpointer(t, pvalue(key));
    default:
      return hashpointer(t, gcvalue(key));
  }
}

#define mainposition luaH_mainposition

/* the integer k when `key' is a number equal to it, else -1 */
static int arrayindex(const TValue *key) {
  if (ttisnumber(key)) {
    lua_Number n = nvalue(key);
    int k;
    lua_number2int(k, n);
    if (luai_numeq(cast_num(k), n)) return k;
  }
  return -1;
}

/*
** The index of a key in a traversal: array part first (0..sizearray-1),
** then the nodes.  The beginning of a traversal is signalled by -1, a key
** that is not in the table by -2.
*/
static int findindex(Table *t, StkId key) {
  int i;
  if (ttisnil(key)) return -1;  /* first iteration */
  i = arrayindex(key);
  if (0 < i && i <= t->sizearray)  /* is `key' inside array part? */
    return i - 1;  /* yes; that's the index (corrected to C) */
  Node *n = mainposition(t, key);
  do {  /* check whether `key' is somewhere in the chain */
    /* key may be dead already, but it is ok to use it in `next' */
    if (luaO_rawequalObj(key2tval(n), key) ||
        (ttype(gkey(n)) == LUA_TDEADKEY && iscollectable(key) &&
         gcvalue(gkey(n)) == gcvalue(key))) {
      i = cast_int(n - gnode(t, 0));  /* key index in hash table */
      /* hash elements are numbered after array ones */
      return i + t->sizearray;
    }
    n = gnext(n);
  } while (n);
  return -2;  /* key not found */
}

int luaH_next(lua_State *L, Table *t, StkId key) {
  int r = luaH_trynext(t, key);
  if (r < 0) luaG_runerror(L, "invalid key to " LUA_QL("next"));
  return r;
}

int luaH_trynext(Table *t, StkId key) {
  int i = findindex(t, key);  /* find original element */
  if (i == -2) return -1;
  for (i++; i < t->sizearray; i++) {  /* try first array part */
    if (!ttisnil(&t->array[i])) {  /* a non-nil value? */
      setnvalue(key, cast_num(i + 1));
      key[1] = t->array[i];
      return 1;
    }
  }
  for (i -= t->sizearray; i < sizenode(t); i++) {  /* then hash part */
    if (!ttisnil(gval(gnode(t, i)))) {  /* a non-nil value? */
      *key = *key2tval(gnode(t, i));
      key[1] = *gval(gnode(t, i));
      return 1;
    }
  }
  return 0;  /* no more elements */
}

/*
** {=============================================================
** Rehash
** ==============================================================
*/

static int computesizes(int nums[], int *narray) {
  int i;
  int twotoi;  /* 2^i */
  int a = 0;  /* number of elements smaller than 2^i */
  int na = 0;  /* number of elements to go to array part */
  int n = 0;  /* optimal size for array part */
  for (i = 0, twotoi = 1; twotoi / 2 < *narray; i++, twotoi *= 2) {
    if (nums[i] > 0) {
      a += nums[i];
      if (a > twotoi / 2) {  /* more than half elements present? */
        n = twotoi;  /* optimal size (till now) */
        na = a;  /* all elements smaller than n will go to array part */
      }
    }
    if (a == *narray) break;  /* all elements already counted */
  }
  *narray = n;
  lua_assert(*narray / 2 <= na && na <= *narray);
  return na;
}

static int countint(const TValue *key, int *nums) {
  int k = arrayindex(key);
  if (0 < k && k <= MAXASIZE) {  /* is `key' an appropriate array index? */
    nums[ceillog2(k)]++;  /* count as such */
    return 1;
  }
  return 0;
}

static int numusearray(const Table *t, int *nums) {
  int lg;
  int ttlg;  /* 2^lg */
  int ause = 0;  /* summation of `nums' */
  int i = 1;  /* count to traverse all array keys */
  for (lg = 0, ttlg = 1; lg <= MAXBITS; lg++, ttlg *= 2) {  /* for each slice */
    int lc = 0;  /* counter */
    int lim = ttlg;
    if (lim > t->sizearray) {
      lim = t->sizearray;  /* adjust upper limit */
      if (i > lim) break;  /* no more elements to count */
    }
    /* count elements in range (2^(lg-1), 2^lg] */
    for (; i <= lim; i++) {
      if (!ttisnil(&t->array[i - 1])) lc++;
    }
    nums[lg] += lc;
    ause += lc;
  }
  return ause;
}

static int numusehash(const Table *t, int *nums, int *pnasize) {
  int totaluse = 0;  /* total number of elements */
  int ause = 0;  /* summation of `nums' */
  int i = sizenode(t);
  while (i--) {
    Node *n = &t->node[i];
    if (!ttisnil(gval(n))) {
      ause += countint(key2tval(n), nums);
      totaluse++;
    }
  }
  *pnasize += ause;
  return totaluse;
}

static void setarrayvector(lua_State *L, Table *t, int size) {
  luaM_reallocvector(L, t->array, t->sizearray, size, TValue);
  for (int i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
  t->sizearray = size;
}

/* a fresh hash part of at least `size' entries (luaH_new only) */
static void setnodevector(lua_State *L, Table *t, int size) {
  int lsize;
  if (size == 0) {  /* no elements to hash part? */
    t->node = dummynode;  /* use common `dummynode' */
    lsize = 0;
  }
  else {
    lsize = ceillog2(size);
    if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
    size = twoto(lsize);
    t->node = luaM_newvector(L, size, Node);
    for (int i = 0; i < size; i++) {
      Node *n = gnode(t, i);
      gnext(n) = NULL;
      setnilvalue(gkey(n));
      setnilvalue(gval(n));
    }
  }
  t->lsizenode = cast_byte(lsize);
  t->nodemask = cast(unsigned int, twoto(lsize) - 1);
  t->lastfree = gnode(t, size);  /* all positions are free */
}

static Node *getfreepos(Table *t) {
  while (t->lastfree > t->node) {
    t->lastfree--;
    if (ttisnil(gkey(t->lastfree))) return t->lastfree;
  }
  return NULL;  /* could not find a free place */
}

void luaH_movetoarray(Table *t, Node *n, int k) {
  lua_assert(1 <= k && k <= t->sizearray);
  t->array[k - 1] = *gval(n);
  setnilvalue(gkey(n));
  setnilvalue(gval(n));
}

/*
** Links node `n' at its key's main position.  Returns 0 when the contents
** now in `n' (swapped out of the main position) still need placing.
*/
int luaH_placenode(Table *t, Node *n) {
  Node *mp = mainposition(t, key2tval(n));
  for (Node *c = mp; c != NULL; c = gnext(c)) {
    if (c == n) return 1;  /* already reachable from its main position */
  }
  if (ttisnil(gval(mp)) && mp != dummynode) {  /* main position is free */
    *mp = *n;
    gnext(n) = NULL;
    setnilvalue(gkey(n));
    setnilvalue(gval(n));
    return 1;
  }
  Node *othern = mainposition(t, key2tval(mp));
  if (othern == mp) {  /* occupant is in its own main position: chain after it */
    gnext(n) = gnext(mp);
    gnext(mp) = n;
    return 1;
  }
  /* occupant is out of place: the node before it takes this slot */
  Node *prev = othern;
  while (prev != NULL && gnext(prev) != mp) prev = gnext(prev);
  if (prev != NULL) gnext(prev) = n;
  Node tmp = *n;
  *n = *mp;
  *mp = tmp;
  return prev != NULL;
}

void luaH_resizehash(lua_State *L, Table *t, int nhsize) {
  int oldsize = luaH_isdummy(t) ? 0 : sizenode(t);
  int lsize = 0;
  if (nhsize > 0) {
    lsize = ceillog2(nhsize);
    if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
  }
  int newsize = twoto(lsize);
  Node *nodes;
  if (newsize > oldsize) {  /* grow the block, old nodes in place */
    Node *old = (oldsize == 0) ? NULL : t->node;
    nodes = cast(Node *, luaM_reallocv(L, old, oldsize, newsize, sizeof(Node)));
    for (int i = oldsize; i < newsize; i++) {
      Node *n = &nodes[i];
      gnext(n) = NULL;
      setnilvalue(gkey(n));
      setnilvalue(gval(n));
    }
    t->node = nodes;
  }
  else
    nodes = t->node;
  t->lsizenode = cast_byte(lsize);
  t->nodemask = cast(unsigned int, twoto(lsize) - 1);
  t->lastfree = &nodes[newsize];
  /* sort the old nodes: drop empty ones, move integer keys to the array,
  ** keep the rest below the new size */
  for (int i = 0; i < oldsize; i++) {
    Node *old = &nodes[i];
    gnext(old) = NULL;
    if (ttisnil(gval(old))) {
      setnilvalue(gkey(old));
      continue;
    }
    int k = arrayindex(key2tval(old));
    if (k >= 1 && k <= t->sizearray)
      luaH_movetoarray(t, old, k);
    else if (i >= newsize) {  /* shrinking: into a free node of the new range */
      Node *f = getfreepos(t);
      lua_assert(f != NULL);
      if (f == NULL) break;  /* counts disagree with contents: unsupported */
      *f = *old;
      setnilvalue(gkey(old));
      setnilvalue(gval(old));
    }
  }
  /* every live node is now in the new range: link each at its main
  ** position */
  for (int i = 0; i < newsize; i++) {
    Node *n = &nodes[i];
    if (!ttisnil(gval(n))) {
      while (!luaH_placenode(t, n)) {
      }
    }
  }
  if (newsize < oldsize) {
    /* the tail goes back only once the chains are whole: if the block
    ** cannot shrink, the table stays usable in its larger block */
    uintptr_t from = cast(uintptr_t, nodes);
    nodes = cast(Node *, luaM_reallocv(L, nodes, oldsize, newsize, sizeof(Node)));
    uintptr_t to = cast(uintptr_t, nodes);
    if (to != from) {  /* moved: chain links follow by address arithmetic */
      for (int i = 0; i < newsize; i++) {
        Node *n = &nodes[i];
        if (gnext(n) != NULL) gnext(n) = cast(Node *, cast(uintptr_t, gnext(n)) - from + to);
      }
    }
    t->node = nodes;
    t->lastfree = &nodes[newsize];
  }
}

static void resize(lua_State *L, Table *t, int nasize, int nhsize) {
  int oldasize = t->sizearray;
  if (nasize > oldasize)  /* array part must grow? */
    setarrayvector(L, t, nasize);
  luaH_resizehash(L, t, nhsize);
  if (nasize < oldasize) {  /* array part must shrink? */
    t->sizearray = nasize;
    /* re-insert vanishing slice */
    for (int i = nasize; i < oldasize; i++) {
      if (!ttisnil(&t->array[i])) {
        TValue v = t->array[i];
        TValue *slot = luaH_setnum(L, t, i + 1);
        *slot = v;
      }
    }
    /* shrink array */
    luaM_reallocvector(L, t->array, oldasize, nasize, TValue);
  }
}

void luaH_resizearray(lua_State *L, Table *t, int nasize) {
  int nsize = luaH_isdummy(t) ? 0 : sizenode(t);
  resize(L, t, nasize, nsize);
}

static void rehash(lua_State *L, Table *t, const TValue *ek) {
  int nasize, na;
  int nums[MAXBITS + 1];  /* nums[i] = number of keys between 2^(i-1) and 2^i */
  int totaluse;
  for (int i = 0; i <= MAXBITS; i++) nums[i] = 0;  /* reset counts */
  nasize = numusearray(t, nums);  /* count keys in array part */
  totaluse = nasize;  /* all those keys are integer keys */
  totaluse += numusehash(t, nums, &nasize);  /* count keys in hash part */
  /* count extra key */
  nasize += countint(ek, nums);
  totaluse++;
  /* compute new size for array part */
  na = computesizes(nums, &nasize);
  /* resize the table to new computed sizes */
  resize(L, t, nasize, totaluse - na);
}

/*
** }=============================================================
*/

/* a new table stays on the stack while its parts are allocated, so a
** collection run by the allocator keeps it */
Table *luaH_new(lua_State *L, int narray, int nhash) {
  Table *t = luaM_new(L, Table);
  luaC_link(L, obj2gco(t), LUA_TTABLE);
  t->metatable = NULL;
  t->flags = cast_byte(~0);
  /* temporary values (kept only if some malloc fails) */
  t->array = NULL;
  t->sizearray = 0;
  t->lsizenode = 0;
  t->nodemask = 0;
  t->node = dummynode;
  t->lastfree = dummynode;
  t->gclist = NULL;
  /* one slot above the top is always there (EXTRA_STACK) */
  lua_assert(L->top < L->stack + L->stacksize);
  sethvalue(L, L->top, t);
  L->top++;
  setarrayvector(L, t, narray);
  setnodevector(L, t, nhash);
  L->top--;
  return t;
}

void luaH_free(lua_State *L, Table *t) {
  if (!luaH_isdummy(t)) luaM_freearray(L, t->node, sizenode(t), Node);
  luaM_freearray(L, t->array, t->sizearray, TValue);
  luaM_free(L, t);
}

/*
** inserts a new key into a hash table; first, check whether key's main
** position is free. If not, check whether colliding node is in its main
** position or not: if it is not, move colliding node to an empty place and
** put new key in its main position; otherwise (colliding node is in its main
** position), new key goes to an empty position.
*/
static TValue *newkey(lua_State *L, Table *t, const TValue *key) {
  Node *mp = mainposition(t, key);
  if (!ttisnil(gval(mp)) || mp == dummynode) {
    Node *othern;
    Node *n = getfreepos(t);  /* get a free place */
    if (n == NULL) {  /* cannot find a free place? */
      rehash(L, t, key);  /* grow table */
      return luaH_set(L, t, key);  /* re-insert key into grown table */
    }
    lua_assert(n != dummynode);
    othern = mainposition(t, key2tval(mp));
    if (othern != mp) {  /* is colliding node out of its main position? */
      /* yes; move colliding node into free position */
      while (gnext(othern) != mp) othern = gnext(othern);  /* find previous */
      gnext(othern) = n;  /* redo the chain with `n' in place of `mp' */
      *n = *mp;  /* copy colliding node into free pos. (mp->next also goes) */
      gnext(mp) = NULL;  /* now `mp' is free */
      setnilvalue(gval(mp));
    }
    else {  /* colliding node is in its own main position */
      /* new node will go into free position */
      gnext(n) = gnext(mp);  /* chain new position */
      gnext(mp) = n;
      mp = n;
    }
  }
  gkey(mp)->value = key->value;
  gkey(mp)->tt = key->tt;
  luaC_barriert(L, t, key);
  lua_assert(ttisnil(gval(mp)));
  return gval(mp);
}

/* search function for integers */
const TValue *luaH_getnum(Table *t, int key) {
  /* (1 <= key && key <= t->sizearray) */
  if (cast(unsigned int, key) - 1u < cast(unsigned int, t->sizearray))
    return &t->array[key - 1];
  lua_Number nk = cast_num(key);
  Node *n = hashnum(t, nk);
  do {  /* check whether `key' is somewhere in the chain */
    if (ttisnumber(gkey(n)) && luai_numeq(nvalue(gkey(n)), nk))
      return gval(n);  /* that's it */
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

/* search function for strings */
const TValue *luaH_getstr(Table *t, TString *key) {
  Node *n = hashstr(t, key);
  do {  /* check whether `key' is somewhere in the chain */
    if (ttisstring(gkey(n)) && rawtsvalue(gkey(n)) == key)
      return gval(n);  /* that's it */
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

/* main search function */
const TValue *luaH_get(Table *t, const TValue *key) {
  switch (ttype(key)) {
    case LUA_TNIL:
      return luaO_nilobject;
    case LUA_TSTRING:
      return luaH_getstr(t, rawtsvalue(key));
    case LUA_TNUMBER: {
      int k;
      lua_Number n = nvalue(key);
      lua_number2int(k, n);
      if (luai_numeq(cast_num(k), nvalue(key)))  /* index is int? */
        return luaH_getnum(t, k);  /* use specialized version */
      /* else go through */
    }
      [[fallthrough]];
    default: {
      Node *n = mainposition(t, key);
      do {  /* check whether `key' is somewhere in the chain */
        if (luaO_rawequalObj(key2tval(n), key))
          return gval(n);  /* that's it */
        n = gnext(n);
      } while (n);
      return luaO_nilobject;
    }
  }
}

TValue *luaH_set(lua_State *L, Table *t, const TValue *key) {
  const TValue *p = luaH_get(t, key);
  t->flags = 0;
  if (p != luaO_nilobject) return cast(TValue *, p);
  if (ttisnil(key))
    luaG_runerror(L, "table index is nil");
  else if (ttisnumber(key) && luai_numisnan(nvalue(key)))
    luaG_runerror(L, "table index is NaN");
  return newkey(L, t, key);
}

/* a slot for a key the table does not hold (neither nil nor NaN) */
TValue *luaH_newkey(lua_State *L, Table *t, const TValue *key) {
  lua_assert(luaH_get(t, key) == luaO_nilobject);
  lua_assert(!ttisnil(key) && !(ttisnumber(key) && luai_numisnan(nvalue(key))));
  t->flags = 0;
  return newkey(L, t, key);
}

TValue *luaH_setnum(lua_State *L, Table *t, int key) {
  const TValue *p = luaH_getnum(t, key);
  if (p != luaO_nilobject) return cast(TValue *, p);
  TValue k;
  setnvalue(&k, cast_num(key));
  return newkey(L, t, &k);
}

TValue *luaH_setstr(lua_State *L, Table *t, TString *key) {
  const TValue *p = luaH_getstr(t, key);
  if (p != luaO_nilobject) return cast(TValue *, p);
  TValue k;
  setsvalue(L, &k, key);
  return newkey(L, t, &k);
}

static int unbound_search(Table *t, unsigned int j) {
  unsigned int i = j;  /* i is zero or a present index */
  j++;
  /* find `i' and `j' such that i is present and j is not */
  while (!ttisnil(luaH_getnum(t, cast_int(j)))) {
    i = j;
    j *= 2;
    if (j > cast(unsigned int, MAX_INT)) {  /* overflow? */
      /* table was built with bad purposes: resort to linear search */
      i = 1;
      while (!ttisnil(luaH_getnum(t, cast_int(i)))) i++;
      return cast_int(i - 1);
    }
  }
  /* now do a binary search between them */
  while (j - i > 1) {
    unsigned int m = (i + j) / 2;
    if (ttisnil(luaH_getnum(t, cast_int(m)))) j = m;
    else i = m;
  }
  return cast_int(i);
}

/*
** Try to find a boundary in table `t'. A `boundary' is an integer index
** such that t[i] is non-nil and t[i+1] is nil (and 0 if t[1] is nil).
*/
int luaH_getn(Table *t) {
  unsigned int j = cast(unsigned int, t->sizearray);
  if (j > 0 && ttisnil(&t->array[j - 1])) {
    /* there is a boundary in the array part: (binary) search for it */
    unsigned int i = 0;
    while (j - i > 1) {
      unsigned int m = (i + j) / 2;
      if (ttisnil(&t->array[m - 1])) j = m;
      else i = m;
    }
    return cast_int(i);
  }
  /* else must find a boundary in hash part */
  else if (luaH_isdummy(t))  /* hash part is empty? */
    return cast_int(j);  /* that is easy... */
  else
    return unbound_search(t, j);
}
