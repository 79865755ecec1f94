-- Coroutine ping-pong: a producer and a filter passing values through
-- resume and yield, and a generator wrapped by coroutine.wrap.
local N = tonumber(arg and arg[1]) or 2000000

local producer = coroutine.create(function()
  local i = 0
  while true do
    i = i + 1
    coroutine.yield(i % 1000, i % 7)
  end
end)

local filter = coroutine.create(function()
  while true do
    local _, a, b = coroutine.resume(producer)
    coroutine.yield(a * 2 + b)
  end
end)

local sum = 0
for _ = 1, N do
  local _, v = coroutine.resume(filter)
  sum = (sum + v) % 65521
end

local gen = coroutine.wrap(function()
  for i = 1, N do coroutine.yield(i % 100) end
end)
local sum2 = 0
for _ = 1, N do sum2 = (sum2 + gen()) % 65521 end
print(sum, sum2)
