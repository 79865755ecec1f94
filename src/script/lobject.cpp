/*
** Generic functions over script objects: raw equality, number
** conversion, formatted messages and printable chunk names.
*/
#include <climits>
#include <ctype.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lobject.h"

#include "ldo.h"
#include "lmem.h"
#include "lstate.h"
#include "lstring.h"

const TValue luaO_nilobject_ = {{NULL}, LUA_TNIL};

/*
** converts an integer to a "floating point byte", represented as
** (eeeeexxx), where the real value is (1xxx) * 2^(eeeee - 1) if
** eeeee != 0 and (xxx) otherwise.
*/
int luaO_int2fb(unsigned int x) {
  int e = 0;  /* exponent */
  while (x >= 16) {
    x = (x + 1) >> 1;
    e++;
  }
  if (x < 8) return cast_int(x);
  return ((e + 1) << 3) | (cast_int(x) - 8);
}

/* converts back */
int luaO_fb2int(int x) {
  int e = (x >> 3) & 31;
  if (e == 0) return x;
  /* bytes from loaded chunks can ask for more than an int holds: saturate,
     so the table allocation fails with the ordinary memory error */
  unsigned long long v = (unsigned long long)((x & 7) + 8) << (e - 1);
  return v > (unsigned long long)INT_MAX ? INT_MAX : (int)v;
}

/* floor(log2(x)); -1 for 0 */
int luaO_log2(unsigned int x) {
  if (x == 0) return -1;
  return 31 - __builtin_clz(x);
}

int luaO_rawequalObj(const TValue *t1, const TValue *t2) {
  if (ttype(t1) != ttype(t2)) return 0;
  switch (ttype(t1)) {
    case LUA_TNIL:
      return 1;
    case LUA_TNUMBER:
      return luai_numeq(nvalue(t1), nvalue(t2));
    case LUA_TVECTOR2:  /* the third word plays no part */
      return t1->value.v[0] == t2->value.v[0] && t1->value.v[1] == t2->value.v[1];
    case LUA_TVECTOR3:
      return t1->value.v[0] == t2->value.v[0] && t1->value.v[1] == t2->value.v[1] &&
             t1->value.v[2] == t2->value.v[2];
    case LUA_TBOOLEAN:
      return bvalue(t1) == bvalue(t2);  /* boolean true must be 1 !! */
    case LUA_TLIGHTUSERDATA:
      return pvalue(t1) == pvalue(t2);
    default:
      lua_assert(iscollectable(t1));
      return gcvalue(t1) == gcvalue(t2);
  }
}

/*
** Text to number: strtod narrowed to float; a stop at 'x'/'X' reparses the
** text as hexadecimal through strtoul (an unsigned 32-bit result); trailing
** white space is allowed.
*/
int luaO_str2d(const char *s, lua_Number *result) {
  char *endptr;
  *result = lua_str2number(s, &endptr);
  if (endptr == s) return 0;  /* conversion failed */
  if (*endptr == 'x' || *endptr == 'X') {  /* maybe an hexadecimal constant? */
    unsigned long v = strtoul(s, &endptr, 16);
    if (v > 0xFFFFFFFFul) v = 0xFFFFFFFFul;
    *result = cast_num(cast(lu_int32, v));
  }
  if (*endptr == '\0') return 1;  /* most common case */
  while (isspace(cast(unsigned char, *endptr))) endptr++;
  if (*endptr != '\0') return 0;  /* invalid trailing characters? */
  return 1;
}

/*
** A number's text form, as lua_number2str writes it, into s (at least
** LUAI_MAXNUMBER2STR bytes); returns its length. Whole numbers below 1e14
** (the ones "%.14g" prints as plain digits) are written digit by digit, which
** costs a fraction of the C library's floating-point formatting; negative zero
** ("-0") and everything else go through lua_number2str.
*/
size_t luaO_num2str(char *s, lua_Number n) {
  double d = cast(double, n);
  if (d > -1e14 && d < 1e14 && d == cast(double, cast(long long, d)) &&
      (d != 0 || !signbit(d))) {
    long long v = cast(long long, d);
    unsigned long long u = (v < 0) ? 0ull - cast(unsigned long long, v)
                                   : cast(unsigned long long, v);
    char digits[24];
    size_t nd = 0;
    do {
      digits[nd++] = cast(char, '0' + (u % 10));
      u /= 10;
    } while (u != 0);
    size_t len = 0;
    if (v < 0) s[len++] = '-';
    while (nd > 0) s[len++] = digits[--nd];
    s[len] = '\0';
    return len;
  }
  lua_number2str(s, n);
  return strlen(s);
}

