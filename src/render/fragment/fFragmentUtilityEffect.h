// The utility effect of the screen-quad drawer, built from
// data/effects/utility.fxd by the effect writer at build time and compiled
// into the program.
#pragma once
#include <cstdint>

extern const uint8_t kFragmentUtilityEffect[];
extern const uint32_t kFragmentUtilityEffectSize;
