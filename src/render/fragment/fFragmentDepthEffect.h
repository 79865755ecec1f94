// The fragment pipeline's effect, built from data/effects/depth.fxd by the
// effect writer at build time and compiled into the program: techniques
// 0-4 copy c_srcBlendTexture, 5 and 6 make a mip level from the level
// above (2 x 2 box average, 2 x 2 maximum).
#pragma once
#include <cstdint>

extern const uint8_t kFragmentDepthEffect[];
extern const uint32_t kFragmentDepthEffectSize;
