// The example scripts of the lua5.1 source package (third_party/lua5.1/test)
// that need only the libraries we have, run on our VM and on the stock
// lua5.1 interpreter. Integer-only output must be identical; where a script
// prints fractional numbers, numbers are compared at float precision (ours
// compute and print 32-bit floats).
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lauxlib.h"
#include "lualib.h"
#include "script/frLua.h"

namespace {

std::string TestDir() {
  const char* src = getenv("FE_SOURCE_DIR");
  return src ? std::string(src) + "/third_party/lua5.1/test" : std::string();
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

// Output functions that append to the std::string in upvalue 1.
std::string* Sink(lua_State* L) {
  return static_cast<std::string*>(lua_touserdata(L, lua_upvalueindex(1)));
}

int CapturePrint(lua_State* L) {
  std::string* out = Sink(L);
  int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    size_t len;
    const char* s = lua_tolstring(L, -1, &len);
    if (s == NULL) return luaL_error(L, "'tostring' must return a string to 'print'");
    if (i > 1) *out += '\t';
    out->append(s, len);
    lua_pop(L, 1);
  }
  *out += '\n';
  return 0;
}

int CaptureWrite(lua_State* L) {
  std::string* out = Sink(L);
  for (int i = 1; i <= lua_gettop(L); i++) {
    if (lua_type(L, i) == LUA_TNUMBER) {
      char buf[64];
      snprintf(buf, sizeof buf, LUA_NUMBER_FMT, (double)lua_tonumber(L, i));
      *out += buf;
    } else {
      size_t len;
      const char* s = luaL_checklstring(L, i, &len);
      out->append(s, len);
    }
  }
  return 0;
}

int Clock(lua_State* L) {
  lua_pushnumber(L, (lua_Number)((double)clock() / CLOCKS_PER_SEC));
  return 1;
}

struct Result {
  std::string out;
  std::string error;  // message of an error that ended the script
};

// Runs the script on our VM as the stock interpreter would: chunk name
// "@<name>", arg[0] = name, output captured.
Result RunOurs(const std::string& dir, const std::string& name) {
  Result r;
  std::string code;
  if (!ReadFile(dir + "/" + name, &code)) {
    r.error = "cannot read " + name;
    return r;
  }
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  frLua::OpenExtensions(L);
  lua_pushlightuserdata(L, &r.out);
  lua_pushcclosure(L, CapturePrint, 1);
  lua_setglobal(L, "print");
  lua_newtable(L);
  lua_pushlightuserdata(L, &r.out);
  lua_pushcclosure(L, CaptureWrite, 1);
  lua_setfield(L, -2, "write");
  lua_setglobal(L, "io");
  lua_newtable(L);
  lua_pushcfunction(L, Clock);
  lua_setfield(L, -2, "clock");
  lua_setglobal(L, "os");
  lua_newtable(L);
  lua_pushstring(L, name.c_str());
  lua_rawseti(L, -2, 0);
  lua_setglobal(L, "arg");

  int st = luaL_loadbuffer(L, code.data(), code.size(), ("@" + name).c_str());
  if (st == 0) st = lua_pcall(L, 0, 0, 0);
  if (st != 0) {
    const char* m = lua_tostring(L, -1);
    r.error = m ? m : "?";
  }
  lua_close(L);
  return r;
}

// Runs the stock interpreter in the test folder; the error is the first
// line of its standard error without the program name.
Result RunStock(const std::string& dir, const std::string& name) {
  Result r;
  char errPath[] = "/tmp/luatests_err_XXXXXX";
  int fd = mkstemp(errPath);
  if (fd < 0) return r;
  close(fd);
  std::string cmd = "cd '" + dir + "' && lua5.1 " + name + " </dev/null 2>" + errPath;
  FILE* p = popen(cmd.c_str(), "r");
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    pclose(p);
  }
  std::string err;
  ReadFile(errPath, &err);
  unlink(errPath);
  const std::string prefix = "lua5.1: ";
  if (err.compare(0, prefix.size(), prefix) == 0)
    r.error = err.substr(prefix.size(), err.find('\n') - prefix.size());
  return r;
}

bool HaveStockLua() { return system("command -v lua5.1 >/dev/null 2>&1") == 0; }