/*
** One directive of a formatted message as text: `out' points at its text
** (written to `buff', of at least LUAI_MAXNUMBER2STR + 8 bytes, or, for
** %s, the argument itself) and holds its length.
*/
struct FmtPiece {
  const char *text;
  size_t len;
};

static void formatpiece(char directive, va_list *argp, char *buff, FmtPiece *out) {
  out->text = buff;
  switch (directive) {
    case 's': {
      const char *s = va_arg(*argp, char *);
      if (s == NULL) s = "(null)";
      out->text = s;
      out->len = strlen(s);
      return;
    }
    case 'c':
      buff[0] = cast(char, va_arg(*argp, int));
      out->len = 1;
      return;
    case 'd': {  /* through a number, as the concatenation would print it */
      lua_Number n = cast_num(va_arg(*argp, int));
      lua_number2str(buff, n);
      break;
    }
    case 'f': {
      lua_Number n = cast_num(va_arg(*argp, l_uacNumber));
      lua_number2str(buff, n);
      break;
    }
    case 'p':
      snprintf(buff, LUAI_MAXNUMBER2STR + 8, "%p", va_arg(*argp, void *));
      break;
    case '%':
      buff[0] = '%';
      out->len = 1;
      return;
    default:  /* unknown directive: kept as it is */
      buff[0] = '%';
      buff[1] = directive;
      out->len = 2;
      return;
  }
  out->len = strlen(buff);
}

/* walks the format once, adding lengths (dest NULL) or copying pieces */
static size_t formatall(const char *fmt, va_list argp, char *dest) {
  size_t total = 0;
  char buff[LUAI_MAXNUMBER2STR + 8];
  va_list ap;
  va_copy(ap, argp);
  for (;;) {
    const char *e = strchr(fmt, '%');
    size_t l = (e == NULL) ? strlen(fmt) : cast(size_t, e - fmt);
    if (dest) memcpy(dest + total, fmt, l);
    total += l;
    if (e == NULL || e[1] == '\0') {
      if (e != NULL) {  /* a lone '%' at the end */
        if (dest) dest[total] = '%';
        total++;
      }
      break;
    }
    FmtPiece piece;
    formatpiece(e[1], &ap, buff, &piece);
    if (dest) memcpy(dest + total, piece.text, piece.len);
    total += piece.len;
    fmt = e + 2;
  }
  va_end(ap);
  return total;
}

/* the formatted message is pushed as a string; pieces: %% %c %d %f %p %s */
const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
  char local[256];
  size_t len = formatall(fmt, argp, NULL);
  TString *ts;
  if (len <= sizeof(local)) {
    formatall(fmt, argp, local);
    ts = luaS_newlstr(L, local, len);
  }
  else {  /* a userdata on the stack holds the text while it is interned */
    Udata *u = luaS_newudata(L, len, NULL);
    setuvalue(L, L->top, u);
    incr_top(L);
    formatall(fmt, argp, cast(char *, u + 1));
    ts = luaS_newlstr(L, cast(const char *, u + 1), len);
    L->top--;
  }
  setsvalue2s(L, L->top, ts);
  incr_top(L);
  return svalue(L->top - 1);
}

const char *luaO_pushfstring(lua_State *L, const char *fmt, ...) {
  const char *msg;
  va_list argp;
  va_start(argp, fmt);
  msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return msg;
}

void luaO_chunkid(char *out, const char *source, size_t bufflen) {
  if (*source == '=') {
    strncpy(out, source + 1, bufflen);  /* remove first char */
    out[bufflen - 1] = '\0';  /* ensures null termination */
  }
  else {  /* out = "source", or "...source" */
    if (*source == '@') {
      size_t l;
      source++;  /* skip the `@' */
      bufflen -= sizeof(" '...' ");
      l = strlen(source);
      strcpy(out, "");
      if (l > bufflen) {
        source += (l - bufflen);  /* get last part of file name */
        strcat(out, "...");
      }
      strcat(out, source);
    }
    else {  /* out = [string "string"] */
      size_t len = strcspn(source, "\n\r");  /* stop at first newline */
      bufflen -= sizeof(" [string \"...\"] ");
      if (len > bufflen) len = bufflen;
      strcpy(out, "[string \"");
      if (source[len] != '\0') {  /* must truncate? */
        strncat(out, source, len);
        strcat(out, "...");
      }
      else
        strcat(out, source);
      strcat(out, "\"]");
    }
  }
}
