-- The subgame's main module: every callback the subgame calls, each doing
-- nothing, except that the first server step says that the subgame runs.
Brisvell = {}

local announced = false

function Brisvell.GameStartup() end
function Brisvell.ServerStartup() end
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
function Brisvell.PlayerAdvance(step, player) end

function Brisvell.PreRenderWorld() end
function Brisvell.RenderWorldPostEffect(player) end
function Brisvell.RenderGui(player) end
function Brisvell.RenderFullScreenGui() end
function Brisvell.HandleControlInput(player) end

function Brisvell.GameShutdown() end
function Brisvell.ServerShutdown() end
function Brisvell.MachineLocalShutdown() end
function Brisvell.PlayerShutdown(player) end

-- require keeps a module's value; nil would leave its loading mark behind.
return Brisvell
