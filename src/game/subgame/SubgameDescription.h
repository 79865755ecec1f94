// What the game state machine creates a subgame from: the module list, the
// start position and orientation, the world-time flag, the feature bits,
// the control context and the creation operation.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

class SubGame;

struct SubgameDescription {
    // Entries separated by ";", blanks or tabs: "#" + resource path for a
    // packed module, otherwise a script file name without ".lua".
    fString  moduleList;
    float    startPosition[3] = {0.0f, 0.0f, 0.0f};
    float    startOrientation[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    bool     worldTime = true;
    uint32_t flags = 0;
    uint16_t controlContext = 11;
    SubGame* (*create)(const SubgameDescription&) = nullptr;
};
