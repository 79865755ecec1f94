-- The sample game's GUI frame. With the 3D scene in, the GUI holds only
-- the HUD (the score line and the keys on a see-through panel), the title
-- card of the game's first seconds and the pause menu. Without the scene's
-- models the level is drawn flat: the sky, the floor, walls and platforms
-- as textured quads, the player's current frame and the stars, world units
-- mapped to the GUI at a fixed scale (the 9 units of the level's height
-- fill the GUI's height, 0 to 1 with y up, x centred on the level's middle).
local draw = {}

local kScale = 1 / 9
local kMidX = 8
local kGameName = "BrisvellMobile"
local kKeys = "Arrows or A/D: move  Space: jump  Escape: menu"
local kPanelAlpha = 0.6
local kCharWidth = 0.7  -- the standard font's advance, by the text's height

-- The level's solid parts, as drawn (its Hitcheck2D outlines).
local kBlocks = {
  {0, 0, 16, 1},        -- floor
  {0, 1, 0.5, 9},       -- left wall
  {15.5, 1, 16, 9},     -- right wall
  {4, 3, 7, 3.4},       -- platforms
  {9, 5, 12, 5.4},
}
local kWalkFrames = {8, 16}
local kWalkStepSeconds = 0.15  -- each walking frame's time

local function Gx(x) return (x - kMidX) * kScale end
local function Gy(y) return y * kScale end

local function Quad(x0, y0, x1, y1, texture, tx0, ty0, tx1, ty1)
  gui.drawquad(Gx(x0), Gy(y0), Gx(x1), Gy(y1), texture, tx0, ty0, tx1, ty1)
end

local function Text(text, x0, y0, x1, y1, align)
  gui.drawtext(text, 0, x0, y0, x1, y1, nil, align or gui.halign_left, gui.valign_top, x1 - x0)
end

local function FlatLevel(s, x0, y0, x1, y1)
  gui.drawquad(x0, y0, x1, y1, "sky")
  for _, b in ipairs(kBlocks) do Quad(b[1], b[2], b[3], b[4], "ground") end
  for _, star in ipairs(s.stars) do
    if not star.taken then Quad(star.x - 0.3, star.y - 0.3, star.x + 0.3, star.y + 0.3, "star") end
  end
  -- The player's frame: standing, a walking step, or jumping; mirrored
  -- when facing left.
  local tx = 0
  if s.airborne then
    tx = 24
  elseif s.moving then
    tx = kWalkFrames[math.floor(s.time / kWalkStepSeconds) % 2 + 1]
  end
  local tx0, tx1 = tx, tx + 8
  if s.facing < 0 then tx0, tx1 = tx1, tx0 end
  Quad(s.x - 0.4, s.y - 0.6, s.x + 0.4, s.y + 0.6, "player", tx0, 0, tx1, 12)
end

-- Text centred on x = 0 (the GUI's middle).
local function Centred(text, y, h)
  local w = kCharWidth * h * #text
  Text(text, -w / 2, y, w / 2 + h, y + h)
end

-- A centred panel with a heading and lines under it; the line `marked`
-- gets a marker.
local function Card(yMid, heading, lines, marked)
  local w = 0.95
  local h = 0.2 + 0.07 * #lines
  local top = yMid + h / 2
  gui.drawquadalpha(-w / 2, top - h, w / 2, top, "panel", kPanelAlpha + 0.2)
  Centred(heading, top - 0.12, 0.08)
  for i, line in ipairs(lines) do
    Centred((i == marked and "> " or "") .. line, top - 0.2 - 0.07 * (i - 1), 0.045)
  end
end

function draw.Frame(s, inScene)
  gui.drawbegin()
  local x0, y0, x1, y1 = screen.extent()
  if not inScene then FlatLevel(s, x0, y0, x1, y1) end
  -- The HUD: its panel keeps the text off whatever lies behind it.
  local top = y1 - 0.03
  local left = x0 + 0.03
  local width = kCharWidth * 0.04 * #kKeys
  gui.drawquadalpha(left - 0.015, top - 0.115, left + width + 0.015, top + 0.012, "panel", kPanelAlpha)
  Text(string.format("Score %d  Found %d/3", s.score, s.found), left, top - 0.05, x1, top)
  Text(kKeys, left, top - 0.1, x1, top - 0.06)
  local mid = (y0 + y1) / 2
  if s.paused then
    Card(mid, "Paused", {"Continue", "Quit"}, s.choice)
  elseif s.title then
    Card(mid, kGameName, {"Collect the three stars", "Press a key to play"})
  end
  gui.drawend()
end

return draw
