// Precompiled chunks: layout, names, limits, in-place loading and the
// refusal of damaged chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/lobject.h"
#include "script/lstate.h"
#include "script/lundump.h"
#include "script/support/ChunkWriter.h"

using namespace chunktest;
using C = Constant;

namespace {

// Returns its constants 0 .. n-1.
Function ReturnConstants(std::vector<Constant> k) {
  std::vector<uint32_t> code;
  for (size_t i = 0; i < k.size(); i++)
    code.push_back(ABx(OP_LOADK, static_cast<int>(i), static_cast<int>(i)));
  code.push_back(RET(0, static_cast<int>(k.size()) + 1));
  return MakeMain(code, std::move(k));
}

TEST(Undump, ConstantsOfEveryTag) {
  TestState s;
  lua_State* L = s.L();
  Function f = ReturnConstants({C::Nil(), C::Bool(true), C::Bool(false), C::Num(2.5f),
                                C::V2(1, 2), C::V3(3, 4, 5), C::Str("text"), C::Tag(2),
                                C::Tag(7), C::Num(-1)});
  Constant absent = C::Str("");
  absent.absent = true;
  f.constants.push_back(absent);
  f.code.insert(f.code.end() - 1, ABx(OP_LOADK, 10, 10));
  f.code.back() = RET(0, 12);
  ASSERT_EQ(RunMain(L, f), 0) << s.Top();
  ASSERT_EQ(lua_gettop(L), 11);
  EXPECT_TRUE(lua_isnil(L, 1));
  EXPECT_TRUE(lua_toboolean(L, 2));
  EXPECT_TRUE(lua_isboolean(L, 3) && !lua_toboolean(L, 3));
  EXPECT_EQ(lua_tonumber(L, 4), 2.5f);
  ASSERT_EQ(lua_type(L, 5), LUA_TVECTOR2);
  EXPECT_EQ(static_cast<const float*>(lua_tovector(L, 5))[1], 2.0f);
  ASSERT_EQ(lua_type(L, 6), LUA_TVECTOR3);
  EXPECT_EQ(static_cast<const float*>(lua_tovector(L, 6))[2], 5.0f);
  EXPECT_EQ(Str(L, 7), "text");
  EXPECT_TRUE(lua_isnil(L, 8));   // tag 2: nil, reading goes on
  EXPECT_TRUE(lua_isnil(L, 9));   // tag 7: nil
  EXPECT_EQ(lua_tonumber(L, 10), -1.0f);
  EXPECT_TRUE(lua_isnil(L, 11));  // an absent string
}

// A boolean whose tag byte sits at a multiple of 4, then a number: the
// number's tag is at +2, one padding byte, the float at +4.
TEST(Undump, PaddingBeforeFloats) {
  ChunkWriter w;
  w.Header();
  Function f = ReturnConstants({C::Bool(true), C::Num(7.5f)});
  w.WriteFunction(f);
  const std::string& data = w.Data();
  // find the constant count (2) followed by the boolean's tag and value
  size_t at = std::string::npos;
  for (size_t i = 0; i + 6 < data.size(); i += 4) {
    if (data.compare(i, 6, std::string("\x02\0\0\0\x01\x01", 6)) == 0) at = i + 4;
  }
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(at % 4, 0u);
  EXPECT_EQ(data[at + 2], LUA_TNUMBER);
  float x;
  std::memcpy(&x, data.data() + at + 4, 4);
  EXPECT_EQ(x, 7.5f);

  TestState s;
  ASSERT_EQ(RunMain(s.L(), f), 0) << s.Top();
  EXPECT_TRUE(lua_toboolean(s.L(), 1));
  EXPECT_EQ(lua_tonumber(s.L(), 2), 7.5f);
}

// Padding follows the chunk's address: a chunk laid out for an address
// that is 3 modulo 4 loads from such an address, copied or in place.
TEST(Undump, AlignmentFollowsTheAddress) {
  Function f = ReturnConstants({C::Bool(true), C::Num(7.5f), C::V3(1, 2, 3)});
  for (unsigned origin = 0; origin < 4; origin++) {
    AlignedChunk chunk(WriteChunk(f, origin), origin);
    for (int inplace = 0; inplace < 2; inplace++) {
      TestState s;
      lua_State* L = s.L();
      int status = inplace ? luaU_loadinplace(L, chunk.data(), chunk.size(), "=c")
                           : LoadBuffer(L, chunk.data(), chunk.size(), "=c");
      ASSERT_EQ(status, 0) << s.Top() << " origin " << origin;
      ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0) << s.Top();
      EXPECT_EQ(lua_tonumber(L, 2), 7.5f);
      EXPECT_EQ(lua_type(L, 3), LUA_TVECTOR3);
    }
  }
}

