/*
** Lexical analyser: turns script source text into tokens.
**
** The reserved words are the 21 words of the language followed by the
** vector builtin words; every symbol token therefore comes after them.
*/
#ifndef llex_h
#define llex_h

#include "lobject.h"
#include "lzio.h"

#define FIRST_RESERVED 257

/* room for the longest token text in messages */
#define TOKEN_LEN (sizeof("fv2_crossproductsignedmag") / sizeof(char))

/* size of the printable chunk name in lexical and syntax errors */
#define LUAX_MAXSRC 180

/*
** The vector builtin words, in token order: the token, its text, then how
** the parser compiles it (the form: CONST a constant, VALUE an expression,
** MODIFY a statement that changes its first argument; the number of
** components of a constant, else of arguments; the instruction; the
** component index it fixes, in B for value forms and C for modifying ones).
*/
#define LUA_VECTORWORDS(_) \
  _(FV3_CONST,                  "fv3_const",                   CONST,  3, 0,                            0) \
  _(FV3,                        "fv3",                         VALUE,  3, OP_V3_SET,                    0) \
  _(FV3_DOT,                    "fv3_dot",                     VALUE,  2, OP_V3_DOT,                    0) \
  _(FV3_CROSS,                  "fv3_cross",                   VALUE,  2, OP_V3_CROSS,                  0) \
  _(FV3_ROTATEAROUND,           "fv3_rotatearound",            VALUE,  3, OP_V3_ROTATEAROUND,           0) \
  _(FV3_ROT90CWABOUTX,          "fv3_rot90cwaboutx",           VALUE,  1, OP_V3_ROT90CWABOUTX,          0) \
  _(FV3_ROT90CWABOUTY,          "fv3_rot90cwabouty",           VALUE,  1, OP_V3_ROT90CWABOUTY,          0) \
  _(FV3_ROT90CWABOUTZ,          "fv3_rot90cwaboutz",           VALUE,  1, OP_V3_ROT90CWABOUTZ,          0) \
  _(FV3_ROT90ACWABOUTX,         "fv3_rot90acwaboutx",          VALUE,  1, OP_V3_ROT90ACWABOUTX,         0) \
  _(FV3_ROT90ACWABOUTY,         "fv3_rot90acwabouty",          VALUE,  1, OP_V3_ROT90ACWABOUTY,         0) \
  _(FV3_ROT90ACWABOUTZ,         "fv3_rot90acwaboutz",          VALUE,  1, OP_V3_ROT90ACWABOUTZ,         0) \
  _(FV3_LENGTH,                 "fv3_length",                  VALUE,  1, OP_V3_MAG,                    0) \
  _(FV3_LENGTHSQUARED,          "fv3_lengthsquared",           VALUE,  1, OP_V3_MAGSQUARED,             0) \
  _(FV3_NORMALISE,              "fv3_normalise",               VALUE,  1, OP_V3_NORMALISE,              0) \
  _(FV3_SETLENGTH,              "fv3_setlength",               MODIFY, 2, OP_V3_SETLENGTH,              0) \
  _(FV3_GETX,                   "fv3_getx",                    VALUE,  1, OP_V3_INDEX,                  0) \
  _(FV3_GETY,                   "fv3_gety",                    VALUE,  1, OP_V3_INDEX,                  1) \
  _(FV3_GETZ,                   "fv3_getz",                    VALUE,  1, OP_V3_INDEX,                  2) \
  _(FV3_SETX,                   "fv3_setx",                    MODIFY, 2, OP_V3_SET_INDEX,              0) \
  _(FV3_SETY,                   "fv3_sety",                    MODIFY, 2, OP_V3_SET_INDEX,              1) \
  _(FV3_SETZ,                   "fv3_setz",                    MODIFY, 2, OP_V3_SET_INDEX,              2) \
  _(FV3_ISVECTOR3,              "fv3_isvector3",               VALUE,  1, OP_V3_ISVECTOR3,              0) \
  _(FV3_TOVECTOR2,              "fv3_tovector2",               VALUE,  1, OP_V3_TOVECTOR2,              0) \
  _(FV3_RESIZE,                 "fv3_resize",                  VALUE,  2, OP_V3_RESIZE,                 0) \
  _(FV3_SETNORMALISE,           "fv3_setnormalise",            MODIFY, 1, OP_V3_SET_NORMALISE,          0) \
  _(FV3_SETCROSS,               "fv3_setcross",                MODIFY, 2, OP_V3_SET_CROSS,              0) \
  _(FV3_SETROTATEAROUND,        "fv3_setrotatearound",         MODIFY, 3, OP_V3_SET_ROTATEAROUND,       0) \
  _(FV3_SETROT90CWABOUTX,       "fv3_setrot90cwaboutx",        MODIFY, 1, OP_V3_SET_ROT90CWABOUTX,      0) \
  _(FV3_SETROT90CWABOUTY,       "fv3_setrot90cwabouty",        MODIFY, 1, OP_V3_SET_ROT90CWABOUTY,      0) \
  _(FV3_SETROT90CWABOUTZ,       "fv3_setrot90cwaboutz",        MODIFY, 1, OP_V3_SET_ROT90CWABOUTZ,      0) \
  _(FV3_SETROT90ACWABOUTX,      "fv3_setrot90acwaboutx",       MODIFY, 1, OP_V3_SET_ROT90ACWABOUTX,     0) \
  _(FV3_SETROT90ACWABOUTY,      "fv3_setrot90acwabouty",       MODIFY, 1, OP_V3_SET_ROT90ACWABOUTY,     0) \
  _(FV3_SETROT90ACWABOUTZ,      "fv3_setrot90acwaboutz",       MODIFY, 1, OP_V3_SET_ROT90ACWABOUTZ,     0) \
  _(FV3_SETFROMVECTOR2,         "fv3_setfromvector2",          MODIFY, 3, OP_V3_SET_FROMVECTOR2,        0) \
  _(FV2_CONST,                  "fv2_const",                   CONST,  2, 0,                            0) \
  _(FV2,                        "fv2",                         VALUE,  2, OP_V2_SET,                    0) \
  _(FV2_GETX,                   "fv2_getx",                    VALUE,  1, OP_V2_INDEX,                  0) \
  _(FV2_GETY,                   "fv2_gety",                    VALUE,  1, OP_V2_INDEX,                  1) \
  _(FV2_LENGTH,                 "fv2_length",                  VALUE,  1, OP_V2_MAG,                    0) \
  _(FV2_LENGTHSQUARED,          "fv2_lengthsquared",           VALUE,  1, OP_V2_MAGSQUARED,             0) \
  _(FV2_NORMALISE,              "fv2_normalise",               VALUE,  1, OP_V2_NORMALISE,              0) \
  _(FV2_SCALARPRODUCT,          "fv2_scalarproduct",           VALUE,  2, OP_V2_SCALARPROD,             0) \
  _(FV2_ROTATEAROUNDORIGIN,     "fv2_rotatearoundorigin",      VALUE,  2, OP_V2_ROTATEAROUNDORIGIN,     0) \
  _(FV2_CROSSPRODUCTSIGNEDMAG,  "fv2_crossproductsignedmag",   VALUE,  2, OP_V2_CROSSPRODUCTSIGNEDMAG,  0) \
  _(FV2_GETCLOCKWISEANGLETO,    "fv2_getclockwiseangleto",     VALUE,  2, OP_V2_GETCLOCKWISEANGLETO,    0) \
  _(FV2_TOVECTOR3,              "fv2_tovector3",               VALUE,  2, OP_V2_TOVECTOR3,              0) \
  _(FV2_GETRIGHTVECTOR,         "fv2_getrightvector",          VALUE,  1, OP_V2_GETRIGHTVECTOR,         0) \
  _(FV2_ISVECTOR2,              "fv2_isvector2",               VALUE,  1, OP_V2_ISVECTOR2,              0) \
  _(FV2_TOSTRING,               "fv2_tostring",                VALUE,  1, OP_V2_TOSTRING,               0) \
  _(FV2_TOSIMPLESTRING,         "fv2_tosimplestring",          VALUE,  1, OP_V2_TOSIMPLESTRING,         0) \
  _(FV2_ISZERO,                 "fv2_iszero",                  VALUE,  1, OP_V2_ISZERO,                 0) \
  _(FV2_SETLENGTH,              "fv2_setlength",               MODIFY, 2, OP_V2_SETLENGTH,              0) \
  _(FV2_SETX,                   "fv2_setx",                    MODIFY, 2, OP_V2_SET_INDEX,              0) \
  _(FV2_SETY,                   "fv2_sety",                    MODIFY, 2, OP_V2_SET_INDEX,              1) \
  _(FV2_ROTATE,                 "fv2_rotate",                  VALUE,  2, OP_V2_ROTATE,                 0) \
  _(FV2_RESIZE,                 "fv2_resize",                  VALUE,  2, OP_V2_RESIZE,                 0) \
  _(FV2_SETNORMALISE,           "fv2_setnormalise",            MODIFY, 1, OP_V2_SET_NORMALISE,          0) \
  _(FV2_SETROTATEAROUNDORIGIN,  "fv2_setrotatearoundorigin",   MODIFY, 2, OP_V2_SET_ROTATEAROUNDORIGIN, 0) \
  _(FV2_SETRIGHTVECTOR,         "fv2_setrightvector",          MODIFY, 1, OP_V2_SET_RIGHTVECTOR,        0) \
  _(FV2_SETROTATE,              "fv2_setrotate",               MODIFY, 2, OP_V2_SET_ROTATE,             0) \
  _(FV2_SETFROMVECTOR3,         "fv2_setfromvector3",          MODIFY, 2, OP_V2_SET_FROMVECTOR3,        0)

