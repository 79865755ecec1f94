/*
** Lexical analyser: turns script source text into tokens.
**
** The 82 reserved words are the 21 words of the language followed by the
** 61 vector builtin words; every symbol token therefore comes after them.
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

/* Token codes; the order matches luaX_tokens (code = 257 + index). */
enum RESERVED {
  /* terminal symbols denoted by reserved words */
  TK_AND = FIRST_RESERVED, TK_BREAK,
  TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FALSE, TK_FOR, TK_FUNCTION,
  TK_IF, TK_IN, TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT,
  TK_RETURN, TK_THEN, TK_TRUE, TK_UNTIL, TK_WHILE,
  /* vector3 builtins */
  TK_FV3_CONST, TK_FV3, TK_FV3_DOT, TK_FV3_CROSS, TK_FV3_ROTATEAROUND,
  TK_FV3_ROT90CWABOUTX, TK_FV3_ROT90CWABOUTY, TK_FV3_ROT90CWABOUTZ,
  TK_FV3_ROT90ACWABOUTX, TK_FV3_ROT90ACWABOUTY, TK_FV3_ROT90ACWABOUTZ,
  TK_FV3_LENGTH, TK_FV3_LENGTHSQUARED, TK_FV3_NORMALISE, TK_FV3_SETLENGTH,
  TK_FV3_GETX, TK_FV3_GETY, TK_FV3_GETZ, TK_FV3_SETX, TK_FV3_SETY,
  TK_FV3_SETZ, TK_FV3_ISVECTOR3, TK_FV3_TOVECTOR2, TK_FV3_RESIZE,
  TK_FV3_SETNORMALISE, TK_FV3_SETCROSS, TK_FV3_SETROTATEAROUND,
  TK_FV3_SETROT90CWABOUTX, TK_FV3_SETROT90CWABOUTY, TK_FV3_SETROT90CWABOUTZ,
  TK_FV3_SETROT90ACWABOUTX, TK_FV3_SETROT90ACWABOUTY,
  TK_FV3_SETROT90ACWABOUTZ, TK_FV3_SETFROMVECTOR2,
  /* vector2 builtins */
  TK_FV2_CONST, TK_FV2, TK_FV2_GETX, TK_FV2_GETY, TK_FV2_LENGTH,
  TK_FV2_LENGTHSQUARED, TK_FV2_NORMALISE, TK_FV2_SCALARPRODUCT,
  TK_FV2_ROTATEAROUNDORIGIN, TK_FV2_CROSSPRODUCTSIGNEDMAG,
  TK_FV2_GETCLOCKWISEANGLETO, TK_FV2_TOVECTOR3, TK_FV2_GETRIGHTVECTOR,
  TK_FV2_ISVECTOR2, TK_FV2_TOSTRING, TK_FV2_TOSIMPLESTRING, TK_FV2_ISZERO,
  TK_FV2_SETLENGTH, TK_FV2_SETX, TK_FV2_SETY, TK_FV2_ROTATE, TK_FV2_RESIZE,
  TK_FV2_SETNORMALISE, TK_FV2_SETROTATEAROUNDORIGIN, TK_FV2_SETRIGHTVECTOR,
  TK_FV2_SETROTATE, TK_FV2_SETFROMVECTOR3,
  /* other terminal symbols */
  TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_NUMBER,
  TK_NAME, TK_STRING, TK_EOS
};

/* number of reserved words */
#define NUM_RESERVED (cast(int, TK_FV2_SETFROMVECTOR3 - FIRST_RESERVED + 1))

/* the first and last vector builtin words */
#define TK_FIRSTVECTOR TK_FV3_CONST
#define TK_LASTVECTOR  TK_FV2_SETFROMVECTOR3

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
