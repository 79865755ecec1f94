/*
** Loading precompiled chunks.
**
** Layout (little-endian): 4 signature bytes (the first is ESC), 7 header
** bytes, then the main function.  Every 32-bit field (int or float) is
** aligned to 4 bytes: the 1 to 3 bytes before it are skipped.  Positions
** count as addresses, so a chunk that starts 4-byte aligned pads to file
** offsets that are multiples of 4.
**
** Function: source (string; absent means the parent's), linedefined,
** lastlinedefined, the bytes nups, numparams, is_vararg, maxstacksize,
** code (count + words), constants (count + tagged values), nested
** functions (count + functions), line info (count + ints), locals (count +
** {name, startpc, endpc}), upvalue names (count + strings).
** String: an int n, 0 for none, else n bytes whose last is the zero.
** Constant tags: 0 nil, 1 boolean (byte), 3 number, 4 vector2, 5 vector3
** (floats), 6 string; any other tag loads as nil and has no value bytes.
**
** Every length, count and offset is checked against the chunk, and the
** code of every function is checked before the chunk is accepted.
*/
#ifndef lundump_h
#define lundump_h

#include "lobject.h"
#include "lzio.h"

/* Loads a chunk from the stream (whose next byte is the ESC of the
** signature).  Code and line information are copied into arrays of their
** own, counted as ordinary allocations, except when the stream comes from
** luaU_loadinplace. */
LUAI_FUNC Proto *luaU_undump(lua_State *L, ZIO *Z, Mbuffer *buff, const char *name);

/*
** lua_load of one buffer whose precompiled functions keep their code and
** line information where they lie in that buffer (resource data, which
** outlives the functions).  The buffer must stay unchanged while any
** function loaded from it exists; the state's allocator must ignore blocks
** it does not own, since freeing such a function hands the two arrays to
** it.  Source text loads as with lua_load.
*/
LUAI_FUNC int luaU_loadinplace(lua_State *L, const char *buff, size_t size,
                               const char *name);

/*
** Who keeps the buffers that functions loaded in place point into alive.
** Buffers of one keeper (equal release and ud) are counted together:
** acquire(ud) runs when the first function whose code lies in one of them
** is made, release(ud) when the last such function is freed, by the
** collector or at the latest when the state closes.  Neither may raise an
** error or use the state.
*/
typedef struct luaU_BufferKeeper {
  void (*acquire)(void *ud);
  void (*release)(void *ud);
  void *ud;
} luaU_BufferKeeper;

/* The keeper's count of live functions (an in-memory record of the state). */
typedef struct InPlaceHold {
  struct InPlaceHold *next;
  luaU_BufferKeeper keeper;
  lu_mem functions;
} InPlaceHold;

/* luaU_loadinplace whose precompiled functions are counted for keeper
** (NULL: not counted). */
LUAI_FUNC int luaU_loadinplacekept(lua_State *L, const char *buff, size_t size,
                                   const char *name, const luaU_BufferKeeper *keeper);

/* One function of the hold is freed. */
LUAI_FUNC void luaU_releasehold(lua_State *L, InPlaceHold *h);

#endif
