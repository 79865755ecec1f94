/*
** Lexical analyser.
*/
#include <ctype.h>
#include <locale.h>
#include <string.h>

#include "llex.h"

#include "ldo.h"
#include "lobject.h"
#include "lparser.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "lzio.h"

#define next(ls) (ls->current = zgetc(ls->z))

#define currIsNewline(ls) (ls->current == '\n' || ls->current == '\r')

/* the token buffer never grows beyond this many bytes */
#define MAXTOKENBUFFER ((size_t)MAX_INT + 1)

/* token texts, in the order of enum RESERVED */
const char *const luaX_tokens[] = {
  "and", "break", "do", "else", "elseif",
  "end", "false", "for", "function", "if",
  "in", "local", "nil", "not", "or", "repeat",
  "return", "then", "true", "until", "while",
#define LUAX_TEXT(tk, text, form, n, op, fixed)  text,
  LUA_VECTORWORDS(LUAX_TEXT)
#undef LUAX_TEXT
  "..", "...", "==", ">=", "<=", "~=",
  "<number>", "<name>", "<string>", "<eof>",
  NULL
};

static_assert(TK_WHILE == 277 && TK_FV3_CONST == 278 && TK_FV2_CONST == 312,
              "token codes");
static_assert(sizeof(luaX_tokens) / sizeof(luaX_tokens[0]) == TK_EOS - FIRST_RESERVED + 2,
              "one text per token, then NULL");

// Saves the current character into the token buffer and then advances, so a token's text builds up
// as it is scanned.
#define save_and_next(ls) (save(ls, ls->current), next(ls))

// Appends one byte to the token buffer and doubles the buffer when it is full. For example, a
// 32-byte buffer grows to 64 bytes on the 33rd byte. Growth stops with an error once the buffer
// has reached MAXTOKENBUFFER.
static void save(LexState *ls, int c) {
  Mbuffer *b = ls->buff;
  if (b->n + 1 > b->buffsize) {
    size_t newsize;
    if (b->buffsize >= MAXTOKENBUFFER)
      luaX_lexerror(ls, "lexical element too long", 0);
    newsize = b->buffsize * 2;
    luaZ_resizebuffer(ls->L, b, newsize);
  }
  b->buffer[b->n++] = cast(char, c);
}

// Interns each reserved word and stores its index plus one in reserved, so llex can turn a name
// into a token code. For example, "and" gets 1, which maps to code 257. A reserved value of zero
// marks an ordinary name.
void luaX_init(lua_State *L) {
  for (int i = 0; i < NUM_RESERVED; i++) {
    TString *ts = luaS_new(L, luaX_tokens[i]);
    luaS_fix(ts);  /* reserved words live as long as the state */
    lua_assert(strlen(luaX_tokens[i]) + 1 <= TOKEN_LEN);
    ts->tsv.reserved = cast_byte(i + 1);
  }
}

// Codes below FIRST_RESERVED are single characters, which are formatted onto the stack; control
// characters show as char(n), so 10 gives "char(10)". Any other code indexes luaX_tokens.
const char *luaX_token2str(LexState *ls, int token) {
  if (token < FIRST_RESERVED) {
    lua_assert(token == cast(unsigned char, token));
    return (iscntrl(token)) ? luaO_pushfstring(ls->L, "char(%d)", token)
                            : luaO_pushfstring(ls->L, "%c", token);
  }
  return luaX_tokens[token - FIRST_RESERVED];
}

/* text of a token for messages: the text read for names, strings and numbers */
static const char *txtToken(LexState *ls, int token) {
  // For names, strings and numbers, the text read so far is still in the buffer. A terminating
  // zero is saved so the buffer can be used as a C string.
  switch (token) {
    case TK_NAME:
    case TK_STRING:
    case TK_NUMBER:
      save(ls, '\0');
      return luaZ_buffer(ls->buff);
    default:
      return luaX_token2str(ls, token);
  }
}

// Builds "chunk:line: msg" on the stack, adds the token text when token is nonzero, then throws
// LUA_ERRSYNTAX, so it never returns. A token of 0, as in the too-long case, leaves out the "near"
// part.
void luaX_lexerror(LexState *ls, const char *msg, int token) {
  char buff[LUAX_MAXSRC];
  luaO_chunkid(buff, getstr(ls->source), LUAX_MAXSRC);
  msg = luaO_pushfstring(ls->L, "%s:%d: %s", buff, ls->linenumber, msg);
  if (token)
    luaO_pushfstring(ls->L, "%s near " LUA_QS, msg, txtToken(ls, token));
  luaD_throw(ls->L, LUA_ERRSYNTAX);
}

