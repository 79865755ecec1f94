// Values and objects: the value cell, conversions, raw equality, message
// formatting, chunk names, closures and upvalues.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "script/lfunc.h"
#include "script/lgc.h"
#include "script/lobject.h"
#include "script/lstate.h"
#include "script/lstring.h"
#include "script/ltm.h"
#include "script/support/StateHelpers.h"

using statetest::State;

namespace {

// The memset fills the cell with junk first, so the float reads prove setv3value writes all three
// component words, and the tag read at byte 12 proves the 16-byte layout puts the type last.
TEST(Value, CellLayout) {
  EXPECT_EQ(sizeof(TValue), 16u);
  EXPECT_EQ(offsetof(TValue, tt), 12u);
  TValue v;
  std::memset(&v, 0xAB, sizeof v);
  setv3value(&v, 1.0f, 2.0f, 3.0f);
  float f[3];
  std::memcpy(f, &v, sizeof f);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 2.0f);
  EXPECT_EQ(f[2], 3.0f);
  int32_t tag;
  std::memcpy(&tag, reinterpret_cast<char*>(&v) + 12, 4);
  EXPECT_EQ(tag, LUA_TVECTOR3);
  // a vector2 leaves the third word as the slot held it
  setv2value(&v, 4.0f, 5.0f);
  std::memcpy(f, &v, sizeof f);
  // Still 3.0 from the earlier vector3, which shows setv2value writes only two words.
  EXPECT_EQ(f[2], 3.0f);
  // a collectable's pointer takes the first two words
  GCObject* p = reinterpret_cast<GCObject*>(uintptr_t{0x1122334455667788});
  v.value.gc = p;
  uint64_t w;
  std::memcpy(&w, &v, 8);
  EXPECT_EQ(w, 0x1122334455667788u);
}

// The name table runs past NUM_TAGS (11) to the internal proto and upval tags, and the dead-key
// tag 13 sits above both.
TEST(Value, TagsAndNames) {
  const char* const want[] = {"nil",    "boolean", "userdata", "number",   "vector2", "vector3", "string",
                              "table",  "function", "userdata", "thread", "proto",   "upval"};
  for (int i = 0; i <= LUA_TUPVAL; i++) EXPECT_STREQ(luaT_typenames[i], want[i]) << i;
  EXPECT_EQ(NUM_TAGS, 11);
  EXPECT_EQ(LUA_TDEADKEY, 13);
  TValue v;
  // A string tag with a null pointer still counts as collectable, so iscollectable goes by the tag
  // alone.
  setsvalue(nullptr, &v, nullptr);
  EXPECT_TRUE(iscollectable(&v));
  setv3value(&v, 0, 0, 0);
  EXPECT_FALSE(iscollectable(&v));
}

// Parsing yields a float, so decimal text is rounded: 16777217 needs 25 bits and lands on
// 16777216, and 0xFFFFFFFF rounds up to 4294967296. Trailing whitespace is accepted, but trailing
// letters make the parse fail.
TEST(Value, TextToNumber) {
  struct Row {
    const char* text;
    bool ok;
    float value;
  };
  const Row rows[] = {
      {"0x10", true, 16.0f},          {" 12 ", true, 12.0f},   {"12a", false, 0},
      {"0xFFFFFFFF", true, 4294967296.0f}, {"1e39", true, INFINITY}, {"inf", true, INFINITY},
      {"-2.5", true, -2.5f},          {"0.1", true, 0.1f},      {"", false, 0},
      {"  ", false, 0},               {"x", false, 0},          {"1x", false, 0},
      {"16777217", true, 16777216.0f}, {"0x1p4", true, 16.0f},  {"5\t\n", true, 5.0f},
  };
  for (const Row& r : rows) {
    lua_Number n = -1;
    EXPECT_EQ(luaO_str2d(r.text, &n) != 0, r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(n, r.value) << r.text;
    }
  }
  lua_Number n;
  ASSERT_TRUE(luaO_str2d("nan", &n));
  EXPECT_TRUE(std::isnan(n));
}

// Halves go to the even neighbour (2.5 gives 2, 3.5 gives 4, -0.5 gives 0). A value out of int
// range such as 1e10 comes out as INT_MIN.
TEST(Value, NumberToIntegerRoundsToEven) {
  const std::pair<float, int> rows[] = {{2.5f, 2},   {3.5f, 4},  {-2.5f, -2}, {2.49f, 2},
                                        {2.7f, 3},   {-0.5f, 0}, {1e10f, INT_MIN},
                                        {16777217.0f, 16777216}};
  for (auto [f, want] : rows) {
    int i;
    lua_number2int(i, f);
    EXPECT_EQ(i, want) << f;
  }
}

