/*
 * Keeps the layer's node and pass-group tables and its view list. It tells every registered node
 * when a group or view is added or removed, notifying removal before the table or list entry goes.
 * Nodes hold a slot index into the node table. Each view and each pass group keeps a binding table
 * indexed by that same slot, so a node's slot must stay fixed while any binding is set. Views are
 * told apart by a bit taken from viewMask, groups by their index.
 */
#include "render/fragment/fRenderLayerBase.h"

#include <bit>
#include <cstring>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "render/fragment/fGeometryNode.h"
#include "render/fragment/fGeometryViewBinding.h"
#include "render/fragment/fRenderNode.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderView.h"

namespace {

void ReportLayerError(const char* text) {
    ReportMessage(kReportError, nullptr, text, "fRenderLayer", 0, __FILE__, __LINE__, "fRenderLayerBase");
}

// A zeroed table of count pointers; null when memory runs out.
template <class T>
T** NewTable(uint32_t count) {
    // A zero count still allocates one entry, so the heap is never asked for zero bytes and a null
    // result means only failure.
    const uint32_t bytes = (count ? count : 1) * uint32_t(sizeof(T*));
    void* table = MemAlloc(bytes);
    if (table) memset(table, 0, bytes);
    return static_cast<T**>(table);
}

}  // namespace

// frameMark starts at the empty arena position, before any chunk exists.
fRenderLayerBase::fRenderLayerBase(uint32_t nodeCap, uint32_t groupCap, uint32_t arenaReserve)
    : nodeCapacity(nodeCap), groupCapacity(groupCap), groupCount(0), nodes(NewTable<fRenderNode>(nodeCap)),
      groups(NewTable<fRenderPassGroup>(groupCap)), frameMark(arena.Mark()), frameNumber(1), currentView(nullptr),
      currentGroup(nullptr), currentPass(nullptr), viewMask(0) {
    // Without its tables the layer has no room for anything.
    if (!nodes) nodeCapacity = 0;
    if (!groups) groupCapacity = 0;
    views.Reserve(16);
    // The reserve creates the first chunk now, big enough for it; after a Rewind, later
    // allocations reuse that chunk.
    if (arenaReserve) arena.Alloc(arenaReserve, 4);
}

fRenderLayerBase::~fRenderLayerBase() {
    // Views still added are let go of the layer.
    for (fRenderView* view : views) {
        MemFree(view->bindings);
        view->bindings = nullptr;
        view->layer = nullptr;
    }
    MemFree(nodes);
    MemFree(groups);
}

bool fRenderLayerBase::RegisterNode(fRenderNode* node) {
    // A linear scan; the node keeps its index in slot, which indexes the view and group binding
    // tables.
    for (uint32_t i = 0; i < nodeCapacity; ++i) {
        if (nodes[i]) continue;
        nodes[i] = node;
        node->slot = int32_t(i);
        return true;
    }
    return false;
}

void fRenderLayerBase::UnregisterNode(fRenderNode* node) {
    // Clears the entry only when it still holds this node; slot is -1 afterwards either way, which
    // the bind calls refuse.
    if (node->slot >= 0 && uint32_t(node->slot) < nodeCapacity && nodes[node->slot] == node)
        nodes[node->slot] = nullptr;
    node->slot = -1;
}

bool fRenderLayerBase::AddPassGroup(fRenderPassGroup* group) {
    // Indices from 32 up are refused even when the table is larger.
    if (group->index >= groupCapacity || group->index >= 32 || groups[group->index]) {
        ReportLayerError(TempFormat("Pass group %u refused: out of range or taken", group->index));
        return false;
    }
    groups[group->index] = group;
    ++groupCount;
    ForEachNode([&](fRenderNode* n) { n->OnGroupAdded(group); });
    return true;
}

void fRenderLayerBase::RemovePassGroup(fRenderPassGroup* group) {
    if (group->index >= groupCapacity || groups[group->index] != group) return;
    // Nodes hear of the removal while the group is still in the table.
    ForEachNode([&](fRenderNode* n) { n->OnGroupRemoved(group); });
    // The group's bit is cleared from every view, so no view mask still names a group that is
    // gone.
    for (fRenderView* view : views) view->groupMask &= ~group->bit;
    groups[group->index] = nullptr;
    --groupCount;
}