void luaX_syntaxerror(LexState *ls, const char *msg) {
  luaX_lexerror(ls, msg, ls->t.token);
}

// Interns the string and enters it in the current function's table ls->fs->h, which keeps it
// reachable while compiling. The value true is stored only when the key is new, so a repeated name
// leaves the table entry as it was. This needs ls->fs to be set.
TString *luaX_newstring(LexState *ls, const char *str, size_t l) {
  lua_State *L = ls->L;
  TString *ts = luaS_newlstr(L, str, l);
  TValue *o = luaH_setstr(L, ls->fs->h, ts);  /* anchors the string */
  if (ttisnil(o))
    setbvalue(o, 1);
  return ts;
}

// A "\r\n" or "\n\r" pair counts as one line break. "\n\n" counts as two, because the second
// character must differ from the first to be skipped.
static void inclinenumber(LexState *ls) {
  int old = ls->current;
  lua_assert(currIsNewline(ls));
  next(ls);  /* skip `\n' or `\r' */
  if (currIsNewline(ls) && ls->current != old)
    next(ls);  /* skip `\n\r' or `\r\n' */
  if (++ls->linenumber >= MAX_INT)
    luaX_syntaxerror(ls, "chunk has too many lines");
}

// The lookahead token is set to TK_EOS, which means the lookahead slot is empty. The first
// character is read here so that current is valid before the first call to luaX_next.
void luaX_setinput(lua_State *L, LexState *ls, ZIO *z, TString *source) {
  ls->decpoint = '.';
  ls->L = L;
  ls->lookahead.token = TK_EOS;  /* no look-ahead token */
  ls->z = z;
  ls->fs = NULL;
  ls->linenumber = 1;
  ls->lastline = 1;
  ls->source = source;
  luaZ_resizebuffer(ls->L, ls->buff, LUA_MINBUFFER);
  next(ls);  /* read first char */
}

/* saves the current character when it is one of `set' */
static int check_next(LexState *ls, const char *set) {
  // EOZ and '\0' are rejected before strchr, because strchr would match the terminator of set when
  // given '\0'.
  if (ls->current == EOZ || ls->current == '\0' || !strchr(set, ls->current))
    return 0;
  save_and_next(ls);
  return 1;
}

static void buffreplace(LexState *ls, char from, char to) {
  size_t n = luaZ_bufflen(ls->buff);
  char *p = luaZ_buffer(ls->buff);
  while (n--)
    if (p[n] == from) p[n] = to;
}

/* the numeral did not convert: retry with the locale's decimal point */
static void trydecpoint(LexState *ls, SemInfo *seminfo) {
  // read_numeral has already put ls->decpoint in place of '.', so old is the separator now in the
  // buffer. In a locale using ',', "3.5" is retried as "3,5".
  struct lconv *cv = localeconv();
  char old = ls->decpoint;
  ls->decpoint = (cv ? cv->decimal_point[0] : '.');
  buffreplace(ls, old, ls->decpoint);
  if (!luaO_str2d(luaZ_buffer(ls->buff), &seminfo->r)) {
    buffreplace(ls, ls->decpoint, '.');  /* show the numeral as written */
    luaX_lexerror(ls, "malformed number", TK_NUMBER);
  }
}

// Scanning is greedy: digits and dots, an optional exponent with a sign, then any letters, digits
// or '_'. This means "1e+5", "3..4" or "0x1F" each land whole in the buffer, and luaO_str2d alone
// decides whether the text is a number.
static void read_numeral(LexState *ls, SemInfo *seminfo) {
  lua_assert(isdigit(ls->current));
  do {
    save_and_next(ls);
  } while (isdigit(ls->current) || ls->current == '.');
  if (check_next(ls, "Ee"))  /* exponent mark? */
    check_next(ls, "+-");    /* optional exponent sign */
  while (isalnum(ls->current) || ls->current == '_')
    save_and_next(ls);
  save(ls, '\0');
  buffreplace(ls, '.', ls->decpoint);
  if (!luaO_str2d(luaZ_buffer(ls->buff), &seminfo->r))
    trydecpoint(ls, seminfo);
}

