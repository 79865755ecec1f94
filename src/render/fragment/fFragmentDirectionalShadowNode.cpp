/*
 * Hooks the directional shadow resolve into a scene node's draw. Mask B is the layer's shadow mask
 * only between BeginScene and EndScene, and BeforeDraw resolves it.
 */
#include "render/fragment/fFragmentDirectionalShadowNode.h"

#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"

void fFragmentDirectionalShadowNode::BeginScene(fFragmentRenderLayer* layer) {
    if (layer) layer->SetShadowMask(maskB);
}

void fFragmentDirectionalShadowNode::EndScene(fFragmentRenderLayer* layer) {
    if (layer) layer->SetShadowMask(nullptr);
}

void fFragmentDirectionalShadowNode::BeforeDraw(fFragmentSceneNode* node, const fFragmentSceneTargets& targets) {
    // The node's first directional light; with none (or a record without
    // cascades) the resolve leaves the mask unshadowed.
    const fFragmentDirectionalShadowRecord* record =
        node && !node->directionalShadows.IsEmpty() ? node->directionalShadows[0].light : nullptr;
    // A node without a view passes a null camera.
    f3dxCamera* camera = node && node->view ? node->view->camera : nullptr;
    Resolve(record, camera, node ? node->GetDepthTexture() : nullptr, targets.colour, targets.depth);
}
