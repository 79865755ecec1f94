-- The subgame's main module, after _probeCallbacks.lua: its first server
-- step says that the subgame runs.
local announced = false

function Brisvell.ServerAdvance(step)
  if not announced then
    announced = true
    LuaLib.OutputDebugString("Brisvell: subgame running\n")
  end
end

-- require keeps a module's value; nil would leave its loading mark behind.
return Brisvell
