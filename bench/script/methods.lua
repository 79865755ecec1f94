-- Method calls through metatables: a small class hierarchy with __index
-- chains, self fields and an overridden method.
local Point = {}
Point.__index = Point

function Point.new(x, y)
  return setmetatable({x = x, y = y}, Point)
end

function Point:move(dx, dy)
  self.x = self.x + dx
  self.y = self.y + dy
end

function Point:sum()
  return self.x + self.y
end

function Point:weight()
  return 1
end

local Particle = setmetatable({}, {__index = Point})
Particle.__index = Particle

function Particle.new(x, y, m)
  local p = Point.new(x, y)
  p.m = m
  return setmetatable(p, Particle)
end

function Particle:weight()
  return self.m
end

local N = tonumber(arg and arg[1]) or 8000000
local objs = {}
for i = 1, 10 do
  objs[i] = (i % 2 == 0) and Particle.new(i, -i, i % 3) or Point.new(i, i)
end

local acc = 0
for i = 1, N do
  local o = objs[i % 10 + 1]
  o:move(1, -1)
  acc = (acc + o:sum() * o:weight()) % 65521
end
print(acc, objs[1]:sum(), objs[2].x)