/* Token codes; the order matches luaX_tokens (code = 257 + index). */
enum RESERVED {
  /* terminal symbols denoted by reserved words */
  TK_AND = FIRST_RESERVED, TK_BREAK,
  TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FALSE, TK_FOR, TK_FUNCTION,
  TK_IF, TK_IN, TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT,
  TK_RETURN, TK_THEN, TK_TRUE, TK_UNTIL, TK_WHILE,
  /* vector builtin words */
#define LUAX_TOKEN(tk, text, form, n, op, fixed)  TK_##tk,
  LUA_VECTORWORDS(LUAX_TOKEN)
#undef LUAX_TOKEN
  /* other terminal symbols */
  TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_NUMBER,
  TK_NAME, TK_STRING, TK_EOS
};

/* the first and last vector builtin words */
#define TK_FIRSTVECTOR (TK_WHILE + 1)
#define TK_LASTVECTOR  (TK_CONCAT - 1)

/* number of reserved words */
#define NUM_RESERVED (cast(int, TK_LASTVECTOR - FIRST_RESERVED + 1))

/* array with token `names' */
LUAI_DATA const char *const luaX_tokens[];

typedef union {
  lua_Number r;
  TString *ts;
} SemInfo;  /* semantics information */

typedef struct Token {
  int token;
  SemInfo seminfo;
} Token;

typedef struct LexState {
  int current;  /* current character (charint) */
  int linenumber;  /* input line counter */
  int lastline;  /* line of last token `consumed' */
  Token t;  /* current token */
  Token lookahead;  /* look ahead token */
  struct FuncState *fs;  /* `FuncState' is private to the parser */
  struct lua_State *L;
  ZIO *z;  /* input stream */
  Mbuffer *buff;  /* buffer for tokens */
  TString *source;  /* current source name */
  char decpoint;  /* locale decimal point */
} LexState;

LUAI_FUNC void luaX_init(lua_State *L);
LUAI_FUNC void luaX_setinput(lua_State *L, LexState *ls, ZIO *z, TString *source);
LUAI_FUNC TString *luaX_newstring(LexState *ls, const char *str, size_t l);
LUAI_FUNC void luaX_next(LexState *ls);
LUAI_FUNC void luaX_lookahead(LexState *ls);
[[noreturn]] LUAI_FUNC void luaX_lexerror(LexState *ls, const char *msg, int token);
[[noreturn]] LUAI_FUNC void luaX_syntaxerror(LexState *ls, const char *s);
LUAI_FUNC const char *luaX_token2str(LexState *ls, int token);

#endif
