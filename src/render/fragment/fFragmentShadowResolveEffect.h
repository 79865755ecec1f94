// The directional shadow resolve's effect, built from
// data/effects/shadowresolve.fxd by the effect writer at build time and
// compiled into the program: the filter techniques "OneTapPCF",
// "FiveTapPCF", "EightJitterTap", "TwelveJitterTap", "SixteenJitterTap"
// and the mask's "Blur".
#pragma once
#include <cstdint>

extern const uint8_t kFragmentShadowResolveEffect[];
extern const uint32_t kFragmentShadowResolveEffectSize;
