/*
** Interface to the memory manager.
*/
#ifndef lmem_h
#define lmem_h

#include <stddef.h>

#include "llimits.h"
#include "lua.h"

#define MEMERRMSG "not enough memory"

/*
** Largest block the engine asks for in one piece: the 32-bit address
** space of the original layout, so size limits (an array part of 0x0FFFFFFF
** cells, for instance) are the same on every machine.
*/
#define LUAI_MAXBLOCK ((size_t)0xFFFFFFFFu - 2)

#define luaM_reallocv(L, b, on, n, e) \
  ((cast(size_t, (n) + 1) <= LUAI_MAXBLOCK / (e)) ? \
     luaM_realloc_(L, (b), (on) * (e), (n) * (e)) : \
     luaM_toobig(L))

#define luaM_freemem(L, b, s)       luaM_realloc_(L, (b), (s), 0)
#define luaM_free(L, b)             luaM_realloc_(L, (b), sizeof(*(b)), 0)
#define luaM_freearray(L, b, n, t)  luaM_reallocv(L, (b), n, 0, sizeof(t))

#define luaM_malloc(L, t)       luaM_realloc_(L, NULL, 0, (t))
#define luaM_new(L, t)          cast(t *, luaM_malloc(L, sizeof(t)))
#define luaM_newvector(L, n, t) cast(t *, luaM_reallocv(L, NULL, 0, n, sizeof(t)))

#define luaM_growvector(L, v, nelems, size, t, limit, e) \
  if ((nelems) + 1 > (size)) \
    ((v) = cast(t *, luaM_growaux_(L, v, &(size), sizeof(t), limit, e)))

#define luaM_reallocvector(L, v, oldn, n, t) \
  ((v) = cast(t *, luaM_reallocv(L, v, oldn, n, sizeof(t))))

LUAI_FUNC void *luaM_realloc_(lua_State *L, void *block, size_t oldsize, size_t size);
LUAI_FUNC void *luaM_toobig(lua_State *L);
LUAI_FUNC void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elem,
                              int limit, const char *errormsg);

/*
** A malloc-backed allocation function for states that have no host
** allocator.  Like the host's, it only touches blocks it handed out: a
** non-null block it does not own (code and line information of a
** prototype loaded in place from a chunk buffer) is left alone and null is
** returned.  Blocks are 16-byte aligned.
**
** When an allocation fails and the allocator knows its state, it runs one
** full collection (a no-op while the collector flag is held) and retries.
** `luaM_setallocfail' makes the allocator refuse requests, for tests.
*/
typedef struct luaM_MallocAlloc luaM_MallocAlloc;

LUAI_FUNC luaM_MallocAlloc *luaM_newmallocalloc(void);
LUAI_FUNC void luaM_deletemallocalloc(luaM_MallocAlloc *a);
LUAI_FUNC void *luaM_mallocalloc(void *ud, void *ptr, size_t osize, size_t nsize);
/* lua_newstate over a fresh malloc allocator that the state owns (freed by
** lua_close); the allocator collects and retries on failure. */
LUAI_FUNC lua_State *luaM_newstate(void);
/* the allocator of a state made by luaM_newstate (null for other states) */
LUAI_FUNC luaM_MallocAlloc *luaM_getmallocalloc(lua_State *L);
/* Refuse every allocation (nsize > 0) after `after' more have succeeded;
** `after' < 0 switches refusal off.  `failcount' refusals are served
** before the allocator succeeds again (0: refuse until switched off). */
LUAI_FUNC void luaM_setallocfail(luaM_MallocAlloc *a, long after, long failcount);
/* number of blocks the allocator currently owns */
LUAI_FUNC size_t luaM_ownedblocks(const luaM_MallocAlloc *a);
/* number of collections the allocator has started after a failure */
LUAI_FUNC long luaM_allocretries(const luaM_MallocAlloc *a);
/* lua_close hands its allocator here after the state is freed */
LUAI_FUNC void luaM_closemallocalloc(lua_Alloc f, void *ud);

#endif