/*
** Reads "[" or "]" followed by "=" signs.  Returns the count of "=" when
** the same bracket follows them, else -(count) - 1.
*/
static int skip_sep(LexState *ls) {
  // For example, "[[" gives 0 and "[==[" gives 2. "[=x" gives -2, and a lone "[" gives -1.
  int count = 0;
  int s = ls->current;
  lua_assert(s == '[' || s == ']');
  save_and_next(ls);
  while (ls->current == '=') {
    save_and_next(ls);
    count++;
  }
  return (ls->current == s) ? count : (-count) - 1;
}

/* long string (seminfo set) or long comment (seminfo null) */
static void read_long_string(LexState *ls, SemInfo *seminfo, int sep) {
  // The buffer already holds the opening bracket and its '=' signs from skip_sep. The text is
  // taken by skipping 2+sep bytes at each end. For "[==[ab]==]", sep is 2 and the buffer holds 10
  // bytes, so the text starts at offset 4 with length 10-8=2.
  save_and_next(ls);  /* skip the second `[' */
  if (currIsNewline(ls))  /* a first line break is not part of the text */
    inclinenumber(ls);
  for (;;) {
    switch (ls->current) {
      case EOZ:
        luaX_lexerror(ls, (seminfo) ? "unfinished long string" : "unfinished long comment",
                      TK_EOS);
      case '[': {
        // A nested opening bracket of the same level is an error only at level 0. At other levels
        // it stays in the text.
        if (skip_sep(ls) == sep) {
          save_and_next(ls);  /* skip the second `[' */
          if (sep == 0)
            luaX_lexerror(ls, "nesting of [[...]] is deprecated", '[');
        }
        break;
      }
      case ']': {
        if (skip_sep(ls) == sep) {
          save_and_next(ls);  /* skip the second `]' */
          goto endloop;
        }
        break;
      }
      // Any line break form is saved as a single '\n'. In a comment the buffer is emptied at each
      // line, so it stays small.
      case '\n':
      case '\r': {
        save(ls, '\n');
        inclinenumber(ls);
        if (!seminfo) luaZ_resetbuffer(ls->buff);  /* comments keep no text */
        break;
      }
      default: {
        if (seminfo) save_and_next(ls);
        else next(ls);
      }
    }
  }
endloop:
  if (seminfo)
    seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + (2 + sep),
                                 luaZ_bufflen(ls->buff) - 2 * (2 + sep));
}

// The buffer keeps both delimiters, so the text is taken from offset 1 with length n-2.
static void read_string(LexState *ls, int del, SemInfo *seminfo) {
  save_and_next(ls);  /* the delimiter */
  while (ls->current != del) {
    switch (ls->current) {
      case EOZ:
        luaX_lexerror(ls, "unfinished string", TK_EOS);
      case '\n':
      case '\r':
        luaX_lexerror(ls, "unfinished string", TK_STRING);
      case '\\': {
        int c;
        next(ls);  /* the `\' is not kept */
        switch (ls->current) {
          case 'a': c = '\a'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case 'v': c = '\v'; break;
          // A backslash followed by a line break stores '\n'. The continue skips the common save
          // and next below.
          case '\n':
          case '\r':
            save(ls, '\n');
            inclinenumber(ls);
            continue;
          case EOZ:
            continue;  /* the loop reports the unfinished string */
          default: {
            if (!isdigit(ls->current)) {
              save_and_next(ls);  /* \\, \", \' and any other character */
            }
            else {  /* \ddd */
              // Up to three decimal digits are read. "\0651" reads 065 as 65 and leaves '1' as the
              // next character. "\256" exceeds UCHAR_MAX and is an error.
              int i = 0;
              c = 0;
              do {
                c = 10 * c + (ls->current - '0');
                next(ls);
              } while (++i < 3 && isdigit(ls->current));
              if (c > UCHAR_MAX)
                luaX_lexerror(ls, "escape sequence too large", TK_STRING);
              save(ls, c);
            }
            continue;
          }
        }
        save(ls, c);
        next(ls);
        continue;
      }
      default:
        save_and_next(ls);
    }
  }
  save_and_next(ls);  /* the closing delimiter */
  seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, luaZ_bufflen(ls->buff) - 2);
}

