// fRenderNodeBinding: a render item, one drawable bound to one geometry
// node. Culling code submits it per view with fRenderLayerBase::AddLayerPair;
// the node sorts the visible items of a pass group by their key (pass,
// material, pass state) through the sort record at the item's head.
#pragma once
#include <cstdint>

#include "render/fragment/fRenderSortRecord.h"

class f3dDevice;
class fGeometryNode;
class fRenderMaterial;
class fRenderPassGroup;
class fRenderPassStateSet;
class frMeshRefSet;

class fRenderNodeBinding : public fRenderSortRecord {
public:
    // Sphere zero, no tables.
    explicit fRenderNodeBinding(fGeometryNode* node);
    // Releases the material table and the pass-state table.
    virtual ~fRenderNodeBinding();
    fRenderNodeBinding(const fRenderNodeBinding&) = delete;
    fRenderNodeBinding& operator=(const fRenderNodeBinding&) = delete;

    // The node's owner is handed to the drawing operations.
    virtual void BeginDraw(f3dDevice* owner) = 0;
    virtual void Draw(f3dDevice* owner) = 0;
    virtual void EndDraw(f3dDevice* owner) { (void)owner; }

    // Takes a reference on the new pass-state table, releases the old one.
    void SetSource(fRenderPassStateSet* passStateSet);
    // The material of one group. The table is made on first use from the
    // default material of every registered group. False when the group
    // cannot carry materials or memory runs out.
    bool SetMaterial(const fRenderPassGroup* group, fRenderMaterial* material);

    float sphere[4];      // centre x, y, z and radius
    uint32_t passNumber;  // of the current draw
    fGeometryNode* node;
    fRenderPassStateSet* passStates;
    frMeshRefSet* materials;
    uint32_t sortStamp = 0;  // the node's sort this item was last listed in
};
