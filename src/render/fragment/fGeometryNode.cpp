/*
 * Keeps per-view lists of submitted render items. At the start of each pass group it sorts one
 * view's items by a packed key and turns those of the depth-sorted passes into commands. Views
 * arrive and leave through OnViewAdded and OnViewRemoved, and each view gets a binding that owns
 * its submission list. Prepare and FlushSubmissions form a per-frame cycle: submissions are
 * cleared at most once between Prepares, and flushCounter counts those clears. BeginPass leaves
 * groupIndex and resume set so the rest of the pass can continue from them.
 */
#include "render/fragment/fGeometryNode.h"

#include <bit>
#include <new>

#include "render/f3d/f3dDevice.h"
#include "render/fragment/fGeometryViewBinding.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderPassState.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/fragment/fRenderView.h"
#include "render/fragment/frMeshRefSet.h"

// flushed starts at 0, so the first Prepare flushes.
fGeometryNode::fGeometryNode(fRenderLayerBase* owningLayer, f3dDevice* ownerObject)
    : fRenderNode(owningLayer, "Geometry"), owner(ownerObject), inFrame(0), flushed(0), flushCounter(1),
      groupIndex(0), resume(nullptr), handler{nullptr, nullptr}, view(nullptr) {
    if (owner) owner->AddRef();
    layer->VisitNodeGroups(this);
}

fGeometryNode::~fGeometryNode() {
    // Called by its qualified name, so this class's flush clears every binding's submissions
    // before the bindings go.
    fGeometryNode::FlushSubmissions();
    if (owner) owner->Release();
    layer->VisitNodes(this);
    // Bindings that never made it into their view's table.
    while (fListNode* n = viewBindings.PopFront()) delete n->Owner<fGeometryViewBinding>();
}

void fGeometryNode::Prepare() {
    // A frame's submissions are dropped here unless a flush already ran since the last Prepare.
    // Clearing flushed re-arms the next flush.
    if (!flushed) FlushSubmissions();
    flushed = 0;
    inFrame = 1;
}

void fGeometryNode::Finish() { inFrame = 0; }

void fGeometryNode::FlushSubmissions() {
    if (flushed) return;
    for (fListNode* n = viewBindings.Begin(); !fSentinelList::IsEnd(n); n = n->next)
        n->Owner<fGeometryViewBinding>()->submissions.Clear();
    ++flushCounter;
    flushed = 1;
}

fGeometryViewBinding* fGeometryNode::GetViewBinding(const fRenderView* target) const {
    return static_cast<fGeometryViewBinding*>(OwnViewBinding(target));
}

void fGeometryNode::OnViewAdded(fRenderView* added) {
    // If allocation fails, the view gets no binding, and BeginPass skips that view because it
    // finds none.
    auto* binding = new (std::nothrow) fGeometryViewBinding(this, added);
    if (!binding) return;
    fRenderLayerBase::BindLayerNode(binding);
    viewBindings.Append(&binding->link);
}

void fGeometryNode::OnViewRemoved(fRenderView* removed) {
    fGeometryViewBinding* binding = GetViewBinding(removed);
    if (!binding) return;
    binding->link.Unlink();
    delete binding;
}

void fGeometryNode::BeginPass(fRenderView* target, fRenderPassGroup* group) {
    const uint32_t g = group->index;
    groupIndex = g;
    resume = nullptr;
    fGeometryViewBinding* binding = GetViewBinding(target);
    if (!binding || binding->submissions.IsEmpty() || g >= kRenderItemGroups) return;

    // Key layout, most significant part first: pass, material, pass state. Example: C = 4 states
    // and 3 materials give B = 12; with 2 passes, A = 24 and bits = bit_width(24) = 5. sortIndex
    // 2, pass 1, state 3 then gives 2 * 4 + 1 * 12 + 3 = 23, which is below A.
    const uint64_t C = group->maxPassStates;
    const uint64_t B = group->materialCount * C;
    const uint64_t A = group->numberedPassCount * B;
    // Keys must fit in 32 bits, and an empty group sorts nothing.
    if (A == 0 || A > 0xFFFFFFFFull) return;
    const uint32_t bits = uint32_t(std::bit_width(A));
    const uint32_t bit = 1u << g;

    // Keys, and the first distribution of the sort on the way.
    fRenderSortBuckets buckets;
    // The first distribution uses at most kBitsPerPass bits; SortContinue sorts the remaining
    // bits.
    const uint32_t first = bits < fRenderSortBuckets::kBitsPerPass ? bits : fRenderSortBuckets::kBitsPerPass;
    buckets.Reset(first);
    buckets.remainingBits = bits - first;
    // An item submitted twice to this view and group is listed once: a
    // second link would close the sort list into a cycle.
    if (++sortStamp == 0) sortStamp = 1;
    for (const fRenderSubmission& s : binding->submissions) {
        if (!(s.groupMask & bit)) continue;
        fRenderNodeBinding* item = s.item;
        if (item->sortStamp == sortStamp) continue;
        fRenderMaterial* material = item->materials ? item->materials->entries[g] : nullptr;
        fRenderPassState* state = item->passStates ? item->passStates->entries[g] : nullptr;
        if (!material || !state || !state->pass) continue;
        const uint32_t P = state->pass->number;
        // Anything numbered outside this group's counts would fall outside
        // the sorted key bits.
        if (material->sortIndex >= group->materialCount || P >= group->numberedPassCount || state->index >= C)
            continue;
        item->key = uint32_t(material->sortIndex * C + P * B + state->index);
        item->passNumber = P;
        item->sortStamp = sortStamp;
        buckets.Add(item, 0);
    }
    fRenderSortRecord* sorted = fRenderLayerBase::SortContinue(buckets);

    // Depth-sorted passes come first in key order: their items become commands.
    fRenderNodeBinding* item = static_cast<fRenderNodeBinding*>(sorted);
    fRenderArena& arena = layer->Arena();
    // The pass number is the key's top part, so items of depth-sorted passes (numbers below
    // depthSortedCount) lead the sorted list.
    while (item && item->passNumber < group->depthSortedCount) {
        auto* command = static_cast<fRenderCommand*>(arena.Take(sizeof(fRenderCommand), 8));
        // If the arena is exhausted, that item's command is dropped.
        if (command) {
            command->next = nullptr;
            command->depthKey = &command->key;
            command->handler = &handler;
            command->item = item;
            fRenderLayerBase::PrepareCamera(command, target->camera, 0);
            item->passStates->entries[g]->pass->AppendCommand(command);
        }
        item = static_cast<fRenderNodeBinding*>(item->next);
    }
    // resume is the first item of a pass that is not depth-sorted, or null when no items remain.
    resume = item;
}
