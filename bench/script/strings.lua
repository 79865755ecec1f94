-- String building (concatenation, table.concat, string.format) and
-- pattern work (gsub with patterns, captures and functions, find, gmatch).
local N = tonumber(arg and arg[1]) or 40000
local rounds = tonumber(arg and arg[2]) or 10

local function round(r)
  local parts = {}
  for i = 1, N do
    parts[#parts + 1] = string.format("item%d=%d;", i, (i * 7 + r) % 1000)
  end
  local text = table.concat(parts)

  local s = ""
  for i = 1, 2000 do s = s .. ((i + r) % 10) end

  local words = 0
  for k, v in string.gmatch(text, "(%w+)=(%w+)") do words = words + 1 end

  local replaced, count = string.gsub(text, "item(%d+)", "<%1>")
  local doubled, count2 = string.gsub(text, "=(%d+)", function(d) return "=" .. (d * 2) end)
  local upper, count3 = string.gsub(text, "%a+", string.upper)
  local spaced = string.gsub(text, ";", "; ")

  local found, pos = 0, 1
  while true do
    local a, b = string.find(text, "9=", pos, true)
    if not a then break end
    found = found + 1
    pos = b + 1
  end

  local bytes = 0
  for i = 1, #s, 7 do bytes = bytes + string.byte(s, i) end

  return {#text, #s, words, #replaced, count, #doubled, count2, #upper, count3,
          #spaced, found, bytes}
end

local totals = {}
for r = 1, rounds do
  local t = round(r)
  for i = 1, #t do totals[i] = (totals[i] or 0) + t[i] end
end
print(unpack(totals))
