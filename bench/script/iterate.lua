-- Iteration: ipairs over arrays of numbers and of records, pairs over
-- string-keyed and mixed tables, next directly.
local N = tonumber(arg and arg[1]) or 10000

local arr = {}
for i = 1, 2000 do arr[i] = i % 97 end
local recs = {}
for i = 1, 500 do recs[i] = {id = i, w = i % 13} end
local props = {}
for i = 1, 300 do props["key" .. i] = i % 31 end
local mixed = {}
for i = 1, 200 do mixed[i] = i; mixed["m" .. i] = i * 2 end

local total = 0
for r = 1, N do
  local s = 0
  for _, v in ipairs(arr) do s = s + v end
  for i, rec in ipairs(recs) do s = s + rec.w * (i % 3) end
  for k, v in pairs(props) do s = s + v end
  for k, v in pairs(mixed) do s = s + v end
  local k, v = next(props)
  while k do s = s + 1; k, v = next(props, k) end
  total = (total + s + r) % 65521
end
print(total)
