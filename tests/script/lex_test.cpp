// Lexer: reserved words with the vector builtins, token codes, numerals as
// single-precision floats, strings and comments, and lexical error messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "script/support/CompilerTest.h"

#include "script/ldo.h"
#include "script/llex.h"
#include "script/lparser.h"
#include "script/lstring.h"
#include "script/ltable.h"
#include "script/lzio.h"

namespace {

using scripttest::LoadSource;
using scripttest::TopMessage;

struct Tok {
  int token;
  std::string text;   // names and strings
  float number = 0;   // numerals
};

struct LexRun {
  std::string src;
  std::vector<Tok> toks;
  Mbuffer buff;
};

// Reads every token of run->src, under lua_cpcall so lexical errors unwind.
int LexAll(lua_State *L) {
  auto *run = static_cast<LexRun *>(lua_touserdata(L, 1));
  statetest::TextReader reader{run->src.data(), run->src.size()};
  ZIO z;
  luaZ_init(L, &z, statetest::ReadText, &reader);
  LexState ls;
  FuncState fs{};
  ls.buff = &run->buff;
  luaX_setinput(L, &ls, &z, luaS_new(L, "=lex"));
  fs.h = luaH_new(L, 0, 0);  // anchors names and strings as the parser would
  sethvalue(L, L->top, fs.h);
  incr_top(L);
  fs.L = L;
  fs.ls = &ls;
  ls.fs = &fs;
  do {
    luaX_next(&ls);
    Tok t{ls.t.token, ""};
    if (t.token == TK_NAME || t.token == TK_STRING)
      t.text.assign(getstr(ls.t.seminfo.ts), ls.t.seminfo.ts->tsv.len);
    if (t.token == TK_NUMBER) t.number = ls.t.seminfo.r;
    run->toks.push_back(t);
  } while (ls.t.token != TK_EOS);
  return 0;
}

class Lex : public scripttest::CompilerTest {
 protected:
  // Tokens of src; on a lexical error, *error receives the message.
  std::vector<Tok> Lexed(const std::string &src, std::string *error = nullptr) {
    LexRun run{src, {}, {}};
    luaZ_initbuffer(L, &run.buff);
    int status = lua_cpcall(L, LexAll, &run);
    luaZ_freebuffer(L, &run.buff);
    if (status != 0) {
      EXPECT_EQ(status, LUA_ERRSYNTAX) << src;
      if (error) *error = TopMessage(L);
      lua_pop(L, 1);
    }
    else if (error) {
      *error = "";
    }
    return run.toks;
  }

  std::string LexError(const std::string &src) {
    std::string err;
    Lexed(src, &err);
    return err;
  }
};

TEST_F(Lex, EveryReservedWordHasItsCode) {
  ASSERT_EQ(NUM_RESERVED, 82);
  for (int i = 0; i < NUM_RESERVED; i++) {
    auto toks = Lexed(luaX_tokens[i]);
    ASSERT_EQ(toks.size(), 2u) << luaX_tokens[i];
    EXPECT_EQ(toks[0].token, FIRST_RESERVED + i) << luaX_tokens[i];
    EXPECT_EQ(toks[1].token, TK_EOS);
  }
  EXPECT_EQ(Lexed("while")[0].token, 277);
  EXPECT_EQ(Lexed("fv3_const")[0].token, 278);
  EXPECT_EQ(Lexed("fv3_setfromvector2")[0].token, 311);
  EXPECT_EQ(Lexed("fv2_const")[0].token, 312);
  EXPECT_EQ(Lexed("fv2_setfromvector3")[0].token, 338);
}

TEST_F(Lex, SymbolTokensComeAfterTheVectorWords) {
  struct { const char *src; int code; } cases[] = {
    {"..", 339}, {"...", 340}, {"==", 341}, {">=", 342}, {"<=", 343}, {"~=", 344},
  };
  for (auto &c : cases) EXPECT_EQ(Lexed(c.src)[0].token, c.code) << c.src;
  EXPECT_EQ(Lexed("x")[0].token, 346);           // <name>
  EXPECT_EQ(Lexed("1")[0].token, 345);           // <number>
  EXPECT_EQ(Lexed("'s'")[0].token, 347);         // <string>
  EXPECT_EQ(Lexed("")[0].token, 348);            // <eof>
  EXPECT_STREQ(luaX_token2str(nullptr, TK_EOS), "<eof>");
  EXPECT_STREQ(luaX_token2str(nullptr, TK_FV2_ISZERO), "fv2_iszero");
}

TEST_F(Lex, NamesNearVectorWordsAreOrdinaryNames) {
  for (const char *name : {"Fv2", "FV3_CONST", "fv2x", "fv2_", "fv3_const2", "fv2_length_", "fv",
                           "_fv2", "fv4"}) {
    auto toks = Lexed(name);
    EXPECT_EQ(toks[0].token, TK_NAME) << name;
    EXPECT_EQ(toks[0].text, name);
  }
}

TEST_F(Lex, NumeralsAreSinglePrecision) {
  struct { const char *src; float value; } cases[] = {
    {"16777217", 16777216.0f}, {"0x10", 16.0f},  {"0.1", 0.1f},   {"3e2", 300.0f},
    {"1E-2", 0.01f},           {".5", 0.5f},     {"2.", 2.0f},    {"0XfF", 255.0f},
    {"1e39", INFINITY},        {"123456789", 123456792.0f},
  };
  for (auto &c : cases) {
    auto toks = Lexed(c.src);
    ASSERT_EQ(toks[0].token, TK_NUMBER) << c.src;
    EXPECT_EQ(toks[0].number, c.value) << c.src;
  }
}

TEST_F(Lex, MalformedNumbers) {
  EXPECT_EQ(LexError("3..2"), "lex:1: malformed number near '3..2'");
  EXPECT_EQ(LexError("1e"), "lex:1: malformed number near '1e'");
  EXPECT_EQ(LexError("12abc"), "lex:1: malformed number near '12abc'");
  EXPECT_EQ(LexError("x = 0x"), "lex:1: malformed number near '0x'");
}

TEST_F(Lex, StringsAndEscapes) {
  auto toks = Lexed(R"('a\tb\n\65\0669\\\"\'' "x\
y" [==[
long]]x]==] [[]])");
  ASSERT_EQ(toks.size(), 5u);
  EXPECT_EQ(toks[0].text, std::string("a\tb\nAB9\\\"'"));
  EXPECT_EQ(toks[1].text, "x\ny");
  EXPECT_EQ(toks[2].text, "long]]x");
  EXPECT_EQ(toks[3].text, "");
  EXPECT_EQ(Lexed("'\\0'")[0].text, std::string(1, '\0'));
}

