// The device layer's colour values are plain values of core (f3dColour,
// f3dColourF, PackColourAlpha); render and the layers above it include them
// by this path.
#pragma once
#include "core/math/f3dColour.h"