// Output keeps fourteen significant digits, so the float error of 0.1f shows as 0.10000000149012,
// and the sign of negative zero is kept.
TEST(Value, NumberToText) {
  const std::pair<float, const char*> rows[] = {
      {0.1f, "0.10000000149012"}, {1.0f / 3.0f, "0.33333334326744"}, {2.5f, "2.5"},
      {16777217.0f, "16777216"},  {-0.0f, "-0"},                     {1e20f, "1.0000000200409e+20"}};
  for (auto [f, want] : rows) {
    char buff[LUAI_MAXNUMBER2STR];
    lua_number2str(buff, f);
    EXPECT_STREQ(buff, want);
  }
}

// Vectors compare by component values, not bits. A vector2's third word is ignored, zero equals
// negative zero, and NaN never equals itself. A vector3 never equals a vector2 even when x and y
// match, and the 1e-30 row shows there is no tolerance.
TEST(Value, RawEquality) {
  TValue a, b;
  std::memset(&a, 0x55, sizeof a);
  std::memset(&b, 0x11, sizeof b);
  setv2value(&a, 1.0f, 2.0f);
  setv2value(&b, 1.0f, 2.0f);
  EXPECT_TRUE(luaO_rawequalObj(&a, &b));  // third words differ
  setv2value(&b, 0.0f, -0.0f);
  setv2value(&a, 0.0f, 0.0f);
  EXPECT_TRUE(luaO_rawequalObj(&a, &b));
  setv2value(&a, NAN, 1.0f);
  EXPECT_FALSE(luaO_rawequalObj(&a, &a));
  setv3value(&a, 1, 2, 0);
  setv2value(&b, 1, 2);
  EXPECT_FALSE(luaO_rawequalObj(&a, &b));
  setv3value(&b, 1, 2, 0);
  EXPECT_TRUE(luaO_rawequalObj(&a, &b));
  setv3value(&b, 1, 2, 1e-30f);
  EXPECT_FALSE(luaO_rawequalObj(&a, &b));
  setnvalue(&a, 0.0f);
  setnvalue(&b, -0.0f);
  EXPECT_TRUE(luaO_rawequalObj(&a, &b));
  setnvalue(&a, NAN);
  EXPECT_FALSE(luaO_rawequalObj(&a, &a));
  setbvalue(&a, 1);
  setbvalue(&b, 1);
  EXPECT_TRUE(luaO_rawequalObj(&a, &b));
  setnilvalue(&a);
  setnilvalue(&b);
  EXPECT_TRUE(luaO_rawequalObj(&a, &b));
}

// The encoding is lossy above 7: decoding gives back at least x and at most about an eighth more.
// Small values such as 7 encode as themselves.
TEST(Value, FloatingBytes) {
  for (unsigned x : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 100u, 1000u, 65535u}) {
    int back = luaO_fb2int(luaO_int2fb(x));
    EXPECT_GE(static_cast<unsigned>(back), x);
    EXPECT_LE(static_cast<unsigned>(back), x + x / 8 + 1) << x;
  }
  EXPECT_EQ(luaO_int2fb(7), 7);
  EXPECT_EQ(luaO_fb2int(luaO_int2fb(8)), 8);
  EXPECT_EQ(luaO_log2(1), 0);
  EXPECT_EQ(luaO_log2(255), 7);
  EXPECT_EQ(luaO_log2(256), 8);
  // ceillog2 rounds up (5 gives 3, since 2^3 = 8), while luaO_log2 rounds down (255 gives 7).
  EXPECT_EQ(ceillog2(1), 0);
  EXPECT_EQ(ceillog2(5), 3);
}

// A '=' name is used bare and '@' marks a file name. Other sources are quoted as source text, cut
// at the first newline with "...".
TEST(Value, ChunkId) {
  char out[LUA_IDSIZE];
  luaO_chunkid(out, "=stdin", LUA_IDSIZE);
  EXPECT_STREQ(out, "stdin");
  luaO_chunkid(out, "@.\\a\\b.lua", LUA_IDSIZE);
  EXPECT_STREQ(out, ".\\a\\b.lua");
  luaO_chunkid(out, "x = 1\ny = 2", LUA_IDSIZE);
  EXPECT_STREQ(out, "[string \"x = 1...\"]");
  luaO_chunkid(out, "return 1", LUA_IDSIZE);
  EXPECT_STREQ(out, "[string \"return 1\"]");
  const std::string longname(300, 'n');
  // Each long form is clipped to fit LUA_IDSIZE, and a long '@' file name keeps its tail behind a
  // leading "...".
  for (const std::string& src : {"@" + longname, "=" + longname, longname}) {
    luaO_chunkid(out, src.c_str(), LUA_IDSIZE);
    EXPECT_LT(std::strlen(out), static_cast<size_t>(LUA_IDSIZE)) << src[0];
    EXPECT_GT(std::strlen(out), 100u) << src[0];
  }
  luaO_chunkid(out, ("@" + longname).c_str(), LUA_IDSIZE);
  EXPECT_EQ(std::string(out, 3), "...");
}

