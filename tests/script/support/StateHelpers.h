// Small helpers for the script engine's core tests: a state over the
// malloc-backed allocator, running source text, reading results.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "script/lmem.h"
#include "script/lstate.h"
#include "script/lua.h"

namespace statetest {

// A state that owns its malloc-backed allocator; closed at scope end.
class State {
 public:
  State() : L_(luaM_newstate()) {}
  ~State() {
    if (L_) lua_close(L_);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  lua_State* L() const { return L_; }
  global_State* Global() const { return L_->l_G; }
  luaM_MallocAlloc* Alloc() const { return luaM_getmallocalloc(L_); }

 private:
  lua_State* L_;
};

struct TextReader {
  const char* text;
  size_t size;
};

inline const char* ReadText(lua_State*, void* ud, size_t* size) {
  auto* r = static_cast<TextReader*>(ud);
  if (r->size == 0) return nullptr;
  *size = r->size;
  r->size = 0;
  return r->text;
}

// Loads source text as a function on the stack; returns the load status.
inline int Load(lua_State* L, const std::string& code, const char* name = "=test") {
  TextReader r{code.data(), code.size()};
  return lua_load(L, ReadText, &r, name);
}

// Loads and calls source text; on failure the message is on the top.
inline int RunCode(lua_State* L, const std::string& code, int nresults = 0,
                   const char* name = "=test") {
  int status = Load(L, code, name);
  if (status != 0) return status;
  return lua_pcall(L, 0, nresults, 0);
}

inline std::string Str(lua_State* L, int idx) {
  size_t len = 0;
  const char* s = lua_tolstring(L, idx, &len);
  return s ? std::string(s, len) : std::string("<not a string>");
}

// The error message of running `code' (empty when it ran).
inline std::string ErrorOf(lua_State* L, const std::string& code, const char* name = "=test") {
  int top = lua_gettop(L);
  int status = RunCode(L, code, 0, name);
  std::string msg = status ? Str(L, -1) : std::string();
  lua_settop(L, top);
  return msg;
}

inline int CallThunk(lua_State* L) {
  auto* fn = static_cast<std::function<void(lua_State*)>*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  (*fn)(L);
  return 0;
}

// Runs `fn' inside a protected call; on failure the message is returned
// (and popped), on success an empty string.
inline std::string Protected(lua_State* L, std::function<void(lua_State*)> fn) {
  int top = lua_gettop(L);
  int status = lua_cpcall(L, CallThunk, &fn);
  std::string msg;
  if (status != 0) msg = lua_isstring(L, -1) ? Str(L, -1) : std::string("<error object>");
  lua_settop(L, top);
  return msg;
}

}  // namespace statetest
