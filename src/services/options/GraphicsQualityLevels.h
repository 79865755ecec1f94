// The levels of the graphics quality setting that the options file keeps:
// the level in use, the level asked for (-1: none yet) and the range a
// requested level is clamped to.
#pragma once
#include <cstdint>

struct GraphicsQualityLevels {
    int32_t current = 0;
    int32_t requested = -1;
    int32_t lowest = 0;
    int32_t highest = 3;
};
