/*
 * Implements the scene node, which draws a range of one pass group of the render layer for one
 * view. Both constructors end in Attach, which resolves the group index to a group and runs
 * AttachView's defaults; AttachView clears ownsView, so the self-view constructor sets it
 * afterwards. Links of the depth output into texture inputs are counted, and the first one makes a
 * depth node: a second scene node for the same view drawing into an R32f target. The last unlink
 * deletes it. Execute wraps DrawPassRange with the hooks in order: BeforeDraw, BeginScene, draw,
 * EndScene, then AfterDraw. DrawPassRange opens and closes the group's pass only when its range
 * begins at pass 0 and ends at the group's capacity.
 */
#include "render/fragment/fFragmentSceneNode.h"

#include <new>

#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentPass.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentView.h"

namespace {

// Gives null for a missing layer or an index at or beyond the capacity; a node with a null group
// draws nothing.
fFragmentPassGroup* LayerGroup(const fFragmentPipeline* pipeline, uint32_t index) {
    const fFragmentRenderLayer* layer = pipeline ? pipeline->layer : nullptr;
    if (!layer || index >= layer->groupCapacity) return nullptr;
    return static_cast<fFragmentPassGroup*>(layer->groups[index]);
}

// The group the depth node draws: the layer's depth group, else the node's own.
uint32_t DepthGroupIndex(const fFragmentPipeline* pipeline, const fFragmentPassGroup* own) {
    const fFragmentRenderLayer* layer = pipeline ? pipeline->layer : nullptr;
    for (uint32_t g = 0; layer && g < layer->groupCapacity; ++g) {
        const auto* group = static_cast<const fFragmentPassGroup*>(layer->groups[g]);
        if (group && (group->groupKind & kFragmentGroupDepth)) return g;
    }
    // With neither a depth group nor a group of its own, this returns ~0u, which LayerGroup then
    // maps to null.
    return own ? own->index : ~0u;
}

}  // namespace

fFragmentSceneNode::fFragmentSceneNode(fFragmentPipeline* p, fFragmentView* v, uint32_t groupIndex)
    : fFragmentNode(p) {
    Attach(v, groupIndex);
}

fFragmentSceneNode::fFragmentSceneNode(fFragmentPipeline* p, uint32_t groupIndex) : fFragmentNode(p) {
    // The view is made with nothrow; if that fails, the node attaches a null view and owns
    // nothing.
    auto* own = new (std::nothrow) fFragmentView(p, nullptr, "Unknown");
    if (own) {
        own->node = this;
        fFragmentRenderLayer* layer = p ? p->layer : nullptr;
        if (layer) layer->AddView(own);
    }
    Attach(own, groupIndex);
    // Must follow Attach, because AttachView resets ownsView to 0.
    ownsView = own ? 1 : 0;
}

void fFragmentSceneNode::Attach(fFragmentView* v, uint32_t groupIndex) {
    Init();
    AttachView(v, LayerGroup(pipeline, groupIndex));
}

fFragmentSceneNode::~fFragmentSceneNode() {
    // The depth node and the shadow nodes go before the view, which they may still name.
    delete depthNode;
    depthNode = nullptr;
    DeleteShadowNodes();
    delete shadowRenderer;
    shadowRenderer = nullptr;
    if (ownsView) delete view;
    view = nullptr;
}

