/*
** Configuration of the script engine: 32-bit float numbers, 32-bit
** integers, the number conversions and the build-wide limits.
*/
#ifndef lconfig_h
#define lconfig_h

#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <math.h>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

/* Names and paths (kept for the auxiliary libraries). */
#define LUA_ROOT        "/usr/local/"
#define LUA_LDIR        LUA_ROOT "share/lua/5.1/"
#define LUA_CDIR        LUA_ROOT "lib/lua/5.1/"
#define LUA_PATH_DEFAULT  "./?.lua;" LUA_LDIR "?.lua;" LUA_LDIR "?/init.lua"
#define LUA_CPATH_DEFAULT "./?.so;" LUA_CDIR "?.so"
#define LUA_DIRSEP      "/"
#define LUA_PATHSEP     ";"
#define LUA_PATH_MARK   "?"
#define LUA_EXECDIR     "!"
#define LUA_IGMARK      "-"
#define LUA_PATH        "LUA_PATH"
#define LUA_CPATH       "LUA_CPATH"
#define LUA_INIT        "LUA_INIT"

#define LUA_API         extern
#define LUALIB_API      LUA_API
#define LUAI_FUNC       extern
#define LUAI_DATA       extern

#define LUA_QL(x)       "'" x "'"
#define LUA_QS          LUA_QL("%s")

/* Size of lua_Debug.short_src and of luaO_chunkid's output there. */
#define LUA_IDSIZE      160

/* Compatibility options the auxiliary libraries look at, as the stock 5.1
** configuration sets them: no LUA_COMPAT_GETN (table sizes come from
** lua_objlen, table.setn is obsolete), math.mod as an alias of math.fmod.
** There is no LUA_COMPAT_VARARG: vararg functions get no implicit "arg"
** table. */
#undef  LUA_COMPAT_GETN
#define LUA_COMPAT_MOD
#define LUA_COMPAT_LOADLIB
#define LUA_COMPAT_LSTR  1
#define LUA_COMPAT_GFIND
#define LUA_COMPAT_OPENLIB
#undef  LUA_COMPAT_VARARG

#define luai_apicheck(L, o)  { (void)L; }

#define LUAI_BITSINT    32
#define LUAI_UINT32     unsigned int
#define LUAI_INT32      int
#define LUAI_MAXINT32   INT_MAX
#define LUAI_UMEM       size_t
#define LUAI_MEM        ptrdiff_t

/* Call limits. */
#define LUAI_MAXCALLS   20000
#define LUAI_MAXCSTACK  8000
#define LUAI_MAXCCALLS  200
#define LUAI_MAXVARS    120
#define LUAI_MAXUPVALUES 60
#define LUAL_BUFFERSIZE BUFSIZ

/* collector defaults: pause and step multiplier, in percent */
#define LUAI_GCPAUSE    200
#define LUAI_GCMUL      200

/*
** Numbers are 32-bit floats; a number travels through variable argument
** lists as a double.
*/
#define LUA_NUMBER      float
#define LUAI_UACNUMBER  double
#define LUA_NUMBER_SCAN "%f"
#define LUA_NUMBER_FMT  "%.14g"
#define lua_number2str(s, n)  sprintf((s), LUA_NUMBER_FMT, (double)(n))
#define LUAI_MAXNUMBER2STR 32
#define lua_str2number(s, p)  ((float)strtod((s), (p)))

/* lua_Integer is a 32-bit signed integer. */
#define LUA_INTEGER     int

/* string.format("%d") cuts a number toward zero into a long; numbers a
** long cannot hold are refused (cmake/patches/lstrlib-formatrange.patch). */
#define LUA_INTFRMLEN   "l"
#define LUA_INTFRM_T    long

/*
** Arithmetic: the result of each operation rounded to float.  Sums,
** differences, products and quotients of two floats are done in single
** precision: double carries more than twice float's precision, so the
** double result rounded to float is the same float as the single-precision
** operation gives (rounding twice is then the same as rounding once), and
** the single-precision instructions are shorter in latency.
*/
static inline float luai_numadd(float a, float b) { return a + b; }
static inline float luai_numsub(float a, float b) { return a - b; }
static inline float luai_nummul(float a, float b) { return a * b; }
static inline float luai_numdiv(float a, float b) { return a / b; }
#define luai_nummod(a, b)  ((float)((double)(a) - luai_floor((double)(a) / (double)(b)) * (double)(b)))
#define luai_numpow(a, b)  ((float)pow((double)(a), (double)(b)))
#define luai_numunm(a)     (-(a))
#define luai_numeq(a, b)   ((a) == (b))
#define luai_numlt(a, b)   ((a) < (b))
#define luai_numle(a, b)   ((a) <= (b))
#define luai_numisnan(a)   (!luai_numeq((a), (a)))

/* floor(x) without the library call: doubles of magnitude 2^52 and more
** (and infinities and NaN) are whole already; below that the truncation
** toward zero, one less for negative fractions, with x's sign (so -0 stays
** -0 and (-1, 0) gives -1 as floor does) */
static inline double luai_floor(double x) {
  if (!(__builtin_fabs(x) < 4503599627370496.0)) return x;
  double t = (double)(long long)x;
  if (t > x) t -= 1.0;
  return __builtin_copysign(t, x);
}

/*
** Number to integer rounds to nearest, ties to even (the processor's
** default rounding mode); out of range and NaN give INT_MIN as the
** processor's conversion does.
*/
#if defined(__SSE__) || defined(__x86_64__)
#define lua_number2int(i, d)     ((i) = _mm_cvtss_si32(_mm_set_ss((float)(d))))
#else
#define lua_number2int(i, d)     ((i) = luai_number2int_portable((float)(d)))
static inline int luai_number2int_portable(float d) {
  if (!(d >= -2147483648.0f && d < 2147483648.0f)) return INT_MIN;
  return (int)lrintf(d);
}
#endif
#define lua_number2integer(i, d) lua_number2int(i, d)

/* Alignment of string text and userdata payloads: 16 bytes. */
#define LUAI_USER_ALIGNMENT_T  union { alignas(16) double u; void *s; long l; }

/* Errors use setjmp/longjmp. */
#include <setjmp.h>
#define LUAI_THROW(L, c)  longjmp((c)->b, 1)
#define LUAI_TRY(L, c, a) if (setjmp((c)->b) == 0) { a }
#define luai_jmpbuf       jmp_buf

#define LUA_MAXCAPTURES   32

#define lua_tmpnam(b, e)  { e = -1; (void)b; }
#define LUA_TMPNAMBUFSIZE 32
#define lua_popen(L, c, m)  ((void)((void)c, m), luaL_error(L, LUA_QL("popen") " not supported"), (FILE*)0)
#define lua_pclose(L, file) ((void)((void)L, file), 0)

#define LUA_DL_DLOPEN 0

#define luai_userstateopen(L)        ((void)L)
#define luai_userstateclose(L)       ((void)L)
#define luai_userstatethread(L, L1)  ((void)L)
#define luai_userstatefree(L)        ((void)L)
#define luai_userstateresume(L, n)   ((void)L)
#define luai_userstateyield(L, n)    ((void)L)

#endif
