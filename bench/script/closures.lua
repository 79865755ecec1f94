-- Closures and upvalues: callbacks registered on events, each closing over
-- its own counters, fired every frame; new closures made per frame as
-- filters and accumulators.
local N = tonumber(arg and arg[1]) or 200000

local handlers = {}
local function on(event, fn)
  local list = handlers[event]
  if not list then list = {}; handlers[event] = list end
  list[#list + 1] = fn
end

local function fire(event, a, b)
  local list = handlers[event]
  for i = 1, #list do list[i](a, b) end
end

local total = 0
for i = 1, 40 do
  local count, last = 0, 0
  on(i % 2 == 0 and "tick" or "hit", function(a, b)
    count = count + 1
    last = (a * i + b) % 1000
    total = (total + last + count) % 65521
  end)
end

local function map(list, f)
  local out = {}
  for i = 1, #list do out[i] = f(list[i]) end
  return out
end

local function counter(step)
  local n = 0
  return function() n = n + step; return n end
end

local data = {}
for i = 1, 50 do data[i] = i end

local acc = 0
for frame = 1, N do
  fire("tick", frame, 1)
  if frame % 3 == 0 then fire("hit", frame, 2) end
  local k = frame % 7
  local scaled = map(data, function(x) return x * k + frame % 11 end)
  local next = counter(k + 1)
  acc = (acc + scaled[#scaled] + next() + next()) % 65521
end
print(total, acc)
