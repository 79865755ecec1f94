-- The subgame's main module: the callbacks the subgame calls. The sample
-- game lives in brisvell_play (the level, the player and the stars),
-- brisvell_scene (their models and the camera) and brisvell_draw (the
-- frame's GUI); the first server step still says that the subgame runs.
Brisvell = {}

local play = require("brisvell_play")
local draw = require("brisvell_draw")
local scene = require("brisvell_scene")

local announced = false

function Brisvell.GameStartup() end
function Brisvell.ServerStartup()
  play.Start()
  scene.Start(play.state)
end
function Brisvell.MachineLocalStartup() end
function Brisvell.PlayerStartup(player) end

function Brisvell.GameInit() end
function Brisvell.ServerInit() end
function Brisvell.MachineLocalInit() end
function Brisvell.PlayerInit(player) end

function Brisvell.ServerAdvance(step)
  if not announced then
    announced = true
    LuaLib.OutputDebugString("Brisvell: subgame running\n")
  end
end
function Brisvell.MachineLocalAdvance(step) end
function Brisvell.PlayerAdvance(step, player)
  play.Advance(step)
  scene.Advance(play.state, step)
end

function Brisvell.PreRenderWorld() end
function Brisvell.RenderWorldPostEffect(player) end
function Brisvell.RenderGui(player) draw.Frame(play.state, scene.HasPlayer()) end
function Brisvell.RenderFullScreenGui() end
function Brisvell.HandleControlInput(player) end

function Brisvell.GameShutdown() end
function Brisvell.ServerShutdown() end
function Brisvell.MachineLocalShutdown() end
function Brisvell.PlayerShutdown(player) end

-- require keeps a module's value; nil would leave its loading mark behind.
return Brisvell
