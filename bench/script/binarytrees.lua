-- Allocation and collection: build and walk complete binary trees.
local function bottomup(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  local left, right = bottomup(depth), bottomup(depth)
  return {left, right}
end

local function check(tree)
  if tree[1] then
    return 1 + check(tree[1]) + check(tree[2])
  end
  return 1
end

local N = tonumber(arg and arg[1]) or 14
local mindepth = 4
local maxdepth = math.max(mindepth + 2, N)

print(check(bottomup(maxdepth + 1)))
local longlived = bottomup(maxdepth)
for depth = mindepth, maxdepth, 2 do
  local iters = 2 ^ (maxdepth - depth + mindepth)
  local c = 0
  for _ = 1, iters do
    c = c + check(bottomup(depth))
  end
  print(iters, depth, c)
end
print(check(longlived))
