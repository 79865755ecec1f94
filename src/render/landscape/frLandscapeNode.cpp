/*
 * Implements the landscape portal node's lifetime and per-frame bookkeeping, and the landscape
 * node's frame start. Each view the layer adds gets one binding, which is bound to the layer and
 * kept in the bindings list. Frame begin drops occluded results, selects tile levels and starts a
 * culling job for each binding. Frame end waits for those jobs through each binding's ticket, and
 * a flush does so before flushing every binding's submissions. Prepare flushes whatever the last
 * frame left, and the flushed flag keeps FlushSubmissions from running twice before the next
 * Prepare.
 */
#include "render/landscape/frLandscapeNode.h"

#include <bit>
#include <new>

#include "core/debug/fReport.h"
#include "core/job/fJobQueue.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderView.h"
#include "render/landscape/frLandscapeRendererEffect.h"
#include "render/landscape/frLandscapeViewBinding.h"

const char* const frLandscapePortalNode::kTechniqueNames[kTechniqueCount] = {"Portal", "PortalDebug",
                                                                             "ExtrudedHullDebug"};
const float frLandscapeNode::kDecodeScale = std::bit_cast<float>(0x40008102u);

frLandscapePortalNode::frLandscapePortalNode(fFragmentRenderLayer* owner, f3dDevice* renderDevice,
                                             f3dxEffectPool* pool)
    : fRenderNode(owner, "Landscape"), device(renderDevice), fragmentLayer(owner) {
    // Without a device, the three stream formats stay null, and the destructor skips releasing
    // them.
    if (device) {
        const f3dVertexElementDesc instance[2] = {{f3dFormat_R32G32B32f_In32, "position", 6},
                                                  {f3dFormat_R16G16B16A16sn_In16, "position", 7}};
        const f3dVertexElementDesc hull[2] = {{f3dFormat_R32G32B32f_In32, "position", 0},
                                              {f3dFormat_B8G8R8A8un_In32, "normal", 0}};
        instanceFormat = device->GetStreamFormats().Create(instance, 2, kf3dStreamClassInstance, -1);
        // The hull format takes only the first hull element, the position. The extruded hull
        // format takes both elements.
        hullFormat = device->GetStreamFormats().Create(hull, 1, 1, -1);
        extrudedHullFormat = device->GetStreamFormats().Create(hull, 2, 1, -1);
    }
    if (pool)
        effect = f3dxEffectFile::Load(pool, kLandscapeRendererEffect, kLandscapeRendererEffectSize, false, nullptr);
    // Parameter handles and technique indices are looked up by name once here and kept for
    // drawing.
    if (effect) {
        objectToClipMatrix = effect->FindParameter(nullptr, "c_objectToClipMatrix", false);
        extrusion = effect->FindParameter(nullptr, "c_extrusion", false);
        for (uint32_t t = 0; t < kTechniqueCount; ++t)
            techniques[t] = effect->GetDefinition()->FindTechnique(kTechniqueNames[t]);
    } else if (pool) {
        ReportMessage(kReportError, nullptr, "The landscape renderer's effect did not load", "", 0, __FILE__,
                      __LINE__, "frLandscapePortalNode::frLandscapePortalNode");
    }
    layer->VisitNodeGroups(this);
}

frLandscapePortalNode::~frLandscapePortalNode() {
    layer->VisitNodes(this);
    // Bindings that never made it into their view's table.
    while (fListNode* n = bindings.PopFront()) delete n->Owner<frLandscapeViewBinding>();
    if (effect) effect->Release();
    if (extrudedHullFormat) extrudedHullFormat->Release();
    if (hullFormat) hullFormat->Release();
    if (instanceFormat) instanceFormat->Release();
}

void frLandscapePortalNode::Prepare() {
    FlushSubmissions();
    // flushed returns to 0, so the new frame's submissions can be flushed once.
    inFrame = 1;
    flushed = 0;
}

void frLandscapePortalNode::Finish() { inFrame = 0; }

void frLandscapePortalNode::FlushSubmissions() {
    if (flushed) return;
    // Jobs still culling into this frame's results finish first.
    OnFrameEnd();
    // Bindings are flushed only after OnFrameEnd has waited for every culling job, so no job is
    // still writing to the results being flushed.
    for (fListNode* n = bindings.Begin(); !fSentinelList::IsEnd(n); n = n->next)
        n->Owner<frLandscapeViewBinding>()->Flush();
    flushed = 1;
}

void frLandscapePortalNode::OnFrameEnd() {
    fJobQueue* queue = fragmentLayer ? fragmentLayer->GetJobQueue() : nullptr;
    if (!queue) return;
    for (fListNode* n = bindings.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        frLandscapeViewBinding* binding = n->Owner<frLandscapeViewBinding>();
        if (binding->ticket) queue->Wait(binding->ticket, 0);
        // The ticket is cleared, so a later wait skips a job that has already finished.
        binding->ticket = 0;
    }
}

void frLandscapePortalNode::EndPass(fRenderView*, fRenderPassGroup*) {
    tileList = nullptr;
    propList = nullptr;
    hullList = nullptr;
}

frLandscapeViewBinding* frLandscapePortalNode::GetViewBinding(const fRenderView* target) const {
    return static_cast<frLandscapeViewBinding*>(OwnViewBinding(target));
}

void frLandscapePortalNode::OnViewAdded(fRenderView* added) {
    // A view needs the node's slot, a binding table and an empty entry. An existing binding is
    // kept, so adding the same view again makes no duplicate.
    if (slot < 0 || !added->bindings || added->bindings[slot]) return;
    auto* binding = new (std::nothrow) frLandscapeViewBinding(this, added);
    if (!binding) return;
    fRenderLayerBase::BindLayerNode(binding);
    bindings.Append(&binding->link);
}

void frLandscapePortalNode::OnViewRemoved(fRenderView* removed) {
    frLandscapeViewBinding* binding = GetViewBinding(removed);
    if (!binding) return;
    fJobQueue* queue = fragmentLayer ? fragmentLayer->GetJobQueue() : nullptr;
    // Waiting before unlinking and deleting keeps a running culling job from writing into a freed
    // binding.
    if (queue && binding->ticket) queue->Wait(binding->ticket, 0);
    binding->link.Unlink();
    delete binding;
}

frLandscapeNode::frLandscapeNode(fFragmentRenderLayer* owner)
    : frLandscapePortalNode(owner, owner ? owner->device : nullptr, owner ? owner->pool : nullptr) {}

void frLandscapeNode::OnFrameBegin() {
    fJobQueue* queue = fragmentLayer ? fragmentLayer->GetJobQueue() : nullptr;
    for (fListNode* n = bindings.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        frLandscapeViewBinding* binding = n->Owner<frLandscapeViewBinding>();
        binding->DropOccluded();
        binding->SelectTileLevels();
        // Culling starts only after the binding's occluded results are dropped and its tile levels
        // selected. With no job queue, no culling job is started.
        if (queue) binding->StartCulling(queue, layer->Arena());
    }
}
