-- The sample game's play: the level "meadow" in a shared physics world,
-- the player (a 2D object following a round body) and three stars. The
-- level is 16 by 9 world units; anything missing (the level, the art, a
-- sound) means less drawn or heard, never a script error.
local play = {}

local kWalkSpeed = 4      -- units per second
local kJumpSpeed = 8
local kRadius = 0.4       -- the player's body
local kGroundProbe = 0.1  -- how far below the body a jump finds ground
local kPlayerType = 1
local kStarType = 2
local kPickupGroup = 1  -- the collision group the player and the stars share
local kStars = {{5.5, 3.8}, {10.5, 5.8}, {13, 1.4}}
local kTitleSeconds = 2.5  -- the title card's time when no key ends it

play.state = {x = 2, y = 1.4, score = 0, found = 0, frame = 0, time = 0, facing = 1, moving = false, airborne = false,
              stars = {}, title = true, paused = false, choice = 1, held = {}}

local body, object

-- A call that may fail on missing data: its failure is dropped.
local function Try(f, ...)
  if f then pcall(f, ...) end
end

local function CountFound()
  local found = 0
  for n = 1, 3 do
    if LuaLib.BVTestGlobalFlag(n) then found = found + 1 end
  end
  play.state.found = found
end

function play.Start()
  QuesselLib.InitSharedPhyWorld()
  QuesselLib.Create("meadow", nil, true)
  for _, name in ipairs({"sky", "ground", "player", "star", "panel"}) do LuaLib.RegisterTexture(name) end
  LuaLib.RegisterSprite("player")
  LuaLib.RegisterSprite("star")

  local s = play.state
  object = LuaLib.CreateGameObject2D(kPlayerType, false)
  if object then
    Try(object.SetSprite, object, "player")
    Try(object.SetAnimation, object, "stand")
    object:SetPosition(s.x, s.y)
    object:SetVisibleOnPlayer(1, true)  -- objects touch where both are shown
    object:SetCollidable(true)
    object:SetCollidesWith(kPickupGroup, true)
  end
  body = physics.CreateBody(true)
  if body then
    body:MakeCircle(kRadius)
    body:SetDensity(1)
    body:EnableFriction(false)  -- slides down the walls it is pushed against
    body:SetPosition(fv2(s.x, s.y))
  end
  for i, p in ipairs(kStars) do
    local star = LuaLib.CreateGameObject2D(kStarType, false)
    if star then
      Try(star.SetSprite, star, "star")
      star:SetPosition(p[1], p[2])
      star:SetVisibleOnPlayer(1, true)
      star:SetCollidable(true)
      star:SetCollidesWith(kPickupGroup, true)
    end
    s.stars[i] = {x = p[1], y = p[2], object = star}
  end
  CountFound()
  music.play("tune")
end

local function OnGround(s)
  local from = fv2(s.x, s.y - kRadius + 0.05)
  local to = fv2(s.x, s.y - kRadius - kGroundProbe)
  return physics.RayHitCheck2D(from, to)
end

local function Line(s)
  LuaLib.OutputDebugString(string.format("Brisvell: player %.2f %.2f score %d\n", s.x, s.y, s.score))
end

-- True when the key went down since the last step. A slow frame runs
-- several steps, and a key press is seen by each of them; the menu acts on
-- a key going down once.
local function Went(s, key, down)
  local was = s.held[key]
  s.held[key] = down
  return down and not was
end

-- The pause menu: Up and Down choose, Cross (Space, Enter) takes the
-- choice, Start (Escape) continues. The body is held where it is.
local function Paused(s)
  if body then
    body:SetPosition(fv2(s.x, s.y))
    body:SetVelocity(fv2(0, 0))
  end
  if Went(s, "up", LuaLib.IsDupDown()) then s.choice = 1 end
  if Went(s, "down", LuaLib.IsDdownDown()) then s.choice = 2 end
  local chosen = Went(s, "cross", LuaLib.IsCrossDown())
  if Went(s, "start", LuaLib.IsStartDown()) or (chosen and s.choice == 1) then
    s.paused = false
    if body then body:SetVelocity(s.heldVelocity) end
  elseif chosen and s.choice == 2 then
    LuaLib.Quit()
  end
end

-- One step of `step` seconds.
function play.Advance(step)
  local s = play.state
  s.frame = s.frame + 1
  s.time = s.time + step
  CountFound()  -- the save may still be loading when the game starts
  if s.paused then
    Paused(s)
    if s.frame % 10 == 0 then Line(s) end
    return
  end
  Went(s, "cross", LuaLib.IsCrossDown())
  if Went(s, "start", LuaLib.IsStartDown()) then
    s.paused, s.choice, s.title = true, 1, false
    s.heldVelocity = body and body:GetVelocity() or fv2(0, 0)
    return
  end
  local jumpAsked = LuaLib.IsCrossPressed()
  if s.title and (s.time > kTitleSeconds or jumpAsked or LuaLib.IsDleftDown() or LuaLib.IsDrightDown() or
                  LuaLib.IsDupDown() or LuaLib.IsDdownDown()) then
    s.title = false
    LuaLib.OutputDebugString(string.format("Brisvell: title card gone at %.2f s\n", s.time))
  end

  local dir = 0
  if LuaLib.IsDleftDown() then dir = dir - 1 end
  if LuaLib.IsDrightDown() then dir = dir + 1 end
  if dir == 0 then
    local axis = LuaLib.AxisLeftXValue()
    if axis < -0.5 then dir = -1 elseif axis > 0.5 then dir = 1 end
  end
  s.moving = dir ~= 0
  if dir ~= 0 then s.facing = dir end

  if body then
    local v = body:GetVelocity()
    local vy = fv2_gety(v)
    local grounded = OnGround(s)
    if jumpAsked and grounded then
      vy = kJumpSpeed
      Sound.Play("jump")
    end
    body:SetVelocity(fv2(dir * kWalkSpeed, vy))
    local p = body:GetPosition()
    s.x, s.y = fv2_getx(p), fv2_gety(p)
    s.airborne = not grounded
  end

  if object then
    object:SetPosition(s.x, s.y)
    object:SetFlipH(s.facing < 0)
    local anim = s.airborne and "jump" or (s.moving and "walk" or "stand")
    if anim ~= s.anim then
      s.anim = anim
      Try(object.SetAnimation, object, anim)
    end
    for i, star in ipairs(s.stars) do
      if star.object and object:IsTouching(star.object) then
        LuaLib.DestroyGameObject(star.object)
        star.object = nil
        star.taken = true
        s.score = s.score + 1
        Sound.Play("pickup")
        LuaLib.BVSetFlag(1, i)
        LuaLib.BVAutosave()
        CountFound()
      end
    end
  end

  if s.frame % 10 == 0 then Line(s) end
end

return play
