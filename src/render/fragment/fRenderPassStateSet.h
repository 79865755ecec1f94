// fRenderPassStateSet: the pass state of a drawable in each pass group that
// can carry one, by group index. Reference-counted (1 at creation),
// allocated and freed through fRenderHeap; dying releases every entry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/fragment/fRenderHeap.h"
#include "render/fragment/fRenderLimits.h"

class fRenderPassState;

class fRenderPassStateSet {
public:
    fRenderPassStateSet();
    virtual ~fRenderPassStateSet();
    fRenderPassStateSet(const fRenderPassStateSet&) = delete;
    fRenderPassStateSet& operator=(const fRenderPassStateSet&) = delete;

    static void* operator new(size_t size) noexcept { return fRenderHeap::Alloc(uint32_t(size)); }
    static void operator delete(void* block) noexcept { fRenderHeap::Free(block); }

    void AddRef() { ++refCount; }
    void Release() {
        if (--refCount == 0) delete this;
    }

    // Takes a reference on the new state (may be null), releases the old one.
    void Set(uint32_t groupIndex, fRenderPassState* state);

    uint32_t refCount;
    fRenderPassState* entries[kRenderItemGroups];
};