void fFragmentSceneNode::AttachView(fFragmentView* v, fFragmentPassGroup* g) {
    shadowDistance = kDefaultShadowDistance;
    minShadowFieldOfView = kDefaultMinShadowFieldOfView;
    snapShadowsToTexels = 1;
    widenShadowFieldOfView = 0;
    shadowRole = 0;
    shadowSetIndex = 0;
    cascadeIndex = 0;
    depthNodeCount = 0;
    depthNode = nullptr;
    if (v && g) {
        // Group kinds only add view flags; flags already set on a shared view are kept.
        if (g->groupKind & kFragmentGroupMainColour) v->flags |= kFragmentViewMainColour;
        if (g->groupKind & kFragmentGroupDepth) v->flags |= kFragmentViewDepth;
        if (g->groupKind & kFragmentGroupShadow) v->flags |= kFragmentViewShadowCascades;
        if (g->groupKind & kFragmentGroupVelocity) v->flags |= kFragmentViewVelocity;
    }
    createsDepth = 1;
    depthReadable = 1;
    viewGroupFlag = 1;
    // The node lists itself as a run hook, so each attach adds one more entry.
    runHooks.PushBack(static_cast<fFragmentSceneHook*>(this));
    view = v;
    group = g;
    if (v && g) fRenderLayerBase::SetViewGroup(v, g);
    nearBias = 0.0f;
    ownsView = 0;
}

void fFragmentSceneNode::OnOutputLinked(uint32_t output, fFragmentNode* target, uint32_t input) {
    if (output == kFragmentPortDepth && target && target->kind == kFragmentNodeTargets &&
        input >= kFragmentPortFirstTexture)
        AcquireDepthNode();
}

void fFragmentSceneNode::OnOutputUnlinked(uint32_t output, fFragmentNode* target, uint32_t input) {
    if (output == kFragmentPortDepth && target && target->kind == kFragmentNodeTargets &&
        input >= kFragmentPortFirstTexture)
        ReleaseDepthNode();
}

void fFragmentSceneNode::AcquireDepthNode() {
    // Only the first link makes the node; later links only count. If creation fails, the count
    // returns to 0, so the next link tries again.
    if (++depthNodeCount != 1) return;
    auto* node = new (std::nothrow) fFragmentSceneNode(pipeline, view, DepthGroupIndex(pipeline, group));
    if (!node) {
        depthNodeCount = 0;
        return;
    }
    const f3dDevice* device = pipeline ? pipeline->GetDevice() : nullptr;
    const bool multisampled = device && device->GetCapabilities().multisampledFloatTargets;
    // The depth target takes the requested size, and multisampling only where the device supports
    // multisampled float targets.
    node->SetTargetFormat(requested.width, requested.height, f3dFormat_R32f_In32,
                          multisampled ? requested.multisample : 0);
    node->clearFlags = kFragmentClearColour | kFragmentClearDepthStencil;
    // The R32f colour holds the pixels' depths: cleared to the far one.
    node->clearColour = f3dColour{0xFFFFFFFFu};
    node->clearDepth = 1.0f;
    node->clearStencil = 0;
    depthNode = node;
    if (pipeline) pipeline->AddChild(this, node);
}

void fFragmentSceneNode::ReleaseDepthNode() {
    // The zero check keeps the count from wrapping on an unmatched release. The node is deleted
    // only when the count drops to 0, so with two links the first unlink deletes nothing.
    if (depthNodeCount == 0 || --depthNodeCount != 0) return;
    if (pipeline) pipeline->RemoveChild(this, depthNode);
    delete depthNode;
    depthNode = nullptr;
}

void fFragmentSceneNode::RemoveHook(fFragmentSceneHook* hook) {
    for (uint32_t i = 0; i < hooks.Count(); ++i) {
        if (hooks[i] != hook) continue;
        hooks.Erase(i);
        break;
    }
    // The release runs whether or not the hook was found.
    ReleaseDepthNode();
}

f3dTexture* fFragmentSceneNode::GetDepthTexture() const {
    if (!depthNode) return nullptr;
    // A copy texture, when the depth node has one, is preferred over its colour texture.
    return depthNode->copyTexture ? depthNode->copyTexture : depthNode->colourTexture;
}

