// The depth queue's effect, built from data/effects/queuedepth.fxd by the
// effect writer at build time and compiled into the program: technique 0
// draws plain positions, technique 1 positions with a colour, both through
// c_worldToClipMatrix shifted by half a texel of c_texelSize.
#pragma once
#include <cstdint>

extern const uint8_t kFragmentDepthQueueEffect[];
extern const uint32_t kFragmentDepthQueueEffectSize;
