// The skin state shared by every instance of one model part driven by one
// bone matrix source: the pose-side data of the part for the frame (item
// mask, palette size, palettes, visibility bytes, per-mesh outputs).
// Kept in a singly linked list, either the render node's or the pose
// source's own (its last model-side word), new states at the end.
#pragma once
#include <cstdint>

struct Matrix44;
struct frModelData;
struct frSkeletonMapping;
class frAnimPoseSource;

struct frModelSkinOutput {
    void* buffer;       // output vertex buffer (f3dVertexBuffer), null when none
    uint32_t position;  // byte offset of the mesh's vertices in it
};

struct frModelSkinState {
    enum : uint8_t { kVisibilityFromPose = 2 };

    frModelSkinState* next;       // in its owner list
    frModelSkinState* frameNext;  // in the render node's list of the frame
    uint32_t refCount;
    const frModelData* part;
    Matrix44* boneMatrices;       // the bone matrix source (with the part, the key)
    frAnimPoseSource* manager;
    frSkeletonMapping* mapping;
    uint8_t* levelBoneCounts;     // per render item, owned; null when the item's palette size holds
    uint8_t flags;
    uint8_t paletteFlags;         // bit 0 palette, bit 1 mode-3 meshes, 5 identity palette
    uint16_t itemMask;            // render items submitted this frame
    uint16_t paletteSize;
    uint16_t reserved;
    frModelSkinOutput* outputs;   // per mesh of the part (frame arena; null until skinned this frame)
    const uint8_t* visibility;    // one byte per visibility flag of the part's skeleton, or null
    uint32_t frameStamp;
    uint32_t paletteStamp;
    Matrix44* palette;
    Matrix44* previousPalette;
};
