-- Camera and particle maths with vectors as tables {x, y, z}: particles on
-- damped springs, a camera orbiting them with a look-at basis, every
-- particle taken into view space and projected each frame. The reference
-- of particles_fv3.lua on the stock interpreter.
local N = tonumber(arg and arg[1]) or 1000

local function vec(x, y, z) return {x = x, y = y, z = z} end
local function add(a, b) return {x = a.x + b.x, y = a.y + b.y, z = a.z + b.z} end
local function sub(a, b) return {x = a.x - b.x, y = a.y - b.y, z = a.z - b.z} end
local function scale(a, s) return {x = a.x * s, y = a.y * s, z = a.z * s} end
local function dot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z end
local function cross(a, b)
  return {x = a.y * b.z - a.z * b.y, y = a.z * b.x - a.x * b.z, z = a.x * b.y - a.y * b.x}
end
local function normalise(a)
  local l = math.sqrt(dot(a, a))
  return {x = a.x / l, y = a.y / l, z = a.z / l}
end

local COUNT = 500
local ps = {}
for i = 1, COUNT do
  ps[i] = {p = vec(i % 17 - 8, i % 11 - 5, i % 13 - 6),
           v = vec((i % 5) * 0.1, (i % 7) * 0.1, (i % 3) * 0.1)}
end

local up = vec(0, 1, 0)
local dt, k, damp = 0.01, 4, 0.3
local sumx, sumd = 0, 0
for f = 1, N do
  local a = f * 0.01
  local eye = vec(30 * math.cos(a), 10, 30 * math.sin(a))
  local fwd = normalise(sub(vec(0, 0, 0), eye))
  local right = normalise(cross(fwd, up))
  local camup = cross(right, fwd)
  local fx, fd = 0, 0
  for i = 1, COUNT do
    local pt = ps[i]
    local p, v = pt.p, pt.v
    v = add(v, scale(add(scale(p, -k), scale(v, -damp)), dt))
    p = add(p, scale(v, dt))
    pt.p, pt.v = p, v
    local rel = sub(p, eye)
    local depth = dot(rel, fwd)
    fx = fx + dot(rel, right) / depth + dot(rel, camup) / depth
    fd = fd + depth
  end
  sumx = sumx + fx
  sumd = sumd + fd
end
print(string.format("%0.4f %0.2f", sumx, sumd))
