-- closures, upvalues, methods and calls
local counter = 0
local function inc(by)
  counter = counter + (by or 1)
  return counter
end
local function make(n)
  local total = n
  return function(x)
    total = total + x
    return function() return total, n, counter end
  end
end
local obj = {name = "o", items = {}}
function obj:add(item) self.items[#self.items + 1] = item return self end
function obj.static(a, b) return a + b end
function obj:chain() return self:add(1):add(2) end
local r = obj:add("x"):add("y")
local v = obj.static(1, 2) + inc() + inc(5)
local fs = {}
for i = 1, 3 do
  local j = i
  fs[i] = function() return i + j end
end
while counter < 20 do
  local captured = counter
  fs[#fs + 1] = function() return captured end
  counter = counter + 5
end
repeat
  local u = counter
  fs.last = function() return u end
until u > 0
print(make(1)(2)(), r, v, obj:chain())
print "literal" print {1, 2}
obj.name = obj.name .. "!"
local nested = function(a) return function(b) return function(c) return a + b + c end end end
return nested(1)(2)(3), make(5)
