// Fuzz-style compiler test: fixed-seed mutations of valid scripts never crash
// the compiler, every failure ends in an error status with a message, and
// every function that compiles passes a structural check of its code.
// Also the overflow limits (constants, nested functions) and memory failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "script/support/CompilerTest.h"

#include "script/ldebug.h"
#include "script/lmem.h"
#include "script/lopcodes.h"

namespace {

using scripttest::ListInstruction;
using scripttest::LoadSource;
using scripttest::TopMessage;
using scripttest::TopProto;

#ifdef FE_SANITIZE
// Sanitizer builds run fewer mutations, and every count-based expectation in the fuzz test scales
// with this value.
constexpr int kMutations = 4000;
#else
constexpr int kMutations = 20000;
#endif

// Deterministic on every platform: raw mt19937 output, reduced by modulo.
class Rng {
 public:
  explicit Rng(uint32_t seed) : gen_(seed) {}
  // Returns a value in [0, n), and 0 for n == 0 without advancing the generator, so empty-string
  // cases draw one number fewer and shift every later draw.
  uint32_t Below(uint32_t n) { return n ? gen_() % n : 0; }

 private:
  std::mt19937 gen_;
};

// Fragments spliced into seed scripts: vector helper calls, keywords, operators, comment and
// long-bracket openers, and malformed numerals and escapes, so mutants reach the lexer's and
// parser's error paths as well as valid code.
const char *const kSnippets[] = {
  "fv2(", "fv3(", "fv2_const(", "fv3_const(", "fv2_setnormalise(", "fv3_setrotatearound(",
  "fv2_length(", "fv3_setx(", "fv2_getclockwiseangleto(", "fv3_rotatearound(", "fv2_setx(",
  "local ", "function ", "end ", "return ", "if ", "then ", "else ", "elseif ", "while ",
  "do ", "for ", "in ", "repeat ", "until ", "break ", "and ", "or ", "not ", "nil ", "true ",
  "...", "..", "==", "~=", "<=", ">=", "=", "(", ")", "{", "}", "[", "]", ";", ":", ",", ".",
  "#", "+", "-", "*", "/", "%", "^", "'", "\"", "[[", "]]", "--", "--[[", "\n", " x ", " t.k ",
  "1e39", "0x", "3..", "\\", "\\300", "1", "0.5", "-1.5", "self", "arg",
};

std::string Mutate(const std::string &src, Rng &rng) {
  std::string s = src;
  // Each mutant gets between 1 and 4 edits, applied in sequence so later edits see the earlier
  // ones.
  int edits = 1 + static_cast<int>(rng.Below(4));
  for (int e = 0; e < edits; e++) {
    // The position is drawn again from the current length on every edit, so it is always a valid
    // index, or 0 once the string is empty.
    size_t pos = s.empty() ? 0 : rng.Below(static_cast<uint32_t>(s.size()));
    switch (rng.Below(7)) {
      case 0: {  // delete a range
        size_t len = 1 + rng.Below(16);
        if (!s.empty()) s.erase(pos, len);
        break;
      }
      case 1:  // insert a token
        s.insert(pos, kSnippets[rng.Below(sizeof kSnippets / sizeof kSnippets[0])]);
        break;
      case 2:  // replace a byte with any byte
        if (!s.empty()) s[pos] = static_cast<char>(rng.Below(256));
        break;
      case 3: {  // duplicate a slice
        size_t len = 1 + rng.Below(64);
        // substr clamps the slice at the end of the string, so near the end fewer than len bytes
        // are copied, and on an empty string nothing is.
        s.insert(pos, s.substr(pos, len));
        break;
      }
      case 4:  // truncate
        s.resize(pos);
        break;
      case 5: {  // move a slice elsewhere
        size_t len = 1 + rng.Below(32);
        std::string piece = s.substr(pos, len);
        s.erase(pos, len);
        // The insertion point is drawn after the erase, from the shortened string, so the slice
        // may land before, after or back at its old place.
        s.insert(s.empty() ? 0 : rng.Below(static_cast<uint32_t>(s.size())), piece);
        break;
      }
      default:  // nest: wrap a slice in parentheses or a block
        s.insert(pos, rng.Below(2) ? "(" : "do ");
        break;
    }
  }
  return s;
}

// Structural soundness of generated code: opcodes, registers, constants,
// nested functions and jump targets all in range.
void CheckCode(const Proto *f, const std::string &src) {
  // ASSERT failures here only return from CheckCode, and the caller keeps going; 250 is the
  // register ceiling that symbolic execution also enforces.
  ASSERT_LE(f->maxstacksize, 250);
  ASSERT_EQ(f->sizelineinfo, f->sizecode);
  ASSERT_GT(f->sizecode, 0);
  ASSERT_EQ(GET_OPCODE(f->code[f->sizecode - 1]), OP_RETURN);
  auto reg = [&](int r, int pc) {
    EXPECT_LT(r, f->maxstacksize) << ListInstruction(f, pc) << " at " << pc << "\n" << src;
  };
  auto rk = [&](int x, int pc) {
    if (ISK(x)) {
      EXPECT_LT(INDEXK(x), f->sizek) << ListInstruction(f, pc) << "\n" << src;
    }
    else {
      reg(x, pc);
    }
  };
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction i = f->code[pc];
    // Every instruction word must have bit 31 clear.
    ASSERT_EQ(i >> 31, 0u);
    OpCode o = GET_OPCODE(i);
    ASSERT_LT(static_cast<int>(o), NUM_OPCODES) << pc;
    int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i), bx = GETARG_Bx(i);
    // Test-mode opcodes conditionally skip the next instruction, so a jump must follow, and there
    // must be a next word at all.
    if (testTMode(o)) {
      ASSERT_LT(pc + 1, f->sizecode);
      EXPECT_EQ(GET_OPCODE(f->code[pc + 1]), OP_JMP) << src;
    }
    switch (getOpMode(o)) {
      case iABC:
        if (o != OP_EQ && o != OP_LT && o != OP_LE) reg(a, pc);  // else a flag
        if (getBMode(o) == OpArgK) rk(b, pc);
        if (getBMode(o) == OpArgR) reg(b, pc);
        if (getCMode(o) == OpArgK) rk(c, pc);
        if (getCMode(o) == OpArgR) reg(c, pc);
        break;
      case iABx:
        reg(a, pc);
        if (o == OP_CLOSURE) {
          ASSERT_LT(bx, f->sizep);
          // A CLOSURE is followed by one word per upvalue of the child prototype, and those words
          // are skipped. For example, with nups 2 at pc 5, checking resumes at pc 8.
          pc += f->p[bx]->nups;  // the upvalue words
          ASSERT_LT(pc, f->sizecode);
        }
        else {
          ASSERT_LT(bx, f->sizek);
          if (o != OP_LOADK) {
            EXPECT_TRUE(ttisstring(&f->k[bx]));
          }
        }
        break;
      case iAsBx: {
        int target = pc + 1 + GETARG_sBx(i);
        EXPECT_GE(target, 0) << src;
        EXPECT_LT(target, f->sizecode) << src;
        break;
      }
    }
    // A SETLIST whose C is 0 keeps its batch number in the next raw word, which is not decoded as
    // an instruction.
    if (o == OP_SETLIST && c == 0) pc++;  // the batch word
    // Opcodes with a destination word are followed by a MOVE whose A register must also be in
    // range, and that word is consumed here.
    if (luaP_hasdestword(o)) {
      ASSERT_LT(pc + 1, f->sizecode);
      EXPECT_EQ(GET_OPCODE(f->code[pc + 1]), OP_MOVE);
      reg(GETARG_A(f->code[pc + 1]), pc + 1);
      pc++;
    }
  }
  // and the debug interface's symbolic execution accepts it
  EXPECT_NE(luaG_symbexec(f, f->sizecode, NO_REG), 0u) << src;
  // Nested prototypes are checked recursively with the same source attached to their failure
  // messages.
  for (int i = 0; i < f->sizep; i++) CheckCode(f->p[i], src);
}

