#include "render/fragment/fFragmentDirectionalShadowNode.h"

#include "render/f3d/f3dColour.h"
#include "render/f3d/f3dDevice.h"
#include "render/fragment/fFragmentNode.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentSceneNode.h"

void fFragmentDirectionalShadowNode::BeginScene(fFragmentRenderLayer* layer) {
    if (layer) layer->SetShadowMask(maskB);
}

void fFragmentDirectionalShadowNode::EndScene(fFragmentRenderLayer* layer) {
    if (layer) layer->SetShadowMask(nullptr);
}

void fFragmentDirectionalShadowNode::BeforeDraw(fFragmentSceneNode* /*node*/, const fFragmentSceneTargets& targets) {
    // With no directional entry, or a first record without cascades, there
    // is nothing to resolve; the filtered passes are not drawn either, so
    // every frame leaves the unshadowed mask.
    ClearMask(targets);
}

void fFragmentDirectionalShadowNode::ClearMask(const fFragmentSceneTargets& restore) {
    f3dDevice* device = owner ? owner->device : nullptr;
    if (!device || !maskSurfaceB) return;
    device->SetRenderTarget(0, maskSurfaceB);
    device->SetDepthStencil(nullptr);
    device->ClearF(kFragmentClearColour, f3dColourF{clearValue, clearValue, clearValue, 1.0f}, 1.0f, 0);
    device->SetRenderTarget(0, restore.colour);
    device->SetDepthStencil(restore.depth);
}
