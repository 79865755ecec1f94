/*
 * Creates a pass with a zeroed per-node table sized to the layer's node capacity and adds it to
 * its group. Destruction removes it from the group, detaches any pass states still listed and
 * frees the table.
 */
#include "render/fragment/fRenderPass.h"

#include <cstring>

#include "core/mem/fMemory.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderPassState.h"

fRenderPass::fRenderPass(fRenderPassGroup* owner, const char* name, uint32_t passIndex, bool sorted)
    : group(owner), nodeData(nullptr), index(passIndex), number(0xFFFFFFFF), depthSorted(sorted ? 1 : 0),
      commands(nullptr), commandTail(nullptr) {
    (void)name;
    // A layer with zero node capacity still gets one entry, so the allocation is never zero bytes.
    const uint32_t bytes = (group->layer->nodeCapacity ? group->layer->nodeCapacity : 1) * uint32_t(sizeof(void*));
    nodeData = static_cast<void**>(MemAlloc(bytes));
    if (!nodeData) return;  // without its table the pass cannot take part
    memset(nodeData, 0, bytes);
    group->AddPass(this);
}

fRenderPass::~fRenderPass() {
    group->RemovePass(this);
    // Pass states that outlive the pass are let go of it.
    while (fListNode* n = passStates.PopFront()) n->Owner<fRenderPassState>()->pass = nullptr;
    // Zero marks the group's pass states for renumbering at the next Renumber.
    group->maxPassStates = 0;
    MemFree(nodeData);
}

bool fRenderPass::IsRegistered() const { return index < group->passCapacity && group->passes[index] == this; }
