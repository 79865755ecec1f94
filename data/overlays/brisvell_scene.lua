-- The sample game's 3D scene: the models overlay loaded as the game starts,
-- the level's scenery, the player's figure following the physics body and
-- turning to face where it walks, the stars as glowing models that spin,
-- and the camera following the player. World units are the play's, z
-- going away from the camera; the level's front lies at z = 0. Until the models are in (or without them)
-- nothing of this is drawn, and the game plays on.
local scene = {}

local kModels, kClips = "brisvellmodels", "brisvellanims"
local kModelSlot, kClipSlot = 0, 1  -- story overlay slots
local kClipFade = 0.15     -- seconds between two clips
local kGiveUpSeconds = 20      -- models or clips not in by then are missing
local kTurnRate = 10           -- how fast the figure turns (per second)
local kFacingAngle = 1.2       -- radians from the camera when walking
local kStarSpin = 2.5          -- radians per second
-- The camera sees the level's width and follows the player a little; the
-- walls' tops stay below the HUD's panel.
local kCameraHeight = 6.6
local kCameraDistance = 20
local kCameraPitch = 0.05      -- radians down
local kCameraFov = 0.5        -- radians
local kCameraMinX, kCameraMaxX = 6.5, 9.5
local kCameraFollow = 4        -- how fast the camera catches up (per second)
-- Depth of field: when a game sets none, the play mode keeps in focus only
-- what lies 24 to 32 units away, and the level stands about 20 units from
-- this camera. Both blur ranges are set empty (the near one ends farther
-- than it starts, the far one nearer), so nothing is blurred.
local kNearBlurStart, kNearBlurEnd = 0, 1
local kFarBlurStart, kFarBlurEnd = 1000, 1
local kSparkSeconds = 1.5      -- how long a star's burst of sparks lives
local kTrailSeconds = 0.4      -- how long a piece of the jump's trail lasts

local ready, clipsReady = false, false
local clip = nil
local waited = 0  -- seconds spent waiting for the models and clips
local level, hero, stars = nil, nil, {}
local angle, spin = 0, 0
local sparks = {}  -- bursts of taken stars: {handle, seconds left}
local trail = nil

-- A ribbon behind the player while it is in the air, fading piece by piece.
local function Trail(s, dt)
  if not trail and s.airborne then
    trail = LuaLib.CreateTextureTrail3D()
    if trail then
      trail:SetTimelike(true)
      trail:SetDuration(kTrailSeconds)
      trail:SetTexture("brv_trail")
    end
  end
  if not trail then return end
  if s.airborne then trail:SetPosition(fv3(s.x, s.y - 0.35, 0.1), fv3(s.x, s.y + 0.15, 0.1)) end
  trail:Advance(dt)
end
local cameraX = nil

-- A call that may fail on missing data: false when it did.
local function Try(f, ...)
  return f ~= nil and pcall(f, ...)
end

local function YRows(a)
  local c, s = math.cos(a), math.sin(a)
  return orientation.new(fv3(c, 0, -s), fv3(0, 1, 0), fv3(s, 0, c))
end

local function Make(model, x, y, z)
  local object = LuaLib.CreateGameObject3D(1, false)
  if not object then return nil end
  if not Try(object.SetModel, object, model) then
    LuaLib.DestroyGameObject(object)
    return nil
  end
  object:SetPosition(fv3(x, y, z))
  return object
end

-- The player's clips, once their overlay is in: one animation slot that
-- plays idle, walk or jump as the body's state changes.
local function RegisterClips()
  for _, name in ipairs({"hero_idle", "hero_walk", "hero_jump"}) do
    if not LuaLib.RegisterModelAnim(name) then return false end
  end
  return Try(hero.CreateAnimManager, hero, 1)
end

local function PlayClip(s)
  local want = s.airborne and "hero_jump" or (s.moving and "hero_walk" or "hero_idle")
  if want == clip then return end
  clip = want
  if Try(hero.SetAnimation, hero, 0, want) then
    Try(hero.PlayAnimation, hero, 0, want ~= "hero_jump", 1, true, kClipFade)
    LuaLib.OutputDebugString(string.format("Brisvell: clip %s %s\n", want,
                                           hero:IsAnimPlaying(0) and "playing" or "stopped"))
  end
