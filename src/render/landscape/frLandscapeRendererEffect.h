// The landscape node's effect "frLandscapeRenderer", built from
// data/effects/landscape.fxd by the effect writer at build time and
// compiled into the program. Its constants are c_objectToClipMatrix
// (vertex c0-c3) and c_extrusion; its techniques "Portal" (hulls drawn
// depth-tested, no colour written), "PortalDebug" and "ExtrudedHullDebug",
// and "Tile" and "Prop", which landscape materials draw with (packed
// positions decoded with the view row c0's z and w; props placed by the
// per-instance stream in instanced draws).
#pragma once
#include <cstdint>

extern const uint8_t kLandscapeRendererEffect[];
extern const uint32_t kLandscapeRendererEffectSize;
