-- Table-of-records updates: game objects as tables whose methods come from
-- classes through __index, a base class and two derived ones, updated and
-- queried every frame.
local Entity = {}
Entity.__index = Entity

function Entity.new(id, x, y)
  return setmetatable({id = id, x = x, y = y, vx = 0, vy = 0, hp = 100, alive = true}, Entity)
end

function Entity:update()
  self.x = (self.x + self.vx) % 1024
  self.y = (self.y + self.vy) % 768
end

function Entity:damage(n)
  local hp = self.hp - n
  if hp <= 0 then
    hp = 100
    self.alive = not self.alive
  end
  self.hp = hp
end

function Entity:score() return self.hp end

local Enemy = setmetatable({}, {__index = Entity})
Enemy.__index = Enemy

function Enemy.new(id, x, y)
  local e = Entity.new(id, x, y)
  e.vx, e.vy, e.anger = 3, 1, 0
  return setmetatable(e, Enemy)
end

function Enemy:update()
  Entity.update(self)
  self.anger = (self.anger + 1) % 50
end

function Enemy:score() return self.hp + self.anger end

local Pickup = setmetatable({}, {__index = Entity})
Pickup.__index = Pickup

function Pickup.new(id, x, y)
  local p = Entity.new(id, x, y)
  p.value = id % 7 + 1
  return setmetatable(p, Pickup)
end

function Pickup:score() return self.value * 10 end

local COUNT = 500
local FRAMES = tonumber(arg and arg[1]) or 8000

local world = {}
for i = 1, COUNT do
  local kind = i % 3
  if kind == 0 then world[i] = Entity.new(i, i, i * 2)
  elseif kind == 1 then world[i] = Enemy.new(i, i * 3, i)
  else world[i] = Pickup.new(i, i, i) end
end

local check = 0
for f = 1, FRAMES do
  for i = 1, COUNT do
    local e = world[i]
    e:update()
    if (i + f) % 5 == 0 then e:damage(7) end
    if e.alive then check = (check + e:score() + e.x) % 65521 end
  end
end
print(check, world[1].x, world[2].y, world[3].hp)
