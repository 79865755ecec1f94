// The light lists of a scene node: the directional lights whose cascades,
// the spot lights whose atlas tiles and the lights whose overhead views the
// node fits to its camera every frame, and the records the fitting writes
// its matrices, texel figures and textures into. The node reads the lists'
// counts to decide which fittings run, and marks its directional lights in
// use while it draws.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/math/Matrix44.h"

class f3dTexture;
class fFragmentSceneNode;

// A directional light's cascaded shadow: what the fitting reads (direction,
// splits, distances, radii, clip plane) and what it writes (texel sizes,
// world-to-atlas columns, atlas figures, texture).
struct fFragmentDirectionalShadowRecord {
    Vector4 direction{0.0f, 0.0f, 1.0f, 0.0f};
    float splitDistances[4] = {15.0f, 50.0f, 150.0f, 350.0f};  // far end of each cascade's slice
    float pullBack[4] = {20.0f, 20.0f, 20.0f, 20.0f};
    float farExtension[4] = {5.0f, 5.0f, 5.0f, 5.0f};
    float reserved[8] = {0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f};
    float fadeFraction = 0.0f;
    float nearRadii[4] = {2.0f, 2.0f, 2.0f, 2.0f};  // filter radius in texels at a cascade's near end
    float farRadii[4] = {2.0f, 2.0f, 2.0f, 2.0f};   // out: the same at its far end
    float texelSizes[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // out: world size of one texel
    Vector4 uRows[4];      // out: columns 0, 1 and 2 of each cascade's world-to-atlas matrix
    Vector4 vRows[4];
    Vector4 depthRows[4];
    Vector4 clipPlane;     // normal xyz, distance w
    Vector4 mapSize;       // out: (W, H, 1/W, 1/H) of the atlas
    Vector4 lastCascadeSelect;  // out: 1.0 in the last cascade's lane
    float fadeData[4] = {};     // out
    f3dTexture* shadowTexture = nullptr;  // out: the atlas; not counted
    uint32_t lastCascade = 0;             // out
    int32_t layout = 3;
    int32_t tileSize = 1024;
    uint8_t clip = 0;   // clip the view slice by the clip plane before the caster volume
    uint8_t inUse = 0;  // set while a node that lists the light draws
};

struct fFragmentDirectionalShadowEntry {
    fFragmentDirectionalShadowRecord* light;
    fFragmentSceneNode* cascades[4];
    int32_t layout;    // 0-3: 1-4 cascades; -1 none
    int32_t tileSize;  // texels on a side of one cascade's tile
};

// A spot light's tile of the 1024 x 1024 spot atlas.
struct fFragmentSpotShadowRecord {
    Vector4 position;
    Vector4 direction{0.0f, 0.0f, 1.0f, 0.0f};
    float range = 1.0f;
    float coneAngle = 1.0f;  // full angle, radians
    Vector4 tileMapping;     // out: scale x, scale y, offset x, offset y
    Vector4 shadowMatrix[4]; // out: the spot camera's view-projection rows
    f3dTexture* shadowTexture = nullptr;  // out; null without a tile this frame; not counted
};

struct fFragmentSpotShadowEntry {
    fFragmentSpotShadowRecord* light;
    fFragmentSceneNode* node;
    uint16_t level;
};

// An orthographic view from above, fitted to a box around the camera.
struct fFragmentOverheadViewRecord {
    fFragmentOverheadViewRecord() = default;
    // Gives back the texture's reference.
    ~fFragmentOverheadViewRecord();
    fFragmentOverheadViewRecord(const fFragmentOverheadViewRecord&) = delete;
    fFragmentOverheadViewRecord& operator=(const fFragmentOverheadViewRecord&) = delete;

    Matrix44 viewMatrix = Matrix44::Identity();  // out: world-to-texture rows
    Vector4 boxMin;
    Vector4 boxMax;
    float radius = 1.0f;
    float texelFigures[4] = {};  // out: (divisor, divisor), (1/divisor, 1/divisor)
    f3dTexture* texture = nullptr;  // out; holds a reference
};

struct fFragmentOverheadViewEntry {
    fFragmentOverheadViewRecord* light;
    fFragmentSceneNode* node;
    int32_t divisor;
};
