// A screen or GUI rectangle: minimum corner (x, y, 0, 0) and maximum corner
// (x, y, 0, 0).
#pragma once
#include "core/math/Vector4.h"

struct alignas(16) ScreenRect {
    Vector4 min;
    Vector4 max;
};
