/*
 * Holds one reference per non-null entry and releases all of them on destruction; Set swaps one
 * group's entry.
 */
#include "render/fragment/fRenderPassStateSet.h"

#include "render/fragment/fRenderPassState.h"

fRenderPassStateSet::fRenderPassStateSet() : refCount(1), entries{} {}

fRenderPassStateSet::~fRenderPassStateSet() {
    for (fRenderPassState* state : entries)
        if (state) state->Release();
}

void fRenderPassStateSet::Set(uint32_t groupIndex, fRenderPassState* state) {
    // Indices at or above kRenderItemGroups are ignored and no reference is taken.
    if (groupIndex >= kRenderItemGroups) return;
    if (state) state->AddRef();
    if (entries[groupIndex]) entries[groupIndex]->Release();
    entries[groupIndex] = state;
}
