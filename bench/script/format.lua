-- String building: string.format into a table of lines, concatenation of
-- short pieces, table.concat and a few string functions over the result.
local N = tonumber(arg and arg[1]) or 60000
local rounds = tonumber(arg and arg[2]) or 4

local names = {"player", "enemy", "crate", "door", "pickup", "light", "camera", "trigger"}

local function report(r)
  local lines = {}
  for i = 1, N do
    local name = names[i % #names + 1]
    lines[i] = string.format("%s_%04d hp=%3d pos=(%d,%d) scale=%.2f %s",
                             name, i, (i * 13 + r) % 200, i % 640, (i * 7) % 480,
                             (i % 16) / 4, (i % 3 == 0) and "on" or "off")
  end
  local text = table.concat(lines, "\n")

  local keys = {}
  for i = 1, N, 3 do
    keys[#keys + 1] = "k" .. i .. "." .. names[i % #names + 1] .. ":" .. (i % 97)
  end
  local joined = table.concat(keys, ",")

  local s = ""
  for i = 1, 300 do s = s .. string.char(97 + (i + r) % 26) end
  local up = string.upper(s) .. string.rep("-", r) .. string.lower(s)

  local sum = 0
  for i = 1, #lines, 97 do
    local line = lines[i]
    sum = (sum + #line + string.byte(line, 1) + #string.sub(line, 3, 9)) % 65521
  end
  return {#text, #joined, #up, sum}
end

local totals = {0, 0, 0, 0}
for r = 1, rounds do
  local t = report(r)
  for i = 1, #t do totals[i] = (totals[i] + t[i]) % 1000003 end
end
print(unpack(totals))
