// Writes precompiled chunks in the engine's layout, for tests only (the
// engine itself has no chunk writer), and loads them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <optional>
#include <string>
#include <vector>

#include "script/lobject.h"
#include "script/lopcodes.h"
#include "script/lua.h"
#include "script/support/StateHelpers.h"

namespace chunktest {

// Instruction words.
inline uint32_t ABC(int op, int a, int b, int c) {
  return CREATE_ABC(op, a, b, c);
}
inline uint32_t ABx(int op, int a, int bx) { return CREATE_ABx(op, a, bx); }
inline uint32_t AsBx(int op, int a, int sbx) {
  return CREATE_ABx(op, a, sbx + MAXARG_sBx);
}
inline uint32_t RET(int a = 0, int b = 1) { return ABC(OP_RETURN, a, b, 0); }
// RK operand naming constant k
inline int K(int k) { return RKASK(k); }

struct Constant {
  int tag = LUA_TNIL;  // 0 nil, 1 boolean, 3 number, 4/5 vectors, 6 string, else raw tag
  bool b = false;
  float v[3] = {0, 0, 0};
  std::string s;
  bool absent = false;  // a string constant written with n = 0

  static Constant Nil() { return {}; }
  static Constant Bool(bool b) { Constant c; c.tag = LUA_TBOOLEAN; c.b = b; return c; }
  static Constant Num(float n) { Constant c; c.tag = LUA_TNUMBER; c.v[0] = n; return c; }
  static Constant V2(float x, float y) {
    Constant c; c.tag = LUA_TVECTOR2; c.v[0] = x; c.v[1] = y; return c;
  }
  static Constant V3(float x, float y, float z) {
    Constant c; c.tag = LUA_TVECTOR3; c.v[0] = x; c.v[1] = y; c.v[2] = z; return c;
  }
  static Constant Str(std::string s) { Constant c; c.tag = LUA_TSTRING; c.s = std::move(s); return c; }
  static Constant Tag(int tag) { Constant c; c.tag = tag; return c; }  // value-less unknown tag
};

struct Local {
  std::string name;
  int startpc = 0;
  int endpc = 0;
};

struct Function {
  std::optional<std::string> source;  // absent: the parent's source
  int linedefined = 0;
  int lastlinedefined = 0;
  uint8_t nups = 0;
  uint8_t numparams = 0;
  uint8_t is_vararg = 2;
  uint8_t maxstacksize = 2;
  std::vector<uint32_t> code;
  std::vector<Constant> constants;
  std::vector<Function> functions;
  std::vector<int> lineinfo;
  std::vector<Local> locals;
  std::vector<std::string> upvalues;
};

// Low-level writer: every int/float is padded to a multiple of 4 counted
// from the start of the chunk (so the chunk must be loaded 4-aligned).
class ChunkWriter {
 public:
  // `origin': the address modulo 4 at which the chunk will lie
  explicit ChunkWriter(unsigned origin = 0) : origin_(origin) {}
  void Byte(uint8_t b) { out_.push_back(static_cast<char>(b)); }
  void Bytes(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  void Align() { while ((origin_ + out_.size()) % 4 != 0) out_.push_back('\xAA'); }
  void Word(uint32_t w);
  void Int(int32_t i) { Word(static_cast<uint32_t>(i)); }
  void Float(float f);
  void String(const std::string& s);  // n = size + 1, text, zero
  void NoString() { Word(0); }
  void Header();  // signature and the 7 header bytes
  void WriteFunction(const Function& f);
  const std::string& Data() const { return out_; }
  size_t Size() const { return out_.size(); }

 private:
  unsigned origin_;
  std::string out_;
};

// The whole chunk for a main function, to be loaded at an address that is
// `origin' modulo 4.
std::string WriteChunk(const Function& main, unsigned origin = 0);

// A main function that runs `code` with `maxstack` registers (RETURN added
// by the caller).
Function MakeMain(std::vector<uint32_t> code, std::vector<Constant> k = {},
                  uint8_t maxstack = 16);

// A 4-aligned copy of a chunk (std::string gives no such promise for small
// strings), optionally placed `offset` bytes past a 4-aligned address.
class AlignedChunk {
 public:
  AlignedChunk(const std::string& data, size_t offset = 0);
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::vector<uint64_t> store_;
  const char* data_;
  size_t size_;
};

// lua_load of one buffer (the chunk is copied as the engine copies every
// chunk that arrives through lua_load).
inline int LoadBuffer(lua_State* L, const char* data, size_t size, const char* name) {
  statetest::TextReader r{data, size};
  return lua_load(L, statetest::ReadText, &r, name);
}

inline int LoadChunk(lua_State* L, const std::string& chunk, const char* name = "=test") {
  AlignedChunk c(chunk);
  return LoadBuffer(L, c.data(), c.size(), name);
}

// An allocation function over malloc with a byte budget (requests beyond it
// fail, as an exhausted heap would) that ignores blocks it did not hand out.
struct TestAllocator {
  explicit TestAllocator(size_t budget = 256u << 20) : budget(budget) {}
  static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    TestAllocator* a = static_cast<TestAllocator*>(ud);
    if (ptr != nullptr && a->owned.count(ptr) == 0) return nullptr;  // not ours
    if (nsize == 0) {
      if (ptr != nullptr) {
        a->owned.erase(ptr);
        std::free(ptr);
        a->used -= osize;
      }
      return nullptr;
    }
    size_t old = ptr ? osize : 0;
    if (nsize > old && nsize - old > a->budget - a->used) return nullptr;
    a->requests++;
    void* p = std::realloc(ptr, nsize);
    if (p == nullptr) return nullptr;
    if (ptr != nullptr) a->owned.erase(ptr);
    a->owned.insert(p);
    a->used = a->used - old + nsize;
    return p;
  }
  size_t budget;
  size_t used = 0;
  size_t requests = 0;  // allocations and resizes asked for
  std::unordered_set<void*> owned;
};

// A state over a TestAllocator, closed on destruction.
class TestState {
 public:
  explicit TestState(size_t budget = 256u << 20) : alloc_(budget) {
    L_ = lua_newstate(&TestAllocator::Alloc, &alloc_);
  }
  ~TestState() {
    if (L_ != nullptr) lua_close(L_);
  }
  TestState(const TestState&) = delete;
  TestState& operator=(const TestState&) = delete;
  lua_State* L() const { return L_; }
  TestAllocator& allocator() { return alloc_; }
  // the value on top as a string ("" if none or not convertible)
  std::string Top() const {
    if (lua_gettop(L_) == 0) return "";
    size_t len = 0;
    const char* s = lua_tolstring(L_, -1, &len);
    return s ? std::string(s, len) : std::string();
  }

 private:
  TestAllocator alloc_;
  lua_State* L_;
};

// The value at idx as text: a string or number as lua_tolstring gives it,
// anything else as "<typename>".
inline std::string Str(lua_State* L, int idx) {
  size_t len = 0;
  const char* s = lua_tolstring(L, idx, &len);
  return s ? std::string(s, len) : std::string("<") + lua_typename(L, lua_type(L, idx)) + ">";
}

// The prototype of the Lua function on the stack top.
inline Proto* ProtoOnTop(lua_State* L) {
  return static_cast<const Closure*>(lua_topointer(L, -1))->l.p;
}

// Loads `main' and calls it with the `nargs' values on top of the stack;
// returns the status of the load or of the call (the error message on top).
inline int RunMain(lua_State* L, const Function& main, int nargs = 0,
               int nresults = LUA_MULTRET, const char* name = "=test") {
  int status = LoadChunk(L, WriteChunk(main), name);
  if (status != 0) return status;
  lua_insert(L, -(nargs + 1));
  return lua_pcall(L, nargs, nresults, 0);
}

}  // namespace chunktest
