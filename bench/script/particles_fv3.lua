-- Camera and particle maths with vector3 values (this engine only): the
-- same simulation and projection as particles.lua.
local N = tonumber(arg and arg[1]) or 1000

local COUNT = 500
local ps = {}
for i = 1, COUNT do
  ps[i] = {p = fv3(i % 17 - 8, i % 11 - 5, i % 13 - 6),
           v = fv3((i % 5) * 0.1, (i % 7) * 0.1, (i % 3) * 0.1)}
end

local up = fv3(0, 1, 0)
local dt, k, damp = 0.01, 4, 0.3
local sumx, sumd = 0, 0
for f = 1, N do
  local a = f * 0.01
  local eye = fv3(30 * math.cos(a), 10, 30 * math.sin(a))
  local fwd = fv3_normalise(-eye)
  local right = fv3_normalise(fwd ^ up)
  local camup = right ^ fwd
  local fx, fd = 0, 0
  for i = 1, COUNT do
    local pt = ps[i]
    local p, v = pt.p, pt.v
    v = v + (p * -k - v * damp) * dt
    p = p + v * dt
    pt.p, pt.v = p, v
    local rel = p - eye
    local depth = rel * fwd
    fx = fx + (rel * right) / depth + (rel * camup) / depth
    fd = fd + depth
  end
  sumx = sumx + fx
  sumd = sumd + fd
end
print(string.format("%0.4f %0.2f", sumx, sumd))
