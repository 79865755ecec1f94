// The node's own pass descriptors and the techniques of model materials.
//
// A pass group's descriptor, as this node orders its batches:
// - pass index: the group's index. A model instance's pass reference and a
//   material's pass states are kept by group index, so the three agree.
// - A, sort layers: the group's pass count. A technique's sort layer is
//   the number of the pass its pass state draws in (the group numbers its
//   depth-sorted passes first, then the others), so each pass is a layer.
// - B, pass objects: kPassObjectRange sort indices of the group's
//   materials; an instance whose pass object is numbered past it is not
//   drawn in the group.
// - C, technique numbers: kTechniqueRange; the number is the index of the
//   technique the group's technique names chose in the effect.
// - D, the node's first own sort layer: the group's count of depth-sorted
//   passes. Their batches go, with a depth key, into the pass's command
//   list and are sorted with every other node's commands; the node draws
//   the passes from D on itself, in pass order.
#include <new>

#include "model/instance/frModelMaterial.h"
#include "model/node/frModelRenderNode.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderTechnique.h"
#include "render/res/FragmentMaterial.h"

namespace {

constexpr uint32_t kPassObjectRange = 256;
constexpr uint32_t kTechniqueRange = 16;

// The group's pass of a number, or null.
fRenderPass* PassOfNumber(const fRenderPassGroup* group, uint32_t number) {
    for (uint32_t i = 0; i < group->passCapacity; ++i)
        if (group->passes[i] && group->passes[i]->number == number) return group->passes[i];
    return nullptr;
}

}  // namespace

bool frModelRenderNode::DescribeGroup(const fRenderPassGroup* group, fRenderPassDescriptor* out) {
    if (!group || !out || group->index > fRenderPassDescriptor::kMaxPassIndex) return false;
    uint32_t sorted = 0;
    for (uint32_t i = 0; i < group->passCapacity; ++i)
        if (group->passes[i] && group->passes[i]->depthSorted) ++sorted;
    *out = {group->index, group->passCapacity, kPassObjectRange, kTechniqueRange, sorted};
    return true;
}

void frModelRenderNode::ReleasePassTables() {
    for (frModelPassTable& t : passTables) {
        delete[] t.effects;
        delete[] t.techniques;
        t = frModelPassTable{};
    }
}

uint32_t frModelRenderNode::DescribeLayerGroups() {
    uint32_t described = 0;
    for (uint32_t g = 0; g < layer->groupCapacity; ++g) {
        fRenderPassGroup* group = layer->groups[g];
        fRenderPassDescriptor d;
        if (!group || !GetGroupBinding(group) || !DescribeGroup(group, &d)) continue;
        frModelPassTable& t = passTables[d.passIndex];
        if (t.layers != d.sortLayers || t.numbers != d.techniques) {
            // Materials bound before hold techniques of the old table: a
            // pass is described once, before instances are made.
            delete[] t.effects;
            delete[] t.techniques;
            t = frModelPassTable{};
            auto* effects = new (std::nothrow) fRenderEffect[d.sortLayers];
            auto* techniques = new (std::nothrow) fRenderTechnique[uint64_t(d.sortLayers) * d.techniques];
            if (!effects || !techniques) {
                delete[] effects;
                delete[] techniques;
                continue;
            }
            for (uint32_t L = 0; L < d.sortLayers; ++L) {
                effects[L].sortLayer = int32_t(L);
                for (uint32_t n = 0; n < d.techniques; ++n)
                    techniques[L * d.techniques + n] = fRenderTechnique{&effects[L], uint16_t(n)};
            }
            t = {d.sortLayers, d.techniques, effects, techniques};
        }
        ownDescriptors[d.passIndex] = d;
        if (SetPassDescriptor(group, &ownDescriptors[d.passIndex])) ++described;
    }
    return described;
}

const fRenderTechnique* frModelRenderNode::PassTechnique(uint32_t p, uint32_t sortLayer, uint32_t number) const {
    if (p > fRenderPassDescriptor::kMaxPassIndex) return nullptr;
    const frModelPassTable& t = passTables[p];
    if (!t.techniques || sortLayer >= t.layers || number >= t.numbers) return nullptr;
    return &t.techniques[sortLayer * t.numbers + number];
}

fRenderEffect* frModelRenderNode::PassEffect(uint32_t p, uint32_t sortLayer) const {
    if (p > fRenderPassDescriptor::kMaxPassIndex) return nullptr;
    const frModelPassTable& t = passTables[p];
    return t.effects && sortLayer < t.layers ? &t.effects[sortLayer] : nullptr;
}

void frModelRenderNode::ResolveTechniques(FragmentMaterial* source, frModelMaterial* material) const {
    if (!material) return;
    for (fListNode* n = groupBindings.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        const frModelGroupBinding* binding = n->Owner<frModelGroupBinding>();
        const fRenderPassDescriptor* d = binding->descriptor;
        fRenderPassGroup* group = binding->group;
        if (!d || !group || d->passIndex > fRenderPassDescriptor::kMaxPassIndex) continue;
        const uint32_t g = group->index;
        material->techniques[d->passIndex] = nullptr;
        // Only the material's own effect of the group draws the mesh; the
        // layer's default material does not stand in for it here.
        if (!source || !source->GetEffect(g) || !material->passStates || g >= kRenderItemGroups) continue;
        const auto* state = static_cast<const fFragmentPassState*>(material->passStates->entries[g]);
        if (!state || !state->pass) continue;
        if (state->pass->number == 0xFFFFFFFFu) group->Renumber();
        material->techniques[d->passIndex] = PassTechnique(d->passIndex, state->pass->number, state->technique);
    }
}

void frModelRenderNode::QueueEffectEntries(fRenderPassGroup* group) {
    const frModelGroupBinding* binding = GetGroupBinding(group);
    const fRenderPassDescriptor* d = binding ? binding->descriptor : nullptr;
    if (!d || d->passIndex > fRenderPassDescriptor::kMaxPassIndex || d != &ownDescriptors[d->passIndex]) return;
    for (uint32_t L = 0; L < d->nodeLayer; ++L) {
        fRenderEffect* effect = PassEffect(d->passIndex, L);
        if (!effect || !effect->entries) continue;
        fRenderPass* pass = PassOfNumber(group, L);
        for (fRenderSortRecord* r = effect->entries; r;) {
            fRenderSortRecord* next = r->next;
            r->next = nullptr;
            if (pass && pass->commandTail) pass->AppendCommand(r);
            r = next;
        }
        effect->ClearEntries();
    }
}