// An absent source is the parent's; the main function's parent source is
// the chunk name as given.
TEST(Undump, SourceNames) {
  TestState s;
  lua_State* L = s.L();
  Function inner;
  inner.code = {ABC(OP_ADD, 0, 0, 0), RET(0, 2)};  // arithmetic on nil
  inner.lineinfo = {5, 6};
  inner.linedefined = 4;
  Function f = MakeMain({ABx(OP_CLOSURE, 0, 0), ABC(OP_CALL, 0, 1, 1), RET()});
  f.functions = {inner};
  ASSERT_EQ(RunMain(L, f, 0, 0, "@.\\a\\b.lua"), LUA_ERRRUN);
  EXPECT_EQ(Str(L, -1), ".\\a\\b.lua:5: attempt to perform arithmetic on a nil value");

  lua_settop(L, 0);
  f.source = "@named.lua";
  ASSERT_EQ(RunMain(L, f, 0, 0, "=ignored"), LUA_ERRRUN);
  EXPECT_EQ(Str(L, -1), "named.lua:5: attempt to perform arithmetic on a nil value");
}

// Loading in place keeps code and line information in the buffer; lua_load
// copies them.  Either way, a collected prototype leaves the byte count
// where it was.
TEST(Undump, InPlaceAndCopiedCode) {
  Function f = ReturnConstants({C::Num(1), C::Num(2)});
  f.lineinfo = {1, 1, 1};
  AlignedChunk chunk(WriteChunk(f));
  for (int inplace = 0; inplace < 2; inplace++) {
    TestState s;
    lua_State* L = s.L();
    lua_gc(L, LUA_GCCOLLECT, 0);
    size_t before = s.allocator().used;
    int gcbefore = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
    int status = inplace ? luaU_loadinplace(L, chunk.data(), chunk.size(), "=c")
                         : LoadBuffer(L, chunk.data(), chunk.size(), "=c");
    ASSERT_EQ(status, 0) << s.Top();
    Proto* p = ProtoOnTop(L);
    const char* code = reinterpret_cast<const char*>(p->code);
    bool inside = code >= chunk.data() && code < chunk.data() + chunk.size();
    EXPECT_EQ(inside, inplace == 1);
    const char* lines = reinterpret_cast<const char*>(p->lineinfo);
    EXPECT_EQ(lines >= chunk.data() && lines < chunk.data() + chunk.size(), inplace == 1);
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0);
    EXPECT_EQ(lua_tonumber(L, 2), 2.0f);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(s.allocator().used, before);
    EXPECT_EQ(lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0), gcbefore);
  }
}