// Splits a text into the pieces between numbers and the numbers
// (optional minus, digits, optional fraction and exponent).
void SplitNumbers(const std::string& s, std::vector<std::string>* text,
                  std::vector<std::string>* nums) {
  auto digit = [&](size_t i) { return i < s.size() && isdigit((unsigned char)s[i]); };
  std::string cur;
  size_t i = 0;
  while (i < s.size()) {
    size_t b = i;
    if (s[i] == '-' && digit(i + 1)) i++;
    if (!digit(i)) {
      cur += s[b];
      i = b + 1;
      continue;
    }
    while (digit(i)) i++;
    if (i < s.size() && s[i] == '.' && digit(i + 1))
      for (i++; digit(i);) i++;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      size_t e = i + 1;
      if (e < s.size() && (s[e] == '+' || s[e] == '-')) e++;
      if (digit(e))
        for (i = e; digit(i);) i++;
    }
    text->push_back(cur);
    cur.clear();
    nums->push_back(s.substr(b, i - b));
  }
  text->push_back(cur);
}

// Compares two outputs with every number in them read as a float: the
// text between numbers must be equal, numbers equal within float rounding
// (relative 1e-5, or both below 1e-6 in magnitude: residuals of float
// computations are noise of that size).
bool SameAtFloatPrecision(const std::string& a, const std::string& b, std::string* why) {
  std::vector<std::string> ta, na, tb, nb;
  SplitNumbers(a, &ta, &na);
  SplitNumbers(b, &tb, &nb);
  if (na.size() != nb.size()) {
    *why = "number count differs";
    return false;
  }
  if (ta != tb) {
    *why = "text between numbers differs";
    return false;
  }
  for (size_t i = 0; i < na.size(); i++) {
    double x = std::stod(na[i]), y = std::stod(nb[i]);
    if (na[i] != nb[i] && std::fabs(x - y) > 1e-5 * std::fmax(std::fabs(x), std::fabs(y)) &&
        !(std::fabs(x) < 1e-6 && std::fabs(y) < 1e-6)) {
      *why = na[i] + " vs " + nb[i];
      return false;
    }
  }
  return true;
}

struct Script {
  const char* name;
  bool integerOnly;  // output identical to stock, else compared as floats
};

class DebianTests : public testing::TestWithParam<Script> {};

TEST_P(DebianTests, OutputMatchesStockLua) {
  const std::string dir = TestDir();
  if (dir.empty() || access((dir + "/" + GetParam().name).c_str(), R_OK) != 0)
    GTEST_SKIP() << "lua5.1 test scripts not unpacked (scripts/setup)";
  if (!HaveStockLua()) GTEST_SKIP() << "lua5.1 not installed";
  Result ours = RunOurs(dir, GetParam().name);
  Result stock = RunStock(dir, GetParam().name);
  ASSERT_FALSE(stock.out.empty() && stock.error.empty()) << "stock lua5.1 printed nothing";
  EXPECT_EQ(ours.error, stock.error);
  if (GetParam().integerOnly) {
    EXPECT_EQ(ours.out, stock.out);
  } else {
    std::string why;
    EXPECT_TRUE(SameAtFloatPrecision(ours.out, stock.out, &why))
        << why << "\n--- ours:\n" << ours.out << "--- stock:\n" << stock.out;
  }
}

// Left out: env.lua and printf.lua (os.getenv, os.date), fib.lua (prints
// timings), globals.lua, table.lua and xd.lua (read standard input),
// luac.lua (string.dump and files), trace-calls.lua and trace-globals.lua
// (debug hooks).
INSTANTIATE_TEST_SUITE_P(Scripts, DebianTests,
                         testing::Values(Script{"hello.lua", true}, Script{"echo.lua", true},
                                         Script{"fibfor.lua", true}, Script{"sort.lua", true},
                                         Script{"life.lua", true}, Script{"cf.lua", true},
                                         Script{"sieve.lua", true},
                                         Script{"readonly.lua", true},
                                         Script{"bisect.lua", false},
                                         Script{"factorial.lua", false}),
                         [](const testing::TestParamInfo<Script>& info) {
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

TEST(DebianTests, FloatComparison) {
  std::string why;
  EXPECT_TRUE(SameAtFloatPrecision("14! = 87178289152\n", "14! = 87178291200\n", &why));
  EXPECT_TRUE(SameAtFloatPrecision("x 0.10000000149012 f=2.4e-07", "x 0.1 f=1.8e-07", &why));
  EXPECT_FALSE(SameAtFloatPrecision("x 0.2", "x 0.1", &why));
  EXPECT_FALSE(SameAtFloatPrecision("a 1", "b 1", &why));
  EXPECT_FALSE(SameAtFloatPrecision("1 2", "1", &why));
}

}  // namespace
