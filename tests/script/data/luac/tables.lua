-- table constructors, indexing and list flushes
local empty = {}
local list = {1, 2, 3, "four", 5.5, true, false}
local rec = {a = 1, b = "two", ["c d"] = 3, [10] = 10, [list] = list}
local mixed = {1, a = 2, 3, b = 4; 5, [6] = 6, 7}
local nested = {{1, 2}, {3, {4, {5}}}, x = {y = {z = 1}}}
local function three() return 1, 2, 3 end
local multi = {three()}
local multi2 = {three(), three()}
local multi3 = {(three())}
local long = {
  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
  21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
  41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60,
  61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80,
  81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100,
  101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115,
  three()
}
local hashy = {}
for i = 1, 20 do hashy["k" .. i] = i end
list[#list + 1] = rec.a + rec["c d"] + nested.x.y.z + nested[2][2][2][1]
rec.b, rec.a = rec.a, rec.b
nested[1][1], nested[1][2] = nested[1][2], nested[1][1]
local s = "str"
local sl = s:upper():lower()
return empty, list, rec, mixed, nested, multi, multi2, multi3, long, hashy, sl
