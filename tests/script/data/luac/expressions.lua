-- arithmetic, folding, comparisons and logic
local a, b, c = 1, 2.5, "three"
local x = a + b * 2 - 4 / 2 % 3 ^ 2
local y = -a + -(-2) + 2 ^ 3 ^ 2 + 7 % 4 - 10 / 4
local z = 1 / 0, 0 / 0, 5 % 0
local s = c .. "!" .. a .. b .. "?"
local t = #c + #s
local eq, ne, lt, le, gt, ge = a == b, a ~= b, a < b, a <= b, a > b, a >= b
local k1, k2 = a == 1, "x" ~= c
local l1 = a and b or c
local l2 = (a or b) and (c or nil)
local l3 = not a, not nil, not not b
local l4 = ((1 or false) and true) or false
local l5 = a and (b or c) and not (a == b)
local l6 = nil and 1 or false
local l7 = x > 1 and y < 2 or z == 3
if a < b and b < 10 or not c then x = 1 elseif a == b then x = 2 else x = 3 end
while a and not b do a = a - 1 end
repeat y = y + 1 until y > 10 or x
local n = -1 + 2 - 3 * 4 / 8 % 6
local m = (a + 1) * (b - 1) / (a * b)
local big = 1e10 * 3
local neg = - - 3
local len = #"abc" + #{1, 2, 3}
return x, y, z, s, t, eq, ne, lt, le, gt, ge, k1, k2, l1, l2, l3, l4, l5, l6, l7, n, m, big, neg, len
