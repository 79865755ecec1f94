// A test fixture for the compiler's tests: a state of its own, compiling
// source text, reading syntax errors and running chunks; and the folder of
// the script corpus compared with the reference compiler.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script/lmem.h"
#include "script/support/Listing.h"

namespace scripttest {

class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaM_newstate();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override { lua_close(L); }

  // The main function of a chunk that must compile; it stays on the stack.
  const Proto *Compile(const std::string &src, const char *name = "=test") {
    int status = LoadSource(L, src, name);
    EXPECT_EQ(status, 0) << (src.size() < 300 ? src + "\n" : std::string())
                         << (status ? TopMessage(L) : "");
    return status == 0 ? TopProto(L) : nullptr;
  }

  // The syntax error of a chunk, or "(compiled)"; the stack is left as it was.
  std::string Error(const std::string &src, const char *name = "=test") {
    int status = LoadSource(L, src, name);
    std::string msg = (status == 0) ? "(compiled)" : TopMessage(L);
    EXPECT_TRUE(status == 0 || status == LUA_ERRSYNTAX)
        << (src.size() < 300 ? src : std::string()) << ": status " << status;
    lua_pop(L, 1);
    return msg;
  }

  // Compiles and runs a chunk, leaving nres results on the stack.
  void Run(const std::string &src, int nres) {
    ASSERT_EQ(LoadSource(L, src), 0) << TopMessage(L);
    ASSERT_EQ(lua_pcall(L, 0, nres, 0), 0) << TopMessage(L);
  }

  lua_State *L = nullptr;
};

// The whole content of a file ("" when it cannot be read).
inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// tests/script/data/luac: from FE_SOURCE_DIR when the test runs under CTest,
// else next to this header.
inline std::string LuacDataDir() {
  if (const char *src = std::getenv("FE_SOURCE_DIR"))
    return std::string(src) + "/tests/script/data/luac";
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "luac").string();
}

}  // namespace scripttest
