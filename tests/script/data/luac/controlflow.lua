-- conditions, jumps, closing upvalues and multiple assignment
local a, b, c, t = 1, nil, "s", {}
if not a then a = 1 end
if not (a and b) then b = 2 end
if a == 1 and (b ~= 2 or not c) then c = 3 elseif not (a > b) then c = 4 end
while not b do b = true end
while a < 10 and b do a = a + 1 if a == 5 then break end end
local x = a or {}
x = x and x.field or "default"
local y = not (a == b) and (c or false)
local z = (a and b) or (c and nil) or false
local w = a == b == c
local v = not not (a < b and b <= c)
for i = 1, 3 do
  local j = i
  t[i] = function() return j end
  if j == 2 then break end
end
for i = 10, 1, -2.5 do a = a + i end
for k, v1, v2, v3 in next, t do a = k end
repeat
  local captured = a
  t.f = function() return captured end
  if captured > 100 then break end
  a = a + 1
until captured > 3
do
  local u = 1
  t.g = function() u = u + 1 return u end
end
local i = 1
i, t[i] = i + 1, 20
t.x, t.x = 1, 2
local p, q = 1, 2
p, q = q, p
t[p], t[q], t.r = q, p
if a then elseif b then elseif c then else end
if a then return a elseif b then return b end
return x, y, z, w, v, t, i