void fFragmentSceneNode::Execute() {
    // shadowIdle, set by the frame's fitting, skips binding, hooks and draw alike.
    if (!pipeline || shadowIdle) return;
    fFragmentSceneTargets targets{nullptr, nullptr};
    targets.colour = pipeline->BindNodeTargets(this, &targets.depth);
    if (!hooks.IsEmpty()) {
        // Hooks sample the depth; without a depth node there is none to make.
        if (f3dTexture* depth = GetDepthTexture()) depth->EnsureCreated();
        for (fFragmentSceneHook* h : hooks) h->BeforeDraw(this, targets);
    }
    fFragmentRenderLayer* layer = pipeline->layer;
    for (fFragmentSceneHook* h : hooks) h->BeginScene(layer);
    DrawPassRange();
    for (fFragmentSceneHook* h : hooks) h->EndScene(layer);
    for (fFragmentSceneHook* h : hooks) h->AfterDraw(this, targets);
}

void fFragmentSceneNode::PrepareShadowViews() {
    if (!view) return;
    // The view is marked active before any fitting, so it counts as prepared even without shadow
    // lists.
    view->active = 1;
    fitCamera.Assign(*view->camera);
    if (widenShadowFieldOfView) {
        // The fit camera's field of view is only raised to the minimum, never lowered. Its dirty
        // bits make it rebuild the frustum and projections.
        if (fitCamera.fieldOfView < minShadowFieldOfView) fitCamera.fieldOfView = minShadowFieldOfView;
        fitCamera.dirty |= kCameraDirtyFrustum | kCameraDirtyProjection | kCameraDirtyViewProjection;
    }
    f3dxCamera& camera = *view->camera;
    if (!directionalShadows.IsEmpty())
        SetupDirectionalShadows(camera.nearDistance, camera.farDistance, camera, fitCamera);
    if (!spotShadows.IsEmpty()) SetupSpotShadows(camera);
    if (!overheadViews.IsEmpty()) SetupOverheadViews(camera);
    // Textures are handed over every frame, even when every list is empty.
    PublishShadowTextures();
}

void fFragmentSceneNode::DrawPassRange() {
    fFragmentRenderLayer* layer = pipeline ? pipeline->layer : nullptr;
    if (!layer || !group || !view) return;
    f3dxCamera* camera = view->camera;
    f3dDevice* device = layer->device;
    fFragmentLayerClient* client = pipeline->client;
    layer->BeginNode(this);
    // sRGB writes are enabled only for a main-colour group on a layer with hardware gamma, but
    // they are switched off after every range.
    if (device && layer->hardwareGamma && (group->groupKind & kFragmentGroupMainColour)) device->SetSRGBWrite(true);
    // Only a range starting at the group's first pass opens the group's pass on the layer.
    if (firstPass == 0) layer->BeginPass(view, group);
    const uint32_t count = group->passCapacity;
    // The range covers passCount slots from firstPass, clipped at the capacity; null slots are
    // skipped but still use up the range. For example, firstPass 4 and passCount 22 with capacity
    // 30 cover slots 4 to 25.
    for (uint32_t i = firstPass; i < count && i - firstPass < passCount; ++i) {
        auto* pass = static_cast<fFragmentPass*>(group->passes[i]);
        if (!pass) continue;
        layer->ResetViewConstants();
        const bool biased = (pass->mode & kFragmentPassDepthBiased) != 0;
        if (biased) {
            // A depth-biased pass draws with the layer's bias unit added to the node's near bias.
            // The dirty bits force the projections to be rebuilt, and the bias is restored after
            // the pass.
            camera->nearBias = nearBias + layer->depthBiasUnit;
            camera->dirty |= kCameraDirtyProjection | kCameraDirtyViewProjection;
        }
        if (client) client->BeforePass(pass);
        layer->ExecutePass(pass);
        if (client) client->AfterPass(pass);
        if (biased) {
            camera->nearBias = nearBias;
            camera->dirty |= kCameraDirtyProjection | kCameraDirtyViewProjection;
        }
    }
    // The sum is taken in 64 bits so that a large passCount cannot wrap. The pass is closed only
    // when the range ends exactly at the capacity: 4 + 22 against 30 leaves it open, and 8 + 22
    // closes it.
    if (uint64_t(firstPass) + passCount == count) layer->EndPass();
    if (device) device->SetSRGBWrite(false);
    layer->EndNode(this);
}
