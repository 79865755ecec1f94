/*
** Basic types and limits of the script engine's internals.
*/
#ifndef llimits_h
#define llimits_h

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "lua.h"

typedef LUAI_UINT32 lu_int32;

/* memory counters: wide enough for any allocation on this machine */
typedef LUAI_UMEM lu_mem;
typedef LUAI_MEM l_mem;

/* chars used as small naturals (so that `char' is reserved for characters) */
typedef unsigned char lu_byte;

#define MAX_SIZET   ((size_t)(~(size_t)0) - 2)
#define MAX_LUMEM   ((lu_mem)(~(lu_mem)0) - 2)
#define MAX_INT     (INT_MAX - 2)  /* maximum value of an int (-2 for safety) */

/* conversion of pointer to integer (used for hashing only) */
#define IntPoint(p) ((unsigned int)(lu_mem)(p))

/* type to ensure maximum alignment: 16 bytes */
typedef LUAI_USER_ALIGNMENT_T L_Umaxalign;

/* result of a `usual argument conversion' over lua_Number */
typedef LUAI_UACNUMBER l_uacNumber;

/* internal assertions for in-house debugging */
#ifdef lua_assert
#define check_exp(c, e)  (lua_assert(c), (e))
#define api_check(l, e)  lua_assert(e)
#else
#define lua_assert(c)    ((void)0)
#define check_exp(c, e)  (e)
#define api_check        luai_apicheck
#endif

#ifndef UNUSED
#define UNUSED(x) ((void)(x))
#endif

#ifndef cast
#define cast(t, exp) ((t)(exp))
#endif

#define cast_byte(i) cast(lu_byte, (i))
#define cast_num(i)  cast(lua_Number, (i))
#define cast_int(i)  cast(int, (i))

/* type for virtual-machine instructions: 32 bits */
typedef lu_int32 Instruction;

/* maximum stack for a Lua function */
#define MAXSTACK 250

/* minimum size for the string table (must be power of 2) */
#ifndef MINSTRTABSIZE
#define MINSTRTABSIZE 32
#endif

/* minimum size for string buffer */
#ifndef LUA_MINBUFFER
#define LUA_MINBUFFER 32
#endif

/* one thread runs every script: no locking */
#ifndef lua_lock
#define lua_lock(L)   ((void)0)
#define lua_unlock(L) ((void)0)
#endif

#ifndef luai_threadyield
#define luai_threadyield(L) { lua_unlock(L); lua_lock(L); }
#endif

/* macro to control inclusion of some hard tests on stack reallocation */
#ifndef HARDSTACKTESTS
#define condhardstacktests(x) ((void)0)
#else
#define condhardstacktests(x) x
#endif

#endif
