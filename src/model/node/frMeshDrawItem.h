// The draw batches of a pass: one per mesh or cloth mesh, material variant
// and material set of a submitted render item, ordered by their key. The
// batches of effects below the node's first sort layer are handed to their
// technique's effect as pipeline entries; the node draws the rest itself.
// Both come from the layer's arena and live until the pass ends.
#pragma once
#include <cstdint>

#include "render/fragment/fRenderCommand.h"
#include "render/fragment/fRenderSortRecord.h"

class frModelInstance;
class frModelMaterial;
class fRenderMaterial;
struct fRenderTechnique;

struct frMeshDrawItem : fRenderSortRecord {  // next, key (equal keys draw back to back)
    frModelInstance* instance;
    const fRenderTechnique* technique;
    fRenderMaterial* passObject;      // the instance's pass reference for the pass
    frModelMaterial* material;        // the slot's material in the set drawn
    uint32_t sortKey;                 // 2 x sort layer, plus 1 for cloth
    uint16_t slot;                    // material slot used
    uint8_t visibility;               // variant + 1 for meshes, 0 for cloth
    uint8_t cloth;                    // 1: mesh is a cloth mesh record
    const void* mesh;                 // frModelMesh or frModelClothMesh

    frMeshDrawItem* Next() const { return static_cast<frMeshDrawItem*>(next); }
};

// A draw batch handed to an effect: a draw command with the node's draw
// callback and the depth key of the instance's sphere.
struct frModelPipelineEntry : fRenderCommand {
    frMeshDrawItem* batch;
};