TEST_F(Lex, CommentsAndLineEnds) {
  auto toks = Lexed("a -- comment\n--[[ long\n comment ]] b --[==[ x ]==] c\r\n\n\rd");
  ASSERT_EQ(toks.size(), 5u);
  EXPECT_EQ(toks[0].text, "a");
  EXPECT_EQ(toks[1].text, "b");
  EXPECT_EQ(toks[2].text, "c");
  EXPECT_EQ(toks[3].text, "d");
  // \r\n counts once, \n\r once: d is on line 5.
  EXPECT_EQ(Error("a = 1 -- x\n--[[\n]] b = \r\n\n\r+"), "test:5: unexpected symbol near '+'");
}

TEST_F(Lex, LexicalErrorMessages) {
  struct { const char *src; const char *msg; } cases[] = {
    {"x = 'abc", "lex:1: unfinished string near '<eof>'"},
    {"x = 'abc\ny'", "lex:1: unfinished string near ''abc'"},
    {"x = '\\300'", "lex:1: escape sequence too large near '''"},
    {"x = [[abc", "lex:1: unfinished long string near '<eof>'"},
    {"--[[abc\n", "lex:2: unfinished long comment near '<eof>'"},
    {"x = [[a [[ b]]", "lex:1: nesting of [[...]] is deprecated near '['"},
    {"x = [==x", "lex:1: invalid long string delimiter near '[=='"},
  };
  for (auto &c : cases) EXPECT_EQ(LexError(c.src), c.msg) << c.src;
}

TEST_F(Lex, TokensInSyntaxErrors) {
  EXPECT_EQ(Error("== x"), "test:1: unexpected symbol near '=='");
  EXPECT_EQ(Error("\x01"), "test:1: unexpected symbol near 'char(1)'");
  EXPECT_EQ(Error("x = .. 1"), "test:1: unexpected symbol near '..'");
  EXPECT_EQ(Error("x = = 1"), "test:1: unexpected symbol near '='");
  EXPECT_EQ(Error("x = 'abc' 'def'"), "test:1: unexpected symbol near ''def''");
  EXPECT_EQ(Error("x = 1 2.5"), "test:1: unexpected symbol near '2.5'");
  EXPECT_EQ(Error("local fv2 = 1"), "test:1: '<name>' expected near 'fv2'");
  EXPECT_EQ(Error("function f(fv3_dot) end"), "test:1: <name> or '...' expected near 'fv3_dot'");
  EXPECT_EQ(Error("x = t.fv2_getx"), "test:1: '<name>' expected near 'fv2_getx'");
  EXPECT_EQ(Error("t:fv2()"), "test:1: '<name>' expected near 'fv2'");
  EXPECT_EQ(Error("local t = {} t['fv2'] = 1 return t['fv2']"), "(compiled)");
}

TEST_F(Lex, ChunkNameIsShortenedTo180Bytes) {
  std::string path = "@";
  for (int i = 0; i < 40; i++) path += "dir" + std::to_string(i) + "/";
  path += "script.lua";
  ASSERT_GT(path.size(), 180u);
  std::string msg = Error("x = = 1", path.c_str());
  std::string suffix = ":1: unexpected symbol near '='";
  ASSERT_GT(msg.size(), suffix.size());
  std::string shown = msg.substr(0, msg.size() - suffix.size());
  // "..." and the last 172 characters: 180 bytes less room for the decoration
  EXPECT_EQ(shown.size(), 175u) << shown;
  EXPECT_EQ(shown.substr(0, 3), "...");
  EXPECT_EQ(shown.substr(shown.size() - 10), "script.lua");

  std::string text = "x = 1 -- a long string chunk " + std::string(300, 'z') + "\nx = = 1";
  msg = Error(text, text.c_str());
  EXPECT_EQ(msg.rfind("[string \"x = 1 -- a long", 0), 0u) << msg;
  EXPECT_LE(msg.find("\"]:2:"), 180u) << msg;
}

}  // namespace
