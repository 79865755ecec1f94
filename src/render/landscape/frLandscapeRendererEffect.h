// The landscape node's effect "frLandscapeRenderer", built from
// data/effects/landscape.fxd by the effect writer at build time and
// compiled into the program. Its constants are c_objectToClipMatrix
// (vertex c0-c3) and c_extrusion; its techniques "Portal" (hulls drawn
// depth-tested, no colour written), "PortalDebug" and "ExtrudedHullDebug".
#pragma once
#include <cstdint>

extern const uint8_t kLandscapeRendererEffect[];
extern const uint32_t kLandscapeRendererEffectSize;