static int llex(LexState *ls, SemInfo *seminfo) {
  // The buffer is emptied at the start of each token, so a token's text always begins at offset 0.
  // The loop skips whitespace, line breaks and comments until a token is returned.
  luaZ_resetbuffer(ls->buff);
  for (;;) {
    switch (ls->current) {
      case '\n':
      case '\r': {
        inclinenumber(ls);
        continue;
      }
      case '-': {
        next(ls);
        if (ls->current != '-') return '-';
        /* a comment */
        next(ls);
        // Only "--[" followed by a valid long bracket starts a long comment. "--[=x" falls through
        // to the line comment below.
        if (ls->current == '[') {
          int sep = skip_sep(ls);
          luaZ_resetbuffer(ls->buff);  /* skip_sep saved the brackets */
          if (sep >= 0) {
            read_long_string(ls, NULL, sep);
            luaZ_resetbuffer(ls->buff);
            continue;
          }
        }
        while (!currIsNewline(ls) && ls->current != EOZ)
          next(ls);
        continue;
      }
      case '[': {
        int sep = skip_sep(ls);
        if (sep >= 0) {
          read_long_string(ls, seminfo, sep);
          return TK_STRING;
        }
        // -1 means a lone '['. -2 or below means '=' signs without a second bracket, as in "[=x",
        // which is an error.
        if (sep == -1) return '[';
        luaX_lexerror(ls, "invalid long string delimiter", TK_STRING);
      }
      case '=': {
        next(ls);
        if (ls->current != '=') return '=';
        next(ls);
        return TK_EQ;
      }
      case '<': {
        next(ls);
        if (ls->current != '=') return '<';
        next(ls);
        return TK_LE;
      }
      case '>': {
        next(ls);
        if (ls->current != '=') return '>';
        next(ls);
        return TK_GE;
      }
      case '~': {
        next(ls);
        if (ls->current != '=') return '~';
        next(ls);
        return TK_NE;
      }
      case '"':
      case '\'': {
        read_string(ls, ls->current, seminfo);
        return TK_STRING;
      }
      case '.': {
        save_and_next(ls);
        if (check_next(ls, ".")) {
          if (check_next(ls, "."))
            return TK_DOTS;
          return TK_CONCAT;
        }
        // The '.' has already been saved, so for ".5" read_numeral continues from the digit and
        // the numeral text is ".5".
        if (!isdigit(ls->current)) return '.';
        read_numeral(ls, seminfo);
        return TK_NUMBER;
      }
      case EOZ: {
        return TK_EOS;
      }
      default: {
        if (isspace(ls->current)) {
          lua_assert(!currIsNewline(ls));
          next(ls);
          continue;
        }
        if (isdigit(ls->current)) {
          read_numeral(ls, seminfo);
          return TK_NUMBER;
        }
        if (isalpha(ls->current) || ls->current == '_') {  /* name or reserved word */
          TString *ts;
          do {
            save_and_next(ls);
          } while (isalnum(ls->current) || ls->current == '_');
          ts = luaX_newstring(ls, luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff));
          // For example, "while" has reserved 21, giving 21-1+257=277, which is TK_WHILE. The
          // vector words are also reserved, so "fv3" cannot be used as a name.
          if (ts->tsv.reserved > 0)
            return ts->tsv.reserved - 1 + FIRST_RESERVED;
          seminfo->ts = ts;
          return TK_NAME;
        }
        // Any other character, control characters included, is returned as its own code.
        int c = ls->current;  /* a single-character token */
        next(ls);
        return c;
      }
    }
  }
}

void luaX_next(LexState *ls) {
  // lastline keeps the line number at the point the previous token was consumed, before any
  // reading for the next token.
  ls->lastline = ls->linenumber;
  // A lookahead of TK_EOS means the slot is empty. A real end of input held there is then read
  // again by llex, which returns TK_EOS once more.
  if (ls->lookahead.token != TK_EOS) {  /* a look-ahead token is waiting */
    ls->t = ls->lookahead;
    ls->lookahead.token = TK_EOS;
  }
  else {
    ls->t.token = llex(ls, &ls->t.seminfo);
  }
}

void luaX_lookahead(LexState *ls) {
  // Only one token of lookahead exists, so the slot must be empty before it is filled.
  lua_assert(ls->lookahead.token == TK_EOS);
  ls->lookahead.token = llex(ls, &ls->lookahead.seminfo);
}
