// fRenderMaterial: the material of an item in one pass group, a shading
// environment that the application's lighting creates per group. It is
// listed with its group, which numbers its materials for the item sort
// keys. Reference-counted (1 at creation).
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "render/fragment/fRenderLightingContext.h"

class fRenderPassGroup;

class fRenderMaterial {
public:
    // Appends itself to the group's list (the group renumbers its materials
    // at the next frame).
    explicit fRenderMaterial(fRenderPassGroup* group);
    // Unlinks, marking the group likewise.
    virtual ~fRenderMaterial();
    fRenderMaterial(const fRenderMaterial&) = delete;
    fRenderMaterial& operator=(const fRenderMaterial&) = delete;

    void AddRef() { ++refCount; }
    void Release() {
        if (--refCount == 0) delete this;
    }

    fListNode link;
    uint32_t refCount;
    fRenderPassGroup* group;
    uint32_t sortIndex;  // 0xFFFFFFFF until the group numbers it
    fRenderLightingContext* lighting;  // points at the context below
    fRenderLightingContext context;
};
