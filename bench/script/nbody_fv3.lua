-- N-body simulation with positions and velocities as vector3 values,
-- computed by the vector builtins and vector arithmetic (this engine only).
local PI = math.pi
local SOLAR_MASS = 4 * PI * PI
local DAYS_PER_YEAR = 365.24

local function body(x, y, z, vx, vy, vz, mass)
  return {p = fv3(x, y, z),
          v = fv3(vx * DAYS_PER_YEAR, vy * DAYS_PER_YEAR, vz * DAYS_PER_YEAR),
          mass = mass * SOLAR_MASS}
end

local bodies = {
  body(0, 0, 0, 0, 0, 0, 1),
  body(4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
       1.66007664274403694e-03, 7.69901118419740425e-03, -6.90460016972063023e-05,
       9.54791938424326609e-04),
  body(8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
       -2.76742510726862411e-03, 4.99852801234917238e-03, 2.30417297573763929e-05,
       2.85885980666130812e-04),
  body(1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
       2.96460137564761618e-03, 2.37847173959480950e-03, -2.96589568540237556e-05,
       4.36624404335156298e-05),
  body(1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
       2.68067772490389322e-03, 1.62824170038242295e-03, -9.51592254519715870e-05,
       5.15138902046611451e-05),
}

local function advance(bodies, nbody, dt)
  for i = 1, nbody do
    local bi = bodies[i]
    local bip, biv, bimass = bi.p, bi.v, bi.mass
    for j = i + 1, nbody do
      local bj = bodies[j]
      local d = bip - bj.p
      local d2 = d * d                    -- dot product
      local mag = dt / (d2 * fv3_length(d))
      biv = biv - d * (bj.mass * mag)
      bj.v = bj.v + d * (bimass * mag)
    end
    bi.v = biv
    bi.p = bip + biv * dt
  end
end

local function energy(bodies, nbody)
  local e = 0
  for i = 1, nbody do
    local bi = bodies[i]
    local bim = bi.mass
    e = e + 0.5 * bim * fv3_lengthsquared(bi.v)
    for j = i + 1, nbody do
      local bj = bodies[j]
      e = e - bim * bj.mass / fv3_length(bi.p - bj.p)
    end
  end
  return e
end

local function offsetmomentum(b, nbody)
  local p = fv3_const(0, 0, 0)
  for i = 1, nbody do
    p = p + b[i].v * b[i].mass
  end
  b[1].v = p * (-1 / SOLAR_MASS)
end

local N = tonumber(arg and arg[1]) or 500000
local nbody = #bodies
offsetmomentum(bodies, nbody)
local e0 = energy(bodies, nbody)
for _ = 1, N do advance(bodies, nbody, 0.01) end
print(string.format("%0.6f %0.6f", e0, energy(bodies, nbody)))
