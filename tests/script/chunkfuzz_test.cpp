// Mutated precompiled chunks: every one is either refused with an error or
// loads and runs to an ordinary end or error (the sanitizer build checks
// that nothing reads or writes out of bounds meanwhile).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "script/lstate.h"
#include "script/lundump.h"
#include "script/support/ChunkWriter.h"

using namespace chunktest;
using C = Constant;

namespace {

#ifdef FE_SANITIZE
// Rounds run by each mutation test. Each round builds a fresh state and loads one chunk, and runs
// it if the load succeeds.
constexpr int kRounds = 8000;
#else
constexpr int kRounds = 30000;
#endif

// Stops a mutated chunk that loops: the count hook raises an error.
void StopHook(lua_State* L, lua_Debug*) {
  // lua_error does not return, so a chunk stuck in a loop ends as an ordinary runtime error once
  // the instruction budget is spent.
  lua_pushstring(L, "instruction budget spent");
  lua_error(L);
}

// Seed chunks between them use every kind of constant and most opcodes.
std::vector<Function> Corpus() {
  std::vector<Function> corpus;

  // vectors: build, combine, index, print
  Function v = MakeMain(
      {ABx(OP_LOADK, 0, 0), ABx(OP_LOADK, 1, 1), ABx(OP_LOADK, 2, 2),
       ABC(OP_V3_SET, 0, 1, 2), ABC(OP_MOVE, 3, 0, 0), ABC(OP_V3_CROSS, 3, 3, 4),
       ABC(OP_V3_ROTATEAROUND, 3, 4, 0), ABC(OP_MOVE, 5, 0, 0), ABC(OP_V3_INDEX, 5, 2, 6),
       ABx(OP_LOADK, 7, 3), ABC(OP_V2_TOSTRING, 7, 0, 8), ABC(OP_V2_SET_INDEX, 7, 0, 1),
       ABC(OP_V2_GETCLOCKWISEANGLETO, 7, 7, 9), ABC(OP_ADD, 10, 7, K(3)),
       ABC(OP_MUL, 10, 10, K(0)), ABC(OP_V3_SET_ROT90ACWABOUTZ, 3, 0, 0),
       ABC(OP_V2_SET_FROMVECTOR3, 11, 3, 0), ABC(OP_POW, 12, 3, 5), RET(3, 4)},
      {C::Num(1), C::Num(2), C::Num(3), C::V2(0.5f, -1), C::V3(1, 0, 0)}, 16);
  // One line entry per instruction, so the seed also carries line debug data through writing and
  // loading.
  v.lineinfo = std::vector<int>(v.code.size(), 1);
  v.locals = {{"a", 1, 18}, {"b", 4, 18}};
  corpus.push_back(v);

  // tables, loops, concatenation, comparisons
  Function t = MakeMain(
      {ABC(OP_NEWTABLE, 0, 2, 1), ABx(OP_LOADK, 1, 0), ABx(OP_LOADK, 2, 1), ABx(OP_LOADK, 3, 2),
       ABx(OP_LOADK, 4, 2), AsBx(OP_FORPREP, 2, 2), ABC(OP_SETTABLE, 0, 5, 5),
       ABC(OP_CONCAT, 1, 1, 5), AsBx(OP_FORLOOP, 2, -3), ABC(OP_LEN, 6, 0, 0),
       ABC(OP_LT, 1, 6, K(1)), AsBx(OP_JMP, 0, 1), ABC(OP_LOADBOOL, 7, 1, 1),
       ABC(OP_LOADBOOL, 7, 0, 0), ABC(OP_SETLIST, 0, 2, 1), ABC(OP_GETTABLE, 8, 0, K(2)),
       ABx(OP_SETGLOBAL, 1, 3), ABx(OP_GETGLOBAL, 9, 3), ABC(OP_EQ, 0, 9, 1), AsBx(OP_JMP, 0, 0),
       ABC(OP_SELF, 10, 0, K(3)), RET(0, 3)},
      {C::Str("s"), C::Num(5), C::Num(1), C::Str("g")}, 16);
  corpus.push_back(t);

  // closures, upvalues, calls, varargs, tail calls
  Function add;
  // The nested function reads its upvalue, adds its one parameter, and stores the sum back. RETURN
  // 1 0 then returns from register 1 up to the top, which is the sum followed by the varargs.
  add.nups = 1;
  add.numparams = 1;
  add.is_vararg = 2;
  add.code = {ABC(OP_GETUPVAL, 1, 0, 0), ABC(OP_ADD, 1, 1, 0), ABC(OP_SETUPVAL, 1, 0, 0),
              ABC(OP_VARARG, 2, 0, 0), ABC(OP_RETURN, 1, 0, 0)};
  add.maxstacksize = 6;
  add.upvalues = {"acc"};
  // The bare word 2 after SETLIST 5 1 0 is not an instruction: a SETLIST with C 0 takes its batch
  // number from the following word.
  Function c = MakeMain(
      {ABx(OP_LOADK, 0, 0), ABx(OP_CLOSURE, 1, 0), ABC(OP_MOVE, 0, 0, 0), ABC(OP_MOVE, 2, 1, 0),
       ABC(OP_MOVE, 3, 1, 0), ABC(OP_MOVE, 4, 1, 0), ABx(OP_LOADK, 5, 1), ABx(OP_LOADK, 6, 2),
       ABC(OP_CALL, 4, 3, 0), ABC(OP_CALL, 3, 0, 2), ABC(OP_NEWTABLE, 5, 0, 0),
       ABC(OP_MOVE, 6, 3, 0), ABC(OP_SETLIST, 5, 1, 0), 2, ABC(OP_CLOSE, 0, 0, 0),
       ABC(OP_MOVE, 7, 2, 0), ABx(OP_LOADK, 8, 1), ABC(OP_TAILCALL, 7, 2, 0), RET(7, 0)},
      {C::V2(1, 1), C::V2(2, 2), C::Bool(true)}, 10);
  // CLOSURE 1 0 refers to entry 0 of this list.
  c.functions = {add};
  corpus.push_back(c);
  return corpus;
}

// Loads (copied or in place) and, if that succeeds, runs under an
// instruction budget and a memory budget.
void Exercise(const std::string& bytes, bool inplace) {
  // 8u << 20 is an 8 MiB memory budget, so huge counts in a mutated chunk end in LUA_ERRMEM
  // instead of exhausting the process.
  TestState s(8u << 20);
  lua_State* L = s.L();
  ASSERT_NE(L, nullptr);
  AlignedChunk chunk(bytes);
  int status = inplace ? luaU_loadinplace(L, chunk.data(), chunk.size(), "=fuzz")
                       : LoadBuffer(L, chunk.data(), chunk.size(), "=fuzz");
  // A refused chunk must fail as a syntax or memory error and leave a string message on top of the
  // stack.
  if (status != 0) {
    ASSERT_TRUE(status == LUA_ERRSYNTAX || status == LUA_ERRMEM) << status;
    ASSERT_EQ(lua_type(L, -1), LUA_TSTRING);
    return;
  }
  // hookcount is the live countdown and basehookcount is its reload value. Setting both makes the
  // first hook fire after 20000 instructions and every later one after another 20000.
  L->hook = StopHook;
  L->basehookcount = 20000;
  L->hookcount = 20000;
  L->hookmask = LUA_MASKCOUNT;
  // The two arguments reach the main function as its parameters or varargs.
  lua_pushvector3(L, 1, 2, 3);
  lua_pushstring(L, "arg");
  // An error raised inside the error handling (LUA_ERRERR) is also an acceptable end.
  status = lua_pcall(L, 2, LUA_MULTRET, 0);
  ASSERT_TRUE(status == 0 || status == LUA_ERRRUN || status == LUA_ERRMEM ||
              status == LUA_ERRERR)
      << status;
}

// Most fields are 0 to 11, so registers and constants are often valid; one field in four reaches
// up to 255. A Bx index goes up to two past the last constant, and sBx ranges from -4 to 4. One
// word in four is a fully random 32-bit value.
uint32_t RandomWord(std::mt19937& rng, const Function& f) {
  std::uniform_int_distribution<int> op(0, NUM_OPCODES - 1), small(0, 11), any(0, 255);
  auto field = [&] { return rng() % 4 == 0 ? any(rng) : small(rng); };
  switch (rng() % 4) {
    case 0: return ABC(op(rng), field(), field(), field());
    case 1: return ABx(op(rng), field(), static_cast<int>(rng() % (f.constants.size() + 2)));
    case 2: return AsBx(op(rng), field(), static_cast<int>(rng() % 9) - 4);
    default: return static_cast<uint32_t>(rng());
  }
}

// When nested functions exist, one round in three edits one of them instead of the main function.
// Each round makes one to three edits. Half of the edits replace an instruction word; the rest set
// maxstacksize to 0 to 19, nups to 0 to 2, or is_vararg to 0 to 7.
void MutateFunction(std::mt19937& rng, Function& f) {
  Function* g = &f;
  if (!f.functions.empty() && rng() % 3 == 0) g = &f.functions[rng() % f.functions.size()];
  int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits; e++) {
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2:
        g->code[rng() % g->code.size()] = RandomWord(rng, *g);
        break;
      case 3: g->maxstacksize = static_cast<uint8_t>(rng() % 20); break;
      case 4: g->nups = static_cast<uint8_t>(rng() % 3); break;
      default: g->is_vararg = static_cast<uint8_t>(rng() % 8); break;
    }
  }
}

