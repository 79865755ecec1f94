/*
 * Builds and tears down the layer's owned helpers and drives its frame in two calls: Prepare, then
 * Render. Prepare deactivates every fragment view, updates pipelines and nodes, and lets each
 * pipeline's client cull the views bound to it. Render replays every pipeline's command program
 * from its start inside the pool's update and the layer's frame. BeginNode and EndNode bracket one
 * scene node's drawing through currentNode and currentNodeView.
 */
#include "render/fragment/fFragmentRenderLayer.h"

#include <new>

#include "core/job/fJobSystem.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentDepthQueue.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentMaterialParams.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentScreenQuad.h"
#include "render/fragment/fFragmentView.h"
#include "render/fragment/fRenderNode.h"

fFragmentRenderLayer::fFragmentRenderLayer(fFragmentLayerClient* client_, f3dDevice* device_, f3dxEffectPool* pool_,
                                           const char* effectDirectory, const char* effectArchive)
    : fRenderLayerBase(kNodeCapacity, kGroupCapacity, 0),
      fFragmentLightIndexedLighting(this, device_, pool_, effectDirectory, effectArchive),
      fFragmentPassGroupSet(this),
      client(client_) {
    // Allocations do not throw, so any of these may stay null. A first pipeline that cannot be
    // added to the list is deleted rather than leaked.
    screenQuad = new (std::nothrow) fFragmentScreenQuad(this, device, pool);
    if (fFragmentPipeline* first = new (std::nothrow) fFragmentPipeline(this)) {
        first->client = client;
        if (!pipelines.PushBack(first)) delete first;
    }
    depthQueue = new (std::nothrow) fFragmentDepthQueue(device, pool, kDepthQueueSize);
    name = fName::Intern("pRenderLayer");
    jobQueue = fJobSystem::CreateJobQueue(kJobQueueBytes, kJobAllThreads, 0);
}

fFragmentRenderLayer::~fFragmentRenderLayer() {
    name.Release();
    name = fName();
    // Each entry holds the map's own reference on its pass state.
    for (auto it = passStates.Begin(); it != passStates.End(); ++it) it->value->Release();
    passStates.Clear();
    // Sets still held by items outlive the layer without it.
    for (auto it = passStateSets.Begin(); it != passStateSets.End(); ++it) it->value->layer = nullptr;
    passStateSets.Clear();
    delete screenQuad;
    screenQuad = nullptr;
    for (fFragmentPipeline* p : pipelines) delete p;
    delete depthQueue;
    depthQueue = nullptr;
    for (fFragmentDefaultMaterial& m : defaultMaterials) {
        if (m.effect) m.effect->Release();
        if (m.params) m.params->Release();
        // Each slot is reset after releasing its effect and parameter references.
        m = fFragmentDefaultMaterial();
    }
    pipelines.Clear();
    fJobSystem::DestroyJobQueue(jobQueue, 0);
    jobQueue = nullptr;
}

void fFragmentRenderLayer::Prepare() {
    // rendered stays 0 from here until Render has run.
    preparing = 1;
    rendered = 0;
    for (fRenderView* view : views)
        if (auto* v = dynamic_cast<fFragmentView*>(view)) v->active = 0;
    for (fFragmentPipeline* p : pipelines) p->Update();
    ForEachNode([](fRenderNode* n) { n->Prepare(); });
    for (fFragmentPipeline* p : pipelines) {
        if (!p->client) continue;
        for (uint32_t i = 0; i < views.Count(); ++i) {
            auto* v = dynamic_cast<fFragmentView*>(views[i]);
            // A view is culled only by the pipeline it belongs to, and render views that are not
            // fragment views are skipped.
            if (v && v->active && v->pipeline == p) p->client->CullAndSubmit(v);
        }
    }
    preparing = 0;
    ForEachNode([](fRenderNode* n) { n->Finish(); });
}

void fFragmentRenderLayer::Render() {
    if (depthQueue) depthQueue->Draw();
    BeginFrame();
    if (pool) pool->BeginUpdate();
    // The op hook receives a null node once, before any pipeline runs.
    fFragmentPipeline::CallOpHook(nullptr);
    for (fFragmentPipeline* p : pipelines) {
        if (device) {
            // Each pipeline starts with nothing bound, matching its cleared boundColour and
            // boundDepth, so the first node's mandatory depth and colour commands set both anew.
            device->SetRenderTarget(0, nullptr);
            device->SetDepthStencil(nullptr);
        }
        p->boundColour = nullptr;
        p->boundDepth = nullptr;
        p->cursor = 0;
        p->RunToMarker();
    }
    ResetFrameTextures();
    ResetFrame();
    if (pool) pool->EndUpdate();
    EndFrame();
    // framePending is set on every pipeline only after all of them have run.
    for (fFragmentPipeline* p : pipelines) p->framePending = 1;
    rendered = 1;
}

void fFragmentRenderLayer::SetDefaultMaterialEffect(uint32_t index, f3dxEffect* effect) {
    if (index >= kDefaultMaterialCount) return;
    // The new effect gains its reference before the old one is released, so passing the effect
    // already held cannot free it.
    if (effect) effect->AddRef();
    if (defaultMaterials[index].effect) defaultMaterials[index].effect->Release();
    defaultMaterials[index].effect = effect;
}

void fFragmentRenderLayer::BeginNode(fFragmentSceneNode* node) {
    currentNode = node;
    currentNodeView = node->view;
    f3dxCamera* camera = currentNodeView->camera;
    camera->nearBias = node->nearBias;
    // The dirty bits force the projection and view-projection to be recomputed with the new near
    // bias.
    camera->dirty |= kCameraDirtyProjection | kCameraDirtyViewProjection;
    SetCameraConstants(node, currentNodeView);
    for (fFragmentDirectionalShadowEntry& e : node->directionalShadows)
        if (e.light) e.light->inUse = 1;
    if (node->pipeline && node->pipeline->client) node->pipeline->client->BeginNode(node);
}

void fFragmentRenderLayer::EndNode(fFragmentSceneNode* node) {
    // The client hears of the end first, then the shadow lights are unmarked, reversing BeginNode.
    if (node->pipeline && node->pipeline->client) node->pipeline->client->EndNode(node);
    for (fFragmentDirectionalShadowEntry& e : node->directionalShadows)
        if (e.light) e.light->inUse = 0;
    currentNode = nullptr;
    currentNodeView = nullptr;
}
