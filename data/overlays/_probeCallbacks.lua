-- The probe subgames' callbacks, the first part of their main module: every
-- callback the subgame calls but the server step, each doing nothing. The
-- overlay build puts each probe's own module (_scriptProbeModule.lua,
-- _toneProbeModule.lua) after it in one chunk; that one adds the server step
-- and returns the module.
Brisvell = {}

function Brisvell.GameStartup() end
function Brisvell.ServerStartup() end
function Brisvell.MachineLocalStartup() end
function Brisvell.PlayerStartup(player) end

function Brisvell.GameInit() end
function Brisvell.ServerInit() end
function Brisvell.MachineLocalInit() end
function Brisvell.PlayerInit(player) end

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