// Makes one to four byte-level edits: overwrite, flip a bit, truncate, insert, erase, or write a
// large 32-bit value. The loop stops early if the string becomes empty.
void MutateBytes(std::mt19937& rng, std::string& b) {
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !b.empty(); e++) {
    size_t at = rng() % b.size();
    switch (rng() % 6) {
      case 0: b[at] = static_cast<char>(rng()); break;
      case 1: b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8))); break;
      case 2: b.resize(at); break;
      case 3: b.insert(at, 1 + rng() % 4, static_cast<char>(rng())); break;
      case 4: b.erase(at, 1 + rng() % 8); break;
      default: {  // a plausible large count or length
        const uint32_t big[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x40000000u, 0x10000u, 255};
        uint32_t w = big[rng() % 5];
        // Large values are written little-endian at a 4-byte-aligned offset, and clipped at the
        // end of the string.
        at &= ~size_t{3};
        for (int i = 0; i < 4 && at + i < b.size(); i++) b[at + i] = static_cast<char>(w >> (8 * i));
        break;
      }
    }
  }
  // The escape character is the first byte of a precompiled chunk, so the loader still reads the
  // mutated bytes as binary.
  if (!b.empty()) b[0] = '\033';  // stay a precompiled chunk
}

// Each unmutated seed must run to the end without error; s.Top() shows the message otherwise.
TEST(ChunkFuzz, SeedChunksRun) {
  for (const Function& f : Corpus()) {
    TestState s;
    int status = RunMain(s.L(), f, 0, LUA_MULTRET);
    EXPECT_EQ(status, 0) << s.Top();
  }
}

TEST(ChunkFuzz, MutatedCode) {
  // A fixed seed makes every round reproducible, and SCOPED_TRACE names the failing round.
  std::mt19937 rng(20240611);
  const std::vector<Function> corpus = Corpus();
  for (int round = 0; round < kRounds; round++) {
    Function f = corpus[round % corpus.size()];
    MutateFunction(rng, f);
    SCOPED_TRACE(round);
    // Every fourth round loads in place; the others load a copy.
    Exercise(WriteChunk(f), round % 4 == 0);
    // An ASSERT failure inside Exercise only returns from Exercise, so the loop checks and stops
    // here.
    if (HasFatalFailure()) return;
  }
}

TEST(ChunkFuzz, MutatedBytes) {
  std::mt19937 rng(777);
  const std::vector<Function> corpus = Corpus();
  for (int round = 0; round < kRounds; round++) {
    std::string bytes = WriteChunk(corpus[round % corpus.size()]);
    MutateBytes(rng, bytes);
    SCOPED_TRACE(round);
    // Every third round loads in place; the others load a copy.
    Exercise(bytes, round % 3 == 0);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