TEST(Value, FormattedMessages) {
  State s;
  lua_State* L = s.L();
  // %f and %d both go through lua_Number, so 0.1 shows its float error and 16777217 becomes
  // 16777216.
  EXPECT_STREQ(luaO_pushfstring(L, "%s|%d|%c|%%|%f", "ab", 42, 'z', 0.1), "ab|42|z|%|0.10000000149012");
  EXPECT_STREQ(luaO_pushfstring(L, "[%s]", static_cast<const char*>(nullptr)), "[(null)]");
  EXPECT_STREQ(luaO_pushfstring(L, "%d", 16777217), "16777216");
  // A trailing '%' and an unknown directive such as %q are copied as written.
  EXPECT_STREQ(luaO_pushfstring(L, "100%"), "100%");
  EXPECT_STREQ(luaO_pushfstring(L, "%q"), "%q");
  const std::string big(5000, 'b');
  const char* msg = luaO_pushfstring(L, "<%s>", big.c_str());
  EXPECT_EQ(std::string(msg), "<" + big + ">");
  // Each of the six luaO_pushfstring calls left its result on the stack.
  EXPECT_EQ(lua_gettop(L), 6);
}

TEST(Value, PayloadsAre16ByteAligned) {
  State s;
  lua_State* L = s.L();
  // Length 0 is included, so even an empty payload starts on a 16-byte boundary, and strings keep
  // their NUL terminator.
  for (size_t len : {0u, 1u, 3u, 15u, 17u, 100u}) {
    TString* ts = luaS_newlstr(L, std::string(len, 'q').c_str(), len);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(getstr(ts)) % 16, 0u);
    EXPECT_EQ(getstr(ts)[len], '\0');
    void* p = lua_newuserdata(L, len);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    lua_pop(L, 1);
  }
}

// Open upvalues are shared per stack slot and keep the slot's value when
// closed; closing also unlinks them from the global open list.
TEST(Value, UpvaluesOpenAndClose) {
  State s;
  lua_State* L = s.L();
  lua_pushnumber(L, 1);
  lua_pushnumber(L, 2);
  StkId a = L->top - 2;
  StkId b = L->top - 1;
  UpVal* ua = luaF_findupval(L, a);
  UpVal* ub = luaF_findupval(L, b);
  // Asking again for the same stack slot returns the existing open upvalue instead of making a new
  // one.
  EXPECT_EQ(luaF_findupval(L, a), ua);
  EXPECT_NE(ua, ub);
  EXPECT_EQ(ua->v, a);
  // anchor them in a closure so a collection keeps them
  Closure* cl = luaF_newLclosure(L, 2, hvalue(gt(L)));
  cl->l.upvals[0] = ua;
  cl->l.upvals[1] = ub;
  setclvalue(L, L->top, cl);
  L->top++;
  // Closing at b closes only upvalues at or above that slot: ub copies the value into its own cell
  // and points there.
  luaF_close(L, b);
  EXPECT_EQ(ub->v, &ub->u.value);
  EXPECT_EQ(nvalue(ub->v), 2.0f);
  EXPECT_EQ(ua->v, a);  // below the level: still open
  // Written through the stack slot while ua is still open, so the later close captures 5, not the
  // original 1.
  setnvalue(a, 5.0f);
  luaF_close(L, a);
  EXPECT_EQ(nvalue(ua->v), 5.0f);
  EXPECT_EQ(L->openupval, nullptr);
  // The global open-upvalue list is circular around uvhead, so an empty list points back at the
  // head.
  EXPECT_EQ(s.Global()->uvhead.u.l.next, &s.Global()->uvhead);
  // The closure on the stack keeps both upvalues alive through the full collection.
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(nvalue(ua->v), 5.0f);
}

TEST(Value, LocalNames) {
  State s;
  lua_State* L = s.L();
  Proto* p = luaF_newproto(L);
  setptvalue(L, L->top, p);
  L->top++;
  LocVar vars[3] = {{luaS_new(L, "a"), 0, 10}, {luaS_new(L, "b"), 2, 5}, {luaS_new(L, "c"), 6, 10}};
  p->locvars = vars;
  p->sizelocvars = 3;
  // The n-th local active at pc counts only entries with startpc <= pc < endpc. At pc 3, a and b
  // are active; at pc 7, a and c are.
  EXPECT_STREQ(luaF_getlocalname(p, 1, 3), "a");
  EXPECT_STREQ(luaF_getlocalname(p, 2, 3), "b");
  EXPECT_STREQ(luaF_getlocalname(p, 2, 7), "c");
  EXPECT_EQ(luaF_getlocalname(p, 3, 7), nullptr);
  EXPECT_EQ(luaF_getlocalname(p, 2, 1), nullptr);
  // The array lives on the C stack, not in the allocator, so the proto must stop pointing at it
  // before the state frees the proto.
  p->locvars = nullptr;
  p->sizelocvars = 0;
}

}  // namespace
