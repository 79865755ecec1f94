// A script state opened like the engine's (the libraries, then the kit's
// extensions) for the library tests, with helpers that run a chunk and
// read its results as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lauxlib.h"
#include "lualib.h"
#include "script/frLua.h"

namespace libtest {

class LibState {
 public:
  LibState() : L_(luaL_newstate()) {
    luaL_openlibs(L_);
    frLua::OpenExtensions(L_);
  }
  ~LibState() { lua_close(L_); }
  LibState(const LibState&) = delete;
  LibState& operator=(const LibState&) = delete;
  lua_State* L() const { return L_; }

  // Runs a chunk; "" on success, else "error: " and the message. The
  // stack is emptied first; the results stay on it.
  std::string Run(const std::string& code, const char* name = "=test") {
    lua_settop(L_, 0);
    int st = luaL_loadbuffer(L_, code.data(), code.size(), name);
    if (st == 0) st = lua_pcall(L_, 0, LUA_MULTRET, 0);
    if (st == 0) return "";
    const char* m = lua_tostring(L_, -1);
    return std::string("error: ") + (m ? m : "?");
  }

  // The results of a chunk, each through tostring, joined with "|"; an
  // error gives "error: " and the message.
  std::string Eval(const std::string& code, const char* name = "=test") {
    std::string err = Run(code, name);
    if (!err.empty()) return err;
    std::string out;
    int n = lua_gettop(L_);
    for (int i = 1; i <= n; i++) {
      lua_getglobal(L_, "tostring");
      lua_pushvalue(L_, i);
      lua_call(L_, 1, 1);
      if (i > 1) out += "|";
      out += lua_tostring(L_, -1);
      lua_pop(L_, 1);
    }
    return out;
  }

 private:
  lua_State* L_;
};

struct Row {
  const char* code;
  const char* expect;
};

// Runs each row's chunk in `s` and compares its results.
inline void CheckRows(LibState& s, const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(s.Eval(r.code), r.expect) << r.code;
}

// The same in a fresh state.
inline void CheckRows(const std::vector<Row>& rows) {
  LibState s;
  CheckRows(s, rows);
}

}  // namespace libtest