bool fRenderLayerBase::AddView(fRenderView* view) {
    // Each added view holds one bit of viewMask, so 32 set bits means no bit is free.
    if (uint32_t(std::popcount(viewMask)) >= kRenderMaxViews) {
        ReportLayerError("View refused: all 32 view bits are taken");
        return false;
    }
    fRenderViewBinding** table = NewTable<fRenderViewBinding>(nodeCapacity);
    // A failed push frees the new table, so a refused view keeps its old fields.
    if (!table || !views.PushBack(view)) {
        MemFree(table);
        ReportLayerError("View refused: out of memory");
        return false;
    }
    view->groupMask = 0;
    view->bindings = table;
    view->layer = this;
    // countr_one counts the low set bits, giving the lowest free bit: viewMask 0b0111 gives 3 and
    // the bit 0b1000.
    view->viewBit = 1u << std::countr_one(viewMask);
    viewMask |= view->viewBit;
    ForEachNode([&](fRenderNode* n) { n->OnViewAdded(view); });
    return true;
}

void fRenderLayerBase::RemoveView(fRenderView* view) {
    if (view->layer != this) return;
    ForEachNode([&](fRenderNode* n) { n->OnViewRemoved(view); });
    // Only the first entry equal to the view is removed.
    for (uint32_t i = 0; i < views.Count(); ++i) {
        if (views[i] != view) continue;
        views.EraseRange(i, i + 1);
        break;
    }
    viewMask &= ~view->viewBit;
    MemFree(view->bindings);
    view->bindings = nullptr;
    view->layer = nullptr;
    view->viewBit = 0;
}

void fRenderLayerBase::SetViewGroup(fRenderView* view, const fRenderPassGroup* group) { view->groupMask |= group->bit; }

bool fRenderLayerBase::BindLayerNode(fRenderViewBinding* binding) {
    fRenderView* view = binding->view;
    const int32_t slot = binding->node->slot;
    // Refused when the node is unregistered, when the view has no table (never added, or removed),
    // or when the slot already holds a binding.
    if (slot < 0 || !view->bindings || view->bindings[slot]) return false;
    view->bindings[slot] = binding;
    return true;
}

void fRenderLayerBase::UnbindLayerNode(fRenderViewBinding* binding) {
    fRenderView* view = binding->view;
    const int32_t slot = binding->node->slot;
    if (slot >= 0 && view->bindings && view->bindings[slot] == binding) view->bindings[slot] = nullptr;
}

bool fRenderLayerBase::BindGroupNode(fRenderPassGroup* group, const fRenderNode* node, void* binding) {
    if (node->slot < 0 || !group->nodeBindings || group->nodeBindings[node->slot]) return false;
    group->nodeBindings[node->slot] = binding;
    return true;
}

void fRenderLayerBase::UnbindGroupNode(fRenderPassGroup* group, const fRenderNode* node, void* binding) {
    if (node->slot >= 0 && group->nodeBindings && group->nodeBindings[node->slot] == binding) group->nodeBindings[node->slot] = nullptr;
}

void fRenderLayerBase::VisitNodeGroups(fRenderNode* visitor) {
    for (uint32_t g = 0; g < groupCapacity; ++g) {
        fRenderPassGroup* group = groups[g];
        if (!group) continue;
        visitor->OnGroupAdded(group);
        for (uint32_t p = 0; p < group->passCapacity; ++p)
            if (group->passes[p]) visitor->OnPassAdded(group->passes[p]);
    }
    for (fRenderView* view : views) visitor->OnViewAdded(view);
}

void fRenderLayerBase::VisitNodes(fRenderNode* visitor) {
    for (fRenderView* view : views) visitor->OnViewRemoved(view);
    for (uint32_t g = 0; g < groupCapacity; ++g) {
        fRenderPassGroup* group = groups[g];
        if (!group) continue;
        for (uint32_t p = 0; p < group->passCapacity; ++p)
            if (group->passes[p]) visitor->OnPassRemoved(group->passes[p]);
        visitor->OnGroupRemoved(group);
    }
}

bool fRenderLayerBase::AddLayerPair(fRenderView* view, fRenderNodeBinding* item, uint32_t groupMask) {
    fGeometryViewBinding* binding = item->node->GetViewBinding(view);
    return binding && binding->submissions.PushBack(fRenderSubmission{item, groupMask});
}
