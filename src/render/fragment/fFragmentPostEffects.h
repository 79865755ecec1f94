// The post effects built from data/effects/ by the effect writer at build
// time and compiled into the program: depth of field (dof.fxd), the glare
// source and blur effects (glare_source.fxd, glare_blur.fxd) and the HDR
// parameter set (hdr.fxd).
#pragma once
#include <cstdint>

extern const uint8_t kFragmentDepthOfFieldEffect[];
extern const uint32_t kFragmentDepthOfFieldEffectSize;
extern const uint8_t kFragmentGlareSourceEffect[];
extern const uint32_t kFragmentGlareSourceEffectSize;
extern const uint8_t kFragmentGlareBlurEffect[];
extern const uint32_t kFragmentGlareBlurEffectSize;
extern const uint8_t kFragmentHDREffect[];
extern const uint32_t kFragmentHDREffectSize;
