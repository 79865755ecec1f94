/*
 * Builds a per-group material table seeded from each registered group's default material. It holds
 * one reference per non-null entry and releases them on destruction.
 */
#include "render/fragment/frMeshRefSet.h"

#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPassGroup.h"

frMeshRefSet::frMeshRefSet(const fRenderLayerBase* layer) : refCount(1), entries{} {
    // Only groups below both the layer's group capacity and kRenderItemGroups are seeded.
    const uint32_t n = layer->groupCapacity < kRenderItemGroups ? layer->groupCapacity : kRenderItemGroups;
    for (uint32_t g = 0; g < n; ++g) {
        fRenderPassGroup* group = layer->groups[g];
        if (group) Set(g, group->defaultMaterial);
    }
}

frMeshRefSet::~frMeshRefSet() {
    for (fRenderMaterial* material : entries)
        if (material) material->Release();
}

void frMeshRefSet::Set(uint32_t groupIndex, fRenderMaterial* material) {
    if (groupIndex >= kRenderItemGroups) return;
    if (material) material->AddRef();
    if (entries[groupIndex]) entries[groupIndex]->Release();
    entries[groupIndex] = material;
}
