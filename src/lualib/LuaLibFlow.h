// What the game-flow functions of LuaLib keep for the whole process.
#pragma once

// The visual-effects advance rate the scripts set (1.0 at start); nothing
// else reads it.
float GetLuaVFXAdvanceRate();
