// The light lists of a scene node: the directional lights whose cascades,
// the spot lights whose atlas tiles and the lights whose overhead views the
// node fits to its camera every frame. The node reads their counts to
// decide which fittings run, and marks its directional lights in use while
// it draws.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"

class fFragmentSceneNode;

// The part of a directional shadow light the drawing reads.
struct fFragmentDirectionalShadowRecord {
    uint8_t inUse = 0;  // set while a node that lists the light draws
};

struct fFragmentDirectionalShadowEntry {
    fFragmentDirectionalShadowRecord* light;
    fFragmentSceneNode* cascades[4];
    int32_t layout;    // 0-3: 1-4 cascades; -1 none
    int32_t tileSize;  // texels on a side of one cascade's tile
};

struct fFragmentSpotShadowRecord;
struct fFragmentSpotShadowEntry {
    fFragmentSpotShadowRecord* light;
    fFragmentSceneNode* node;
    uint16_t level;
};

struct fFragmentOverheadViewRecord;
struct fFragmentOverheadViewEntry {
    fFragmentOverheadViewRecord* light;
    fFragmentSceneNode* node;
    int32_t divisor;
};