end

-- The models, once their overlay is in.
local function Populate(s)
  if not (LuaLib.RegisterModel("hero") and LuaLib.RegisterModel("star") and LuaLib.RegisterModel("meadow")) then
    return false
  end
  level = Make("meadow", 0, 0, 0)
  hero = Make("hero", s.x, s.y, 0)
  for i, star in ipairs(s.stars) do
    if not star.taken then
      local object = LuaLib.CreateGameObjectBloomModel(false)
      if object and Try(object.SetModel, object, "star") then
        object:SetPosition(fv3(star.x, star.y, 0))
        Try(object.SetVisible, object, true)
        stars[i] = object
      elseif object then
        LuaLib.DestroyGameObject(object)
      end
    end
  end
  return true
end

local function SteerCamera(s, dt)
  local target = math.max(kCameraMinX, math.min(kCameraMaxX, s.x))
  cameraX = cameraX and cameraX + (target - cameraX) * math.min(1, kCameraFollow * dt) or target
  local c, n = math.cos(kCameraPitch), math.sin(kCameraPitch)
  camera.setfov(kCameraFov)
  -- The rows: right, up, and the way the camera looks.
  -- World values, as the objects' (not the level's local frame).
  camera.setposition(fv3(cameraX, kCameraHeight, -kCameraDistance), false)
  camera.setorientation(orientation.new(fv3(1, 0, 0), fv3(0, c, n), fv3(0, -n, c)), false)
end

function scene.Start(s)
  LuaLib.LoadStoryOverlay(kModels, kModelSlot)
  LuaLib.LoadStoryOverlay(kClips, kClipSlot)
  camera.setmode(camera.mode_slave)
  -- Nil keeps the setter's own value of an argument.
  LuaLib.SetDOFOverride(true, true, kNearBlurStart, kFarBlurStart, nil, nil, nil, kNearBlurEnd, kFarBlurEnd)
  SteerCamera(s, 0)
end

-- One step of dt seconds (the game's step, as long as the frame took).
function scene.Advance(s, dt)
  if waited < kGiveUpSeconds and not (ready and (clipsReady or not hero)) then
    waited = waited + dt
    if not ready then
      ready = Populate(s)
      if ready then LuaLib.OutputDebugString("Brisvell: models in\n") end
    end
    if ready and hero and not clipsReady then clipsReady = RegisterClips() end
  end
  SteerCamera(s, dt)
  if hero then
    local want = s.moving and -s.facing * kFacingAngle or 0
    angle = angle + (want - angle) * math.min(1, kTurnRate * dt)
    hero:SetPositionAndOrientation(fv3(s.x, s.y, 0), YRows(angle))
    if clipsReady then PlayClip(s) end
    Trail(s, dt)
  end
  spin = spin + kStarSpin * dt
  for i, object in pairs(stars) do
    if s.stars[i].taken then
      LuaLib.DestroyGameObject(object)
      stars[i] = nil
      -- A burst of golden sparks where the star was, flying out every way
      -- in the plane of play, on the "Main" overlay's particle material (a
      -- white texture the colour tints).
      local handle = LuaLib.ParticleCreate("Quasi2D", "NumParticles", 24, "Lifetime", 40, "Trigger", 24,
                                           "EmitterPos", fv3(s.stars[i].x, s.stars[i].y, 0),
                                           "InitialSpeedMin", 1, "InitialSpeedMax", 3, "EmitterCone", 3.14,
                                           "MaterialName", "particle", "MinSize", 0.15, "MaxSize", 0.3,
                                           "StartColour", colour.new(1, 0.9, 0.35),
                                           "EndColour", colour.new(1, 0.55, 0.1))
      if handle then sparks[#sparks + 1] = {handle, kSparkSeconds} end
    else
      Try(object.SetOrientation, object, YRows(spin))
    end
  end
  for k = #sparks, 1, -1 do
    local burst = sparks[k]
    burst[2] = burst[2] - dt
    if burst[2] <= 0 then
      LuaLib.ParticleDestroy(burst[1])
      table.remove(sparks, k)
    end
  end
end

-- Whether the player's figure is in the scene.
function scene.HasPlayer() return hero ~= nil end

return scene
