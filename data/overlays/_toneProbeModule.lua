-- The tone check's main module, after _probeCallbacks.lua: its first server
-- step starts the effect "fx" and says so.
local announced = false

function Brisvell.ServerAdvance(step)
  if not announced then
    announced = true
    -- Kept: a looping sound stops when its last script value is collected.
    Brisvell.tone = Sound.Play("fx")
    if Brisvell.tone:IsValid() then
      LuaLib.OutputDebugString("Brisvell: tone started\n")
    else
      LuaLib.OutputDebugString("Brisvell: tone refused\n")
    end
  end
end

-- require keeps a module's value; nil would leave its loading mark behind.
return Brisvell