// A string chunk loads with its code copied, so the string may go.
TEST(Undump, ChunkFromAStringIsCopied) {
  TestState s;
  lua_State* L = s.L();
  std::string bytes = WriteChunk(ReturnConstants({C::Str("kept")}));
  lua_pushlstring(L, bytes.data(), bytes.size());
  size_t len;
  const char* text = lua_tolstring(L, 1, &len);
  ASSERT_EQ(LoadBuffer(L, text, len, "=s"), 0) << s.Top();
  lua_remove(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << s.Top();
  EXPECT_EQ(Str(L, -1), "kept");
}

Function Nested(int depth) {
  Function f = MakeMain({RET()});
  if (depth > 1) f.functions.push_back(Nested(depth - 1));
  return f;
}

// The nesting limit counts on top of the current depth of native calls.
TEST(Undump, NestingLimit) {
  TestState s;
  lua_State* L = s.L();
  int depth = L->nCcalls;
  ASSERT_EQ(LoadChunk(L, WriteChunk(Nested(LUAI_MAXCCALLS - depth))), 0) << s.Top();
  lua_settop(L, 0);
  ASSERT_EQ(LoadChunk(L, WriteChunk(Nested(LUAI_MAXCCALLS - depth + 1)), "=deep"), LUA_ERRSYNTAX);
  EXPECT_EQ(Str(L, -1), "deep: code too deep in precompiled chunk");
  EXPECT_EQ(L->nCcalls, depth);
}

TEST(Undump, ErrorNames) {
  const std::string truncated = WriteChunk(MakeMain({RET()})).substr(0, 20);
  const std::pair<const char*, const char*> rows[] = {
      {"@file.lua", "file.lua: unexpected end in precompiled chunk"},
      {"=name", "name: unexpected end in precompiled chunk"},
      {"\033Lua", "binary string: unexpected end in precompiled chunk"},
      {"plain", "plain: unexpected end in precompiled chunk"},
  };
  for (const auto& [name, message] : rows) {
    TestState s;
    ASSERT_EQ(LoadChunk(s.L(), truncated, name), LUA_ERRSYNTAX);
    EXPECT_EQ(s.Top(), message);
  }
}

// A full-featured chunk used for the damage tests.
Function Sample() {
  Function inner;
  inner.nups = 1;
  inner.numparams = 1;
  inner.code = {ABC(OP_GETUPVAL, 1, 0, 0), ABC(OP_ADD, 1, 1, 0), RET(1, 2)};
  inner.lineinfo = {3, 3, 4};
  inner.locals = {{"x", 0, 3}};
  inner.upvalues = {"n"};
  Function f = MakeMain({ABx(OP_LOADK, 0, 0), ABx(OP_CLOSURE, 1, 0), ABC(OP_MOVE, 0, 0, 0),
                         ABx(OP_LOADK, 2, 1), ABC(OP_CALL, 1, 2, 2), RET(1, 2)},
                        {C::V2(1, 2), C::V2(3, 4), C::Str("name")});
  f.source = "@sample.lua";
  f.functions = {inner};
  f.lineinfo = {1, 2, 2, 5, 5, 6};
  f.locals = {{"n", 1, 6}};
  return f;
}

TEST(Undump, SampleRuns) {
  TestState s;
  ASSERT_EQ(RunMain(s.L(), Sample(), 0, 1), 0) << s.Top();
  ASSERT_EQ(lua_type(s.L(), 1), LUA_TVECTOR2);
  EXPECT_EQ(static_cast<const float*>(lua_tovector(s.L(), 1))[0], 4.0f);
}

// Every proper prefix of a chunk is refused.
TEST(Undump, TruncatedChunksAreRefused) {
  const std::string chunk = WriteChunk(Sample());
  for (size_t n = 1; n < chunk.size(); n++) {
    TestState s;
    ASSERT_EQ(LoadChunk(s.L(), chunk.substr(0, n)), LUA_ERRSYNTAX) << n;
    EXPECT_NE(s.Top().find("in precompiled chunk"), std::string::npos) << s.Top();
  }
}

// Counts and lengths larger than what follows are refused before anything
// is allocated for them.
TEST(Undump, OversizedCountsAreRefused) {
  const uint32_t sizes[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x10000000u, 1000};
  for (uint32_t n : sizes) {
    for (int field = 0; field < 5; field++) {
      ChunkWriter w;
      w.Header();
      w.NoString();
      w.Int(0);
      w.Int(0);
      w.Bytes("\0\0\2\2", 4);
      if (field == 0) {
        w.Word(n);  // code count
      } else {
        w.Int(1);
        w.Word(RET());
        if (field == 1) {
          w.Word(n);  // constant count
        } else if (field == 2) {
          w.Int(1);
          w.Byte(LUA_TSTRING);
          w.Word(n);  // string length
        } else {
          w.Int(0);
          if (field == 3) {
            w.Word(n);  // function count
          } else {
            w.Int(0);
            w.Word(n);  // line count
          }
        }
      }
      w.Bytes("\0\0\0\0\0\0\0\0", 8);
      TestState s(64u << 20);
      ASSERT_EQ(LoadChunk(s.L(), w.Data()), LUA_ERRSYNTAX) << n << " field " << field;
    }
  }
}

// Code that would read or write outside its function is refused.
TEST(Undump, BadCodeIsRefused) {
  struct Row {
    const char* name;
    std::vector<uint32_t> code;
  };
  const std::vector<Row> rows = {
      {"unknown opcode", {100, RET()}},
      {"no final RETURN", {ABC(OP_MOVE, 0, 1, 0)}},
      {"register beyond the stack", {ABC(OP_MOVE, 0, 40, 0), RET()}},
      {"constant beyond the table", {ABx(OP_LOADK, 0, 5), RET()}},
      {"jump outside", {AsBx(OP_JMP, 0, 10), RET()}},
      {"LOADBOOL skipping the RETURN", {ABC(OP_LOADBOOL, 0, 1, 2), RET()}},
      {"LOADBOOL of 2", {ABC(OP_LOADBOOL, 0, 2, 0), RET()}},
      {"V2_INDEX component 2", {ABC(OP_V2_INDEX, 0, 2, 1), RET()}},
      {"V3_INDEX component 3", {ABC(OP_V3_INDEX, 0, 3, 1), RET()}},
      {"V3_SET without its MOVE", {ABC(OP_V3_SET, 0, 1, 2), ABC(OP_LOADNIL, 3, 3, 0), RET()}},
      {"V3_SET skipping the RETURN", {ABC(OP_V3_SET, 0, 1, 2), RET()}},
      {"V3_ROTATEAROUND into a far register",
       {ABC(OP_V3_ROTATEAROUND, 0, 1, 2), ABC(OP_MOVE, 200, 0, 0), RET()}},
      {"batch word 0", {ABC(OP_NEWTABLE, 0, 0, 0), ABC(OP_SETLIST, 0, 1, 0), 0, RET()}},
      {"huge batch word", {ABC(OP_NEWTABLE, 0, 0, 0), ABC(OP_SETLIST, 0, 1, 0), 0x7FFFFFFF, RET()}},
      {"batch word last", {ABC(OP_NEWTABLE, 0, 0, 0), ABC(OP_SETLIST, 0, 1, 0), RET()}},
      {"open call consumed above it",
       {ABC(OP_CALL, 2, 1, 0), ABC(OP_CALL, 4, 0, 1), RET()}},
      // the machine leaves every tail call's results open: a later CALL
      // with B = 0 would hand its callee a negative argument count
      {"TAILCALL with fixed results",
       {ABC(OP_TAILCALL, 2, 1, 1), ABC(OP_CALL, 4, 0, 2), RET(4, 2)}},
      {"upvalue beyond the closure", {ABC(OP_GETUPVAL, 0, 0, 0), RET()}},
      {"nested function beyond the table", {ABx(OP_CLOSURE, 0, 3), RET()}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestState s;
    Function f = MakeMain(row.code, {C::Num(1)}, 8);
    ASSERT_EQ(LoadChunk(s.L(), WriteChunk(f)), LUA_ERRSYNTAX);
    EXPECT_EQ(s.Top(), "test: bad code in precompiled chunk");
  }
}

// The upvalue words after CLOSURE must name existing upvalues and registers.
TEST(Undump, ClosureUpvalueWordsAreChecked) {
  Function inner = MakeMain({RET()});
  inner.nups = 1;
  const uint32_t words[] = {ABC(OP_MOVE, 0, 9, 0), ABC(OP_GETUPVAL, 0, 0, 0),
                            ABC(OP_MOVE, 100, 0, 0), ABC(OP_LOADNIL, 0, 0, 0)};
  for (uint32_t w : words) {
    TestState s;
    Function f = MakeMain({ABx(OP_CLOSURE, 0, 0), w, RET()}, {}, 8);
    f.functions = {inner};
    EXPECT_EQ(LoadChunk(s.L(), WriteChunk(f)), LUA_ERRSYNTAX) << std::hex << w;
  }
  TestState s;
  Function f = MakeMain({ABx(OP_CLOSURE, 0, 0), ABC(OP_MOVE, 0, 7, 0), RET()}, {}, 8);
  f.functions = {inner};
  EXPECT_EQ(LoadChunk(s.L(), WriteChunk(f)), 0) << s.Top();
}

TEST(Undump, MissingDebugNamesAreRefused) {
  for (int which = 0; which < 2; which++) {
    ChunkWriter w;
    w.Header();
    w.NoString();
    w.Int(0);
    w.Int(0);
    w.Bytes("\1\0\2\2", 4);
    w.Int(1);
    w.Word(RET());
    w.Int(0);  // constants
    w.Int(0);  // functions
    w.Int(0);  // lines
    if (which == 0) {
      w.Int(1);
      w.NoString();  // a local without a name
      w.Int(0);
      w.Int(1);
      w.Int(0);
    } else {
      w.Int(0);
      w.Int(1);
      w.NoString();  // an upvalue without a name
    }
    TestState s;
    EXPECT_EQ(LoadChunk(s.L(), w.Data()), LUA_ERRSYNTAX);
    EXPECT_NE(s.Top().find("in precompiled chunk"), std::string::npos) << s.Top();
  }
}

// The header bytes after the first are not checked.
TEST(Undump, HeaderIsNotChecked) {
  std::string chunk = WriteChunk(ReturnConstants({C::Num(3)}));
  for (int i = 1; i < 11; i++) chunk[i] = static_cast<char>(0xFF - i);
  TestState s;
  ASSERT_EQ(LoadChunk(s.L(), chunk), 0) << s.Top();
  ASSERT_EQ(lua_pcall(s.L(), 0, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(s.L(), -1), 3.0f);
}

// Garbage after the escape byte is refused, whatever its length.
TEST(Undump, GarbageIsRefused) {
  uint32_t seed = 12345;
  for (int round = 0; round < 200; round++) {
    std::string chunk = "\033";
    size_t len = 1 + round * 3;
    for (size_t i = 0; i < len; i++) {
      seed = seed * 1103515245u + 12345u;
      chunk.push_back(static_cast<char>(seed >> 16));
    }
    TestState s(16u << 20);
    int status = LoadChunk(s.L(), chunk);
    EXPECT_TRUE(status == LUA_ERRSYNTAX || status == LUA_ERRMEM) << round;
  }
}

}  // namespace
