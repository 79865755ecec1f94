// The post-effect override records live beside the subgame view, where the
// script library reaches them too.
#pragma once
#include "gui/subgame/PostEffectOverrides.h"