std::vector<std::string> Seeds() {
  std::vector<std::string> seeds = {
    "local v = fv2(1, 2) fv2_setnormalise(v) local n = fv2_length(v) + 1\n"
    "local w = fv3_rotatearound(fv3(1, 0, 0), fv3_const(0, 0, 1), n)\n"
    "g = fv3_setcross(w, fv3_const(1, 2, 3)) return fv2_tostring(v), fv3_getz(g)\n",
    "local t = {fv2_const(), x = fv3_const(1, -2, 3e2), [fv2(1, 2)] = 3}\n"
    "for k, v in pairs(t) do if fv2_isvector2(v) then fv2_setx(v, 0) end end\n"
    "local function f(a, ...) local b = {...} return a and b or fv2_resize(a, #b) end\n",
  };
  std::error_code ec;
  // Passing an error_code makes a missing data directory yield only the two inline seeds instead
  // of throwing; the order of the files is unspecified.
  for (const auto &entry : std::filesystem::directory_iterator(scripttest::LuacDataDir(), ec))
    seeds.push_back(scripttest::ReadFile(entry.path().string()));
  return seeds;
}

using CompileFuzz = scripttest::CompilerTest;

TEST_F(CompileFuzz, MutatedScriptsCompileOrFailCleanly) {
  std::vector<std::string> seeds = Seeds();
  // At least one seed must come from the data directory.
  ASSERT_GE(seeds.size(), 3u);
  Rng rng(20261212);
  int ok = 0, syntax = 0;
  for (int n = 0; n < kMutations; n++) {
    // Mutants cycle through the seeds: mutant n starts from seed n modulo the seed count.
    std::string src = Mutate(seeds[n % seeds.size()], rng);
    int top = lua_gettop(L);
    int status = LoadSource(L, src, "=fuzz");
    // Loading always leaves exactly one new value, the function or the error message.
    ASSERT_EQ(lua_gettop(L), top + 1) << src;
    if (status == 0) {
      ok++;
      const Proto *f = TopProto(L);
      ASSERT_NE(f, nullptr);
      CheckCode(f, src);
    }
    else {
      // Only syntax errors are acceptable; a memory or runtime status here would mean the compiler
      // failed in some other way.
      ASSERT_EQ(status, LUA_ERRSYNTAX) << src << "\n" << TopMessage(L);
      syntax++;
      std::string msg = TopMessage(L);
      // A chunk name starting with '=' is used as written, so every message must begin with
      // "fuzz:".
      EXPECT_EQ(msg.rfind("fuzz:", 0), 0u) << msg;
    }
    lua_settop(L, top);
    // A full collection every 500 loads stops garbage from failed compiles from building up
    // between collector steps.
    if (n % 500 == 499) lua_gc(L, LUA_GCCOLLECT, 0);
  }
  // the corpus exercises both outcomes
  EXPECT_GT(ok, kMutations / 20);
  EXPECT_GT(syntax, kMutations / 4);
}

