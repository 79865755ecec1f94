-- The sample game's GUI frame: the sky, the level's floor, walls and
-- platforms as textured quads, the player's current frame, the stars and
-- two lines of text. World units map to the GUI at a fixed scale: the 9
-- units of the level's height fill the GUI's height (0 to 1, y up), x
-- centred on the level's middle.
local draw = {}

local kScale = 1 / 9
local kMidX = 8

-- The level's solid parts, as drawn (its Hitcheck2D outlines).
local kBlocks = {
  {0, 0, 16, 1},        -- floor
  {0, 1, 0.5, 9},       -- left wall
  {15.5, 1, 16, 9},     -- right wall
  {4, 3, 7, 3.4},       -- platforms
  {9, 5, 12, 5.4},
}
local kWalkFrames = {8, 16}

local function Gx(x) return (x - kMidX) * kScale end
local function Gy(y) return y * kScale end

local function Quad(x0, y0, x1, y1, texture, tx0, ty0, tx1, ty1)
  gui.drawquad(Gx(x0), Gy(y0), Gx(x1), Gy(y1), texture, tx0, ty0, tx1, ty1)
end

function draw.Frame(s)
  gui.drawbegin()
  local x0, y0, x1, y1 = screen.extent()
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
    tx = kWalkFrames[math.floor(s.frame / 9) % 2 + 1]
  end
  local tx0, tx1 = tx, tx + 8
  if s.facing < 0 then tx0, tx1 = tx1, tx0 end
  Quad(s.x - 0.4, s.y - 0.6, s.x + 0.4, s.y + 0.6, "player", tx0, 0, tx1, 12)
  local top = y1 - 0.03
  gui.drawtext(string.format("Score %d  Found %d/3", s.score, s.found), 0, x0 + 0.03, top - 0.05, x1, top, nil,
               gui.halign_left, gui.valign_top, x1 - x0)
  gui.drawtext("Arrows or A/D: move  Space: jump  Escape: quit", 0, x0 + 0.03, top - 0.1, x1, top - 0.06, nil,
               gui.halign_left, gui.valign_top, x1 - x0)
  gui.drawend()
end

return draw
