// fRenderPassGroup: an ordered set of passes that a scene node draws for
// one view. The group keeps its passes by index, the materials registered
// with it, a default material and a per-node table, and numbers its
// materials, passes and pass states again at the next frame after any of
// them changed (a count of 0 marks what must be renumbered).
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"

class fRenderLayerBase;
class fRenderMaterial;
class fRenderPass;

class fRenderPassGroup {
public:
    // Zeroed tables; registers with the layer (index below 32 and below the
    // layer's group capacity). The name is a label and is not kept.
    fRenderPassGroup(fRenderLayerBase* layer, const char* name, uint32_t index, uint32_t passCapacity);
    // Leaves the layer, frees both tables and releases the default material.
    virtual ~fRenderPassGroup();
    fRenderPassGroup(const fRenderPassGroup&) = delete;
    fRenderPassGroup& operator=(const fRenderPassGroup&) = delete;

    // Passes (called by the pass's constructor and destructor). AddPass is
    // false, with a report, when the index is out of range or taken.
    bool AddPass(fRenderPass* pass);
    void RemovePass(fRenderPass* pass);

    // Materials (called by the material's constructor and destructor).
    void AddMaterial(fRenderMaterial* material);
    void RemoveMaterial(fRenderMaterial* material);

    // Takes a reference on the new material, releases the old one.
    void SetDefaultMaterial(fRenderMaterial* material);

    // Numbers what was marked: materials in list order; depth-sorted passes
    // first (0 .. k-1 in table order), then the others; every pass's pass
    // states in list order.
    void Renumber();

    bool IsRegistered() const;

    uint32_t index;
    uint32_t bit;             // 1 << index
    uint32_t passCapacity;
    uint32_t passCount;
    uint32_t numberedPassCount;  // 0: passes must be renumbered
    uint32_t materialCount;      // 0: materials must be renumbered
    uint32_t maxPassStates;      // 0: pass states must be renumbered
    uint32_t depthSortedCount;
    fRenderLayerBase* layer;
    fRenderPass** passes;        // passCapacity entries, by pass index
    fRenderMaterial* defaultMaterial;
    void** nodeBindings;         // the layer's node capacity, by node slot
    fSentinelList materials;
};
