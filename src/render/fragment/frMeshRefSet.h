// frMeshRefSet: a drawable's material in each pass group that can carry
// one, by group index. Reference-counted (1 at creation); dying releases
// every entry.
#pragma once
#include <cstdint>

#include "render/fragment/fRenderLimits.h"

class fRenderLayerBase;
class fRenderMaterial;

class frMeshRefSet {
public:
    // Entry g is the default material of the layer's group g (one reference
    // each); empty for groups that are not registered or have none.
    explicit frMeshRefSet(const fRenderLayerBase* layer);
    ~frMeshRefSet();
    frMeshRefSet(const frMeshRefSet&) = delete;
    frMeshRefSet& operator=(const frMeshRefSet&) = delete;

    void AddRef() { ++refCount; }
    void Release() {
        if (--refCount == 0) delete this;
    }

    // Takes a reference on the new material (may be null), releases the old one.
    void Set(uint32_t groupIndex, fRenderMaterial* material);

    uint32_t refCount;
    fRenderMaterial* entries[kRenderItemGroups];
};
