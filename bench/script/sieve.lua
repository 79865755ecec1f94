-- Sieve of Eratosthenes over a table of booleans, repeated.
local function sieve(n)
  local composite = {}
  for i = 2, n do composite[i] = false end
  local count = 0
  for i = 2, n do
    if not composite[i] then
      count = count + 1
      for k = i * i, n, i do composite[k] = true end
    end
  end
  return count
end

local n = tonumber(arg and arg[1]) or 1000000
local reps = tonumber(arg and arg[2]) or 12
local total = 0
for _ = 1, reps do total = total + sieve(n) end
print(total)