TEST_F(CompileFuzz, MemoryFailuresEndInTheMemoryStatus) {
  luaM_MallocAlloc *a = luaM_getmallocalloc(L);
  ASSERT_NE(a, nullptr);
  std::vector<std::string> seeds = Seeds();
  // The last seed is a data file when the directory has any, and which one depends on directory
  // order.
  const std::string &src = seeds.back();
  bool completed = false;
  int failures = 0;
  // The failure point advances by 1 up to 200 and then by 37 (200, 237, 274, …), until a load
  // succeeds or the limit of 20000 is reached.
  for (long after = 0; !completed && after < 20000; after += (after < 200 ? 1 : 37)) {
    luaM_setallocfail(a, after, 0);
    int status = LoadSource(L, src, "=mem");
    // Allocation failure is switched off again before the stack is reset or anything else
    // allocates.
    luaM_setallocfail(a, -1, 0);
    if (status == 0) {
      completed = true;
      CheckCode(TopProto(L), src);
    }
    else {
      ASSERT_EQ(status, LUA_ERRMEM) << "after " << after << ": " << TopMessage(L);
      failures++;
    }
    lua_settop(L, 0);
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failures, 10);
  // the state still compiles and runs
  ASSERT_EQ(LoadSource(L, "return fv2_length(fv2(3, 4))"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  // fv2_length of (3, 4) is 5.
  EXPECT_EQ(lua_tonumber(L, -1), 5.0f);
}

std::string NumberList(int first, int count) {
  std::string s;
  // The reservation is only a size hint: each entry is up to five digits plus a comma.
  s.reserve(count * 7);
  for (int i = 0; i < count; i++) s += std::to_string(first + i) + ",";
  return s;
}

TEST_F(CompileFuzz, ConstantTableOverflow) {
  // 65535 constants fit, the 65536th does not
  ASSERT_EQ(LoadSource(L, "local t = {" + NumberList(1, 65535) + "}"), 0) << TopMessage(L);
  EXPECT_EQ(TopProto(L)->sizek, 65535);
  lua_settop(L, 0);
  // a syntax error naming its line
  ASSERT_EQ(LoadSource(L, "\nlocal t = {" + NumberList(1, 65536) + "}"), LUA_ERRSYNTAX);
  EXPECT_NE(TopMessage(L).find(":2: constant table overflow"), std::string::npos) << TopMessage(L);
  lua_settop(L, 0);

  // the same limit holds for the nested functions of one function
  std::string fns;
  for (int i = 0; i < 65536; i++) fns += "local function f() end ";
  std::string many = "local function outer() " + fns + "end";
  // Each local function declares a local, so the local-variable limit is reached long before the
  // function limit.
  EXPECT_EQ(LoadSource(L, many), LUA_ERRSYNTAX);  // more than 120 locals first
  lua_settop(L, 0);
  fns.clear();
  for (int i = 0; i < 65536; i++) fns += "f = function() end ";
  ASSERT_EQ(LoadSource(L, fns), LUA_ERRSYNTAX);
  EXPECT_NE(TopMessage(L).find(":1: constant table overflow"), std::string::npos) << TopMessage(L);
  lua_settop(L, 0);

  // after the failures the state works
  ASSERT_EQ(LoadSource(L, "return 1 + 2"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(L, -1), 3.0f);
}

}  // namespace
