// How the particle renderer maps a frame's texture corner (u, v) onto its
// 16 x 16 frame sheet: ((u * scale.x + offset.x) * factor.x,
// (v * scale.y + offset.y) * factor.y).
#pragma once
#include "core/math/Vector4.h"

struct ParticleFrameMapping {
    static inline const Vector4 scale{1.0f, -1.0f, 0.0f, 0.0f};
    static inline const Vector4 offset{0.0f, 1.0f, 0.0f, 0.0f};
    static inline const Vector4 factor{0.0625f, 0.0625f, 0.0f, 0.0f};
};
