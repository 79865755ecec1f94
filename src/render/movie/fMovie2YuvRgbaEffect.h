// The movie player's conversion effect "YUVRGBA", built from
// data/effects/movie_yuvrgba.fxd by the effect writer at build time and
// compiled into the program.
#pragma once
#include <cstdint>

extern const uint8_t kMovie2YuvRgbaEffect[];
extern const uint32_t kMovie2YuvRgbaEffectSize;
