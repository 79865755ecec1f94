/*
 * Keeps a pass group's pass table, material list and default material, and renumbers them lazily.
 * Passes and materials attach and detach themselves from their own constructors and destructors.
 * Each change zeroes a count, and Renumber rebuilds only what was zeroed. Adding or removing a
 * pass also notifies every node of the layer.
 */
#include "render/fragment/fRenderPassGroup.h"

#include <cstring>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderNode.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassState.h"

namespace {

void** NewZeroed(uint32_t count) {
    const uint32_t bytes = (count ? count : 1) * uint32_t(sizeof(void*));
    void* table = MemAlloc(bytes);
    if (table) memset(table, 0, bytes);
    return static_cast<void**>(table);
}

}  // namespace

// Group 5 gets bit 0x20; index 32 or more gets bit 0, which sets no bit in a mask.
fRenderPassGroup::fRenderPassGroup(fRenderLayerBase* owner, const char* name, uint32_t groupIndex, uint32_t capacity)
    : index(groupIndex), bit(groupIndex < 32 ? 1u << groupIndex : 0), passCapacity(capacity), passCount(0),
      numberedPassCount(0), materialCount(0), maxPassStates(0), depthSortedCount(0), layer(owner),
      passes(reinterpret_cast<fRenderPass**>(NewZeroed(capacity))), defaultMaterial(nullptr),
      nodeBindings(NewZeroed(owner->nodeCapacity)) {
    (void)name;
    // With passCapacity 0, AddPass refuses every pass and Renumber walks no passes; the group
    // never joins the layer.
    if (!passes || !nodeBindings) {
        // Without its tables the group cannot take part.
        passCapacity = 0;
        return;
    }
    layer->AddPassGroup(this);
}

fRenderPassGroup::~fRenderPassGroup() {
    layer->RemovePassGroup(this);
    // Materials that outlive the group are let go of it.
    while (fListNode* n = materials.PopFront()) n->Owner<fRenderMaterial>()->group = nullptr;
    MemFree(passes);
    MemFree(nodeBindings);
    if (defaultMaterial) defaultMaterial->Release();
}

bool fRenderPassGroup::IsRegistered() const { return index < layer->groupCapacity && layer->groups[index] == this; }

bool fRenderPassGroup::AddPass(fRenderPass* pass) {
    // Out-of-range indices are refused, and so is a second pass at an index already in use.
    if (pass->index >= passCapacity || passes[pass->index]) {
        ReportMessage(kReportError, nullptr, TempFormat("Pass %u refused: out of range or taken", pass->index),
                      "fRenderLayer", 0, __FILE__, __LINE__, "fRenderPassGroup::AddPass");
        return false;
    }
    passes[pass->index] = pass;
    ++passCount;
    // Zero marks the passes for renumbering; RemovePass does the same.
    numberedPassCount = 0;
    layer->ForEachNode([&](fRenderNode* n) { n->OnPassAdded(pass); });
    return true;
}

void fRenderPassGroup::RemovePass(fRenderPass* pass) {
    if (pass->index >= passCapacity || passes[pass->index] != pass) return;
    // Nodes are told while the pass is still in the table.
    layer->ForEachNode([&](fRenderNode* n) { n->OnPassRemoved(pass); });
    passes[pass->index] = nullptr;
    --passCount;
    numberedPassCount = 0;
}

void fRenderPassGroup::AddMaterial(fRenderMaterial* material) {
    materials.Append(&material->link);
    materialCount = 0;
}

void fRenderPassGroup::RemoveMaterial(fRenderMaterial* material) {
    material->link.Unlink();
    materialCount = 0;
}

void fRenderPassGroup::SetDefaultMaterial(fRenderMaterial* material) {
    if (material) material->AddRef();
    if (defaultMaterial) defaultMaterial->Release();
    defaultMaterial = material;
}

void fRenderPassGroup::Renumber() {
    // Materials get sortIndex 0, 1, 2… in list order; with an empty list materialCount stays 0, so
    // the walk repeats on every call.
    if (materialCount == 0) {
        uint32_t n = 0;
        for (fListNode* l = materials.Begin(); !fSentinelList::IsEnd(l); l = l->next)
            l->Owner<fRenderMaterial>()->sortIndex = n++;
        materialCount = n;
    }
    if (numberedPassCount == 0) {
        uint32_t n = 0;
        // Depth-sorted passes are numbered first, then the rest, each in table order. For passes
        // at 0 (unsorted), 1 and 3 (sorted), the numbers are 1→0, 3→1, 0→2, with depthSortedCount
        // 2.
        for (int sorted = 1; sorted >= 0; --sorted) {
            for (uint32_t p = 0; p < passCapacity; ++p)
                if (passes[p] && (passes[p]->depthSorted != 0) == (sorted != 0)) passes[p]->number = n++;
            if (sorted) depthSortedCount = n;
        }
        numberedPassCount = n;
    }
    // Each pass numbers its own pass states from 0; the longest list sets maxPassStates, which
    // stays 0 when no pass has any.
    if (maxPassStates == 0) {
        uint32_t largest = 0;
        for (uint32_t p = 0; p < passCapacity; ++p) {
            if (!passes[p]) continue;
            uint32_t n = 0;
            for (fListNode* l = passes[p]->passStates.Begin(); !fSentinelList::IsEnd(l); l = l->next)
                l->Owner<fRenderPassState>()->index = uint16_t(n++);
            if (n > largest) largest = n;
        }
        maxPassStates = largest;
    }
}
