// fRenderPassState: one technique of one pass as a material uses it; lives
// in its pass's list and carries its index within the pass for the item
// sort keys. Derived kinds add the effect and technique they bind.
// Reference-counted, allocated and freed through fRenderHeap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "render/fragment/fRenderHeap.h"

class fRenderPass;

class fRenderPassState {
public:
    // Count 1; appends itself to the pass's list (its group renumbers its
    // pass states at the next frame).
    fRenderPassState(fRenderPass* pass, uint16_t effectPassCount);
    // Unlinks (marking the group likewise).
    virtual ~fRenderPassState();
    fRenderPassState(const fRenderPassState&) = delete;
    fRenderPassState& operator=(const fRenderPassState&) = delete;

    static void* operator new(size_t size) noexcept { return fRenderHeap::Alloc(uint32_t(size)); }
    static void operator delete(void* block) noexcept { fRenderHeap::Free(block); }

    void AddRef() { ++refCount; }
    // The last reference destroys the state.
    void Release() {
        if (--refCount == 0) delete this;
    }

    fListNode link;
    fRenderPass* pass;
    uint32_t refCount;
    uint16_t effectPassCount;
    uint16_t index;  // within the pass, 0xFFFF until numbered
};
