-- a small game-like module
local Entity = {}
Entity.__index = Entity

local count = 0
local registry = {}

function Entity.new(name, x, y)
  count = count + 1
  local self = setmetatable({name = name, x = x or 0, y = y or 0, id = count}, Entity)
  registry[self.id] = self
  return self
end

function Entity:move(dx, dy)
  self.x = self.x + dx
  self.y = self.y + (dy or 0)
  if self.x < 0 then self.x = 0 elseif self.x > 640 then self.x = 640 end
  return self
end

function Entity:distance(other)
  local dx, dy = self.x - other.x, self.y - other.y
  return math.sqrt(dx * dx + dy * dy)
end

function Entity:describe()
  return string.format("%s@(%d,%d)", self.name, self.x, self.y) .. (self.dead and " dead" or "")
end

local function nearest(e, list)
  local best, bestd = nil, math.huge
  for _, o in ipairs(list) do
    if o ~= e and not o.dead then
      local d = e:distance(o)
      if d < bestd then best, bestd = o, d end
    end
  end
  return best, bestd
end

local function update(dt)
  local moved = 0
  for id, e in pairs(registry) do
    if not e.dead then
      e:move(dt * 10, -dt)
      moved = moved + 1
      local n, d = nearest(e, registry)
      if n and d < 5 then n.dead = true end
    end
  end
  return moved
end

local states = {
  idle = function(e) return "walk" end,
  walk = function(e) e:move(1) return e.x > 100 and "idle" or "walk" end,
}

local function step(e, state)
  local f = states[state]
  if f == nil then error("bad state " .. tostring(state)) end
  return f(e)
end

return {new = Entity.new, update = update, step = step, count = function() return count end}
