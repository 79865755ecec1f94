// The string, math and table libraries running on our VM with 32-bit
// float numbers.
#include <gtest/gtest.h>

#include "script/support/LibState.h"

namespace {

using libtest::CheckRows;
using libtest::LibState;

// Numbers are 32-bit floats, so formatting shows float rounding. For example, 0.1 is stored as
// 0.100000001490116…, which '%.14g' prints as 0.10000000149012. 16777217 is 2^24 + 1, which a
// 24-bit significand cannot hold, so '%d' prints 2^24. Errors raised inside string.format name the
// function '?'.
TEST(Libs, StringFormat) {
  // Each row pairs a chunk with its expected results joined by '|'. In the '%q' row, the newline
  // is written as a backslash followed by a real newline, the quote is escaped, and the zero byte
  // becomes \000.
  CheckRows({
      {"return string.format('%d %i %5d|%-5d|', 42, -7, 3, 4)", "42 -7     3|4    |"},
      {"return string.format('%5.2f %.3f %e', 3.14159, 1/3, 1e10)",
       " 3.14 0.333 1.000000e+10"},
      {"return string.format('%g %g', 0.1, 1e20)", "0.1 1e+20"},
      {"return string.format('%.14g', 0.1)", "0.10000000149012"},
      {"return string.format('%x %X %o %c', 255, 255, 8, 65)", "ff FF 10 A"},
      {"return string.format('%s %s %s', 1, 0.5, 'x')", "1 0.5 x"},
      {"return string.format('%q', 'a\\nb\"c\\0')", "\"a\\\nb\\\"c\\000\""},
      {"return string.format('%5s|%-5s|%.2s', 'a', 'b', 'xyz')", "    a|b    |xy"},
      {"return string.format('%%d')", "%d"},
      {"return string.format('%d', 16777217)", "16777216"},
      // %d truncates toward zero
      {"return string.format('%d %d %i %x', 2.7, -2.7, 0.5, 255.9)", "2 -2 0 ff"},
      {"return select(2, pcall(string.format, '%d', 'x'))",
       "bad argument #2 to '?' (number expected, got string)"},
      {"return select(2, pcall(string.format, '%y', 1))",
       "invalid option '%y' to 'format'"},
  });
}

// Integer conversions of numbers their type cannot hold are bad arguments,
// not undefined casts; negative numbers are written by %o, %u, %x and %X as
// 64-bit two's complement.
TEST(Libs, StringFormatIntegerRanges) {
  // Every failing row below expects this one message. Only the argument number changes, and it
  // counts the format string as argument #1.
  const char* const bad = "bad argument #2 to '?' (number has no integer representation)";
  // The range ends are the largest floats below each limit. Just below 2^63 the float spacing is
  // 2^39, so 2^63 - 2^39 is the largest '%d' accepts. Below 2^64 the spacing is 2^40, and below
  // 2^31 it is 128. Both '%c' values have low byte 0x80, which gives "128|128". -2.5 truncates to
  // -2, which is FFFFFFFFFFFFFFFE in 64 bits.
  CheckRows({
      {"return select(2, pcall(string.format, '%d', 2^63))", bad},
      {"return select(2, pcall(string.format, '%i', -2^64))", bad},
      {"return select(2, pcall(string.format, '%d', 0/0))", bad},
      {"return select(2, pcall(string.format, '%c', 1e10))", bad},
      {"return select(2, pcall(string.format, '%c', -2^31 - 256))", bad},
      {"return select(2, pcall(string.format, '%x', 2^64))", bad},
      {"return select(2, pcall(string.format, '%u', -2^64))", bad},
      {"return select(2, pcall(string.format, '%X', 1/0))", bad},
      {"return select(2, pcall(string.format, '%o', -1/0))", bad},
      {"return select(2, pcall(string.format, '%s %d', 'x', 2^63))",
       "bad argument #3 to '?' (number has no integer representation)"},
      // the ranges' ends
      {"return string.format('%d %d', -2^63, 2^63 - 2^39)",
       "-9223372036854775808 9223371487098961920"},
      {"return string.format('%x %x %u', -1, 2^64 - 2^40, -2^63)",
       "ffffffffffffffff ffffff0000000000 9223372036854775808"},
      {"return string.format('%X %o %x', -2.5, -0.5, 2^63)",
       "FFFFFFFFFFFFFFFE 0 8000000000000000"},
      {"return string.byte(string.format('%c%c', 2^31 - 128, -2^31 + 128), 1, 2)", "128|128"},
  });
}

// An empty pattern matches before each character and at the end, so 'abc' gets 4 replacements.
// With the plain flag, find treats '.' literally and returns 2,2. The '()' capture returns the
// position just after 'b', which is 3.
TEST(Libs, StringPatterns) {
  // The frontier '%f[%a]' matches only where a non-letter is followed by a letter. That selects
  // THE, quick and fox (3 matches), and string.lower is applied to each as the replacement
  // function.
  CheckRows({
      {"return string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world>|2"},
      {"return string.gsub('abc', '%w', '%0%0')", "aabbcc|3"},
      {"return string.gsub('hello', 'l+', function(s) return #s end)", "he2o|1"},
      {"return string.gsub('$name is $age', '%$(%w+)', {name = 'x', age = 3})", "x is 3|2"},
      {"return string.gsub('abc', '', '-')", "-a-b-c-|4"},
      {"return string.gsub('  trim  ', '^%s*(.-)%s*$', '%1')", "trim|1"},
      {"return string.gsub('a,b,,c', ',', ';', 2)", "a;b;,c|2"},
      {"return string.gsub('f(a(b)c) g(x)', '%b()', '[]')", "f[] g[]|2"},
      {"return string.gsub('THE (quick) fox', '%f[%a]%a+', string.lower)",
       "the (quick) fox|3"},
      {"return string.gsub('x = 1, y = 22', '(%w+) = (%d+)', '%2=%1')", "1=x, 22=y|2"},
      {"local a, b = string.find('a.b.c', '.', 1, true) return a, b, string.find('abc', 'b()')",
       "2|2|2|2|3"},
      {"return string.match('key = value', '(%w+)%s*=%s*(%w+)')", "key|value"},
      {"return string.match('2024-01-05', '(%d+)-(%d+)-(%d+)')", "2024|01|05"},
      {"local t = {} for w in string.gmatch('one two  three', '%a+') do t[#t + 1] = w end\n"
       "return table.concat(t, ',')", "one,two,three"},
      {"return string.rep('ab', 3, nil), ('x'):rep(0), ('abc'):reverse(), ('MiX'):upper()",
       "ababab||cba|MIX"},
      {"return ('hello'):sub(2, -2), ('hello'):sub(-3), string.char(72, 105), ('hello'):byte(1, 2)",
       "ell|llo|Hi|104|101"},
      {"return #string.rep('a', 100000), string.len('\\0\\0')", "100000|2"},
      // counts beyond an int are bad arguments (IntegerArgumentsOutOfRange)
      {"return select(2, pcall(string.rep, 'x', 1/0))", "bad argument #2 to '?' (number out of range)"},
      {"return select(2, pcall(string.gsub, 'x', '%', ''))",
       "malformed pattern (ends with '%')"},
      {"return select(2, pcall(string.find, 'x', '[a'))",
       "malformed pattern (missing ']')"},
      {"return select(2, pcall(string.rep))",
       "bad argument #1 to '?' (string expected, got no value)"},
  });
}

// Each nested step of the matcher takes C stack: past 200 levels every entry
// point raises instead of overflowing, the state stays usable, and matches
// that stay below the limit give what they always gave.
TEST(Libs, PatternDepthLimit) {
  // One LibState is built here and handed to CheckRows for all rows. The later rows therefore run
  // in the same state after the first row has hit the limit four times.
  LibState s;
  // With 100 'a?' items and then 100 literal 'a's, each optional item takes one 'a', so the match
  // spans 1..200 without reaching the limit. 'a*' over 100000 characters and 'a-b' over 10000
  // pairs succeed, so repetition over long input does not count toward the 200 levels.
  CheckRows(s, {
      {"local s, p = string.rep('a', 2e5), string.rep('a?', 2e5)\n"
       "local calls = {\n"
       "  function() return string.find(s, p) end,\n"
       "  function() return string.match(s, p) end,\n"
       "  function() return string.gsub(s, p, '') end,\n"
       "  function() return string.gmatch(s, p)() end,\n"
       "}\n"
       "local r = {}\n"
       "for i, f in ipairs(calls) do\n"
       "  local ok, message = pcall(f)\n"
       "  r[i] = not ok and string.find(message, 'pattern too complex', 1, true) ~= nil\n"
       "end\n"
       "return unpack(r)",
       "true|true|true|true"},
      // 199 optional items and the end of the pattern are 200 nested calls
      {"return string.find(string.rep('a', 199), string.rep('a?', 199))", "1|199"},
      {"return select(2, pcall(string.find, string.rep('a', 200), string.rep('a?', 200)))",
       "pattern too complex"},
      {"return string.find(string.rep('a', 1000), string.rep('a?', 100) .. string.rep('a', 100))",
       "1|200"},
      {"return #string.match(string.rep('a', 1e5), 'a*'), #string.gsub(string.rep('ab', 1e4), 'a-b', 'x')",
       "100000|10000"},
  });
}

// Whole-number arguments outside the 32-bit range are bad arguments, not
// INT_MIN (table.insert({}, 2^40, 1) once ran its shifting loop 2^31 times).
TEST(Libs, IntegerArgumentsOutOfRange) {
  // Each bad value fails before use: ±2^40 and NaN for the insert position, infinity for remove,
  // 2^31 as a count, the string '1e20' after coercion, and -inf as concat's end. -2^31 and 2^31 -
  // 256 both lie inside the 32-bit range, so sub accepts them and clamps them to the string.
  CheckRows({
      {"return select(2, pcall(table.insert, {}, 2^40, 1))",
       "bad argument #2 to '?' (number out of range)"},
      {"return select(2, pcall(table.insert, {}, -2^40, 1))",
       "bad argument #2 to '?' (number out of range)"},
      {"return select(2, pcall(table.insert, {}, 0/0, 1))",
       "bad argument #2 to '?' (number out of range)"},
      {"return select(2, pcall(table.remove, {1}, 1/0))",
       "bad argument #2 to '?' (number out of range)"},
      {"return select(2, pcall(string.rep, 'x', 2^31))",
       "bad argument #2 to '?' (number out of range)"},
      {"return select(2, pcall(string.sub, 'abc', '1e20'))",
       "bad argument #2 to '?' (number out of range)"},
      {"return select(2, pcall(table.concat, {}, '', 1, -1/0))",
       "bad argument #4 to '?' (number out of range)"},
      // the range's ends
      {"return string.sub('abc', -2^31, 2^31 - 256)", "abc"},
      {"local t = {} table.insert(t, 1, 'a') return t[1], #t", "a|1"},
  });
}

// math.randomseed(7) makes the 10000 inputs the same on every run. Each adjacent pair is then
// checked after the ascending sort and again after the descending one. The input 10001 - i starts
// in fully reversed order.
TEST(Libs, TableFunctionsAndSort) {
  // In the insert/remove row, the results are taken left to right. Inserting 4, then 0 at position
  // 1, gives {0,1,2,3,4}. concat runs before the removes, remove() returns 4, remove(t, 1) returns
  // 0, and #t is then 3.
  CheckRows({
      // 10,000 values: sorted ascending, then with a comparator
      {"math.randomseed(7)\n"
       "local t = {} for i = 1, 10000 do t[i] = math.random(1, 100000) end\n"
       "table.sort(t)\n"
       "for i = 2, #t do if t[i - 1] > t[i] then return 'unsorted at ' .. i end end\n"
       "table.sort(t, function(a, b) return a > b end)\n"
       "for i = 2, #t do if t[i - 1] < t[i] then return 'unsorted desc at ' .. i end end\n"
       "return #t", "10000"},
      {"local t = {} for i = 1, 10000 do t[i] = 10001 - i end table.sort(t)\n"
       "return t[1], t[5000], t[10000]", "1|5000|10000"},
      {"local t = {'pear', 'apple', 'fig'} table.sort(t) return table.concat(t, ' ')",
       "apple fig pear"},
      {"local t = {3, 1, 2} table.sort(t, function(a, b) return a > b end) return unpack(t)",
       "3|2|1"},
      {"return select(2, pcall(table.sort, {1, 'x', 2}))",
       "attempt to compare string with number"},
      {"local t = {1, 2, 3} table.insert(t, 4) table.insert(t, 1, 0)\n"
       "return table.concat(t, ','), table.remove(t), table.remove(t, 1), #t", "0,1,2,3,4|4|0|3"},
      {"return table.concat({1, 2.5, 'x'}, '-', 2, 3), table.concat({}), table.maxn({[5] = 1})",
       "2.5-x||5"},
      {"return table.getn({1, 2}), select(2, pcall(table.setn, {}, 1))",
       "2|'setn' is obsolete"},
      {"local n = 0 table.foreach({a = 1, b = 2}, function(k, v) n = n + v end) return n", "3"},
  });
}

// Results print float values: math.pi as a float is 3.1415927410126, and 2^0.5 is 1.4142135381699.
// '%' takes the sign of the divisor: -7 % 3 = -7 - floor(-7/3)*3 = -7 + 9 = 2, and 7 % -3 = 7 - 9
// = -2.
TEST(Libs, MathFunctions) {
  // 1e38 * 10 exceeds the float maximum of about 3.4e38, so it becomes inf. Reseeding with 42 must
  // repeat both the float draw and the ranged draw. The 1000 draws from random(3, 5) must all be
  // whole numbers within the bounds.
  CheckRows({
      {"return math.floor(3.7), math.ceil(3.2), math.floor(-0.5), math.abs(-4)", "3|4|-1|4"},
      {"return math.sqrt(16), math.max(1, 5, 3), math.min(2, -1), math.fmod(7, 3)",
       "4|5|-1|1"},
      {"return math.pi, math.huge, -math.huge", "3.1415927410126|inf|-inf"},
      {"return math.pow(2, 10), 2 ^ 0.5, math.modf(3.5)", "1024|1.4142135381699|3|0.5"},
      {"return math.sin(0), math.cos(0), math.log10(1000), math.exp(0), math.log(1)",
       "0|1|3|1|0"},
      {"return math.ldexp(0.5, 4), math.deg(math.pi), math.rad(180) == math.pi, math.frexp(8)",
       "8|180|true|0.5|4"},
      {"return 7 % 3, -7 % 3, 7 % -3, 5.5 % 2", "1|2|-2|1.5"},
      {"return math.floor(16777217), 1e38 * 10, -(0/0) ~= -(0/0)", "16777216|inf|true"},
      {"math.randomseed(42) local a, b = math.random(), math.random(1, 10)\n"
       "math.randomseed(42) return a == math.random(), b == math.random(1, 10), a >= 0 and a < 1",
       "true|true|true"},
      {"for i = 1, 1000 do local r = math.random(3, 5) if r < 3 or r > 5 or r % 1 ~= 0 then\n"
       "return r end end return 'ok'", "ok"},
      {"return select(2, pcall(math.random, 2, 1))",
       "bad argument #2 to '?' (interval is empty)"},
      {"return math.mod == nil or math.mod(7, 3) == 1", "true"},
  });
}

// The sieve wraps each new prime's filter around the previous generator. The numbers 2..60 yield
// 17 primes, the largest being 59. In the 200-coroutine row, the first resumes return i, which
// sums to 20100. The second resumes return i + 1, which sums to 20300, for a total of 40400.
TEST(Libs, CoroutinesFromScripts) {
  // deep(50) yields from 51 nested Lua calls. The second call resumes there, and 'up' is returned
  // back through every frame. An error inside a coroutine comes back from resume as false plus a
  // message that carries the chunk name 'test' and its line.
  CheckRows({
      // a producer/consumer pipeline through wrap and a filter
      {"local function gen(n) return coroutine.wrap(function()\n"
       "  for i = 2, n do coroutine.yield(i) end end) end\n"
       "local function filter(p, g) return coroutine.wrap(function()\n"
       "  for x in g do if x % p ~= 0 then coroutine.yield(x) end end end) end\n"
       "local primes, g = {}, gen(60)\n"
       "while true do local p = g() if not p then break end\n"
       "  primes[#primes + 1] = p g = filter(p, g) end\n"
       "return #primes, primes[#primes]", "17|59"},
      // many coroutines alive at once, each with its own locals
      {"local cos = {} for i = 1, 200 do cos[i] = coroutine.create(function(a)\n"
       "  local s = a while true do s = s + coroutine.yield(s) end end) end\n"
       "local sum = 0 for i = 1, 200 do local _, v = coroutine.resume(cos[i], i) sum = sum + v end\n"
       "for i = 1, 200 do local _, v = coroutine.resume(cos[i], 1) sum = sum + v end\n"
       "collectgarbage() return sum", "40400"},
      // yields out of nested Lua calls and through a metamethod-free loop
      {"local co = coroutine.wrap(function()\n"
       "  local function deep(n) if n == 0 then coroutine.yield('bottom') return 'up' end\n"
       "    return deep(n - 1) end\n"
       "  return deep(50) end)\n"
       "return co(), co()", "bottom|up"},
      {"local co = coroutine.create(function() local t = {} t.x.y = 1 end)\n"
       "local ok, e = coroutine.resume(co) return ok, e",
       "false|test:1: attempt to index field 'x' (a nil value)"},
  });
}

}  // namespace
