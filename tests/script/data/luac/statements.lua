-- blocks, loops, assignments and returns
local t = {}
for i = 1, 10 do t[i] = i * 2 end
for i = 10, 1, -1 do t[i] = t[i] + 1 end
for k, v in pairs(t) do t[k] = v - 1 end
for i, v in ipairs(t) do if v > 5 then break end end
local i, j = 1, 2
i, j = j, i
t[i], t[j] = t[j], t[i]
local a, b, c = (function() return 1, 2, 3 end)()
local d, e = 1
local f, g = 1, 2, 3, 4
t.x, t.y, t.z = 1, 2
do
  local q = 5
  t.q = q
end
while true do
  if i > 3 then break end
  i = i + 1
end
repeat
  local r = i
  i = i - 1
until r < 0
local n = 0
while n < 10 do
  n = n + 1
  if n % 2 == 0 then
    t[n] = nil
  elseif n % 3 == 0 then
    t[n] = false
  else
    t[n] = true
  end
end
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
g = fact(5)
print(a, b, c, d, e, f, g)
return fact(3)
