/*
 * Runs a fragment node that draws its input texture into its target through its own clone of the
 * copy effect. The constructor finds the two parameters once. Execute binds the source texture's
 * handle and sets the source rectangle as fractions of the source size. It then makes the effect
 * current in the layer's pool and draws a full-screen quad if the commit succeeds.
 */
#include "render/fragment/fFragmentCopyNode.h"

#include <algorithm>

#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScreenQuad.h"

fFragmentCopyNode::fFragmentCopyNode(fFragmentPipeline* p, f3dxEffect* effectDefinition)
    : fFragmentNode(p), definition(effectDefinition) {
    Init();
    inputs.Resize(kInputCount);
    if (!definition) return;
    effect = f3dxEffect::Clone(definition);
    if (!effect) return;
    srcTexture = effect->FindParameter(nullptr, "c_srcTexture", false);
    srcUVOffsets = effect->FindParameter(nullptr, "c_srcUVOffsets", false);
}

fFragmentCopyNode::~fFragmentCopyNode() {
    if (effect) effect->Release();
}

void fFragmentCopyNode::SetTargetFormat(uint32_t w, uint32_t h, uint32_t format, uint32_t multisample) {
    fFragmentNode::SetTargetFormat(w, h, format, multisample);
    width = w;
    height = h;
}

void fFragmentCopyNode::Execute() {
    if (!pipeline) return;
    f3dSurface* target = pipeline->BindNodeTargets(this, nullptr);
    f3dTexture* source = GetInputTexture(this, kFragmentPortFirstTexture);
    fFragmentRenderLayer* layer = pipeline->layer;
    f3dDevice* device = pipeline->GetDevice();
    // If any of the effect, source, target, layer, pool, quad or device is missing, nothing is
    // drawn.
    if (!effect || !source || !target || !layer || !layer->pool || !layer->screenQuad || !device) return;
    const float W = float(source->GetWidth()), H = float(source->GetHeight());
    if (srcTexture) {
        f3dObjectTable& table = device->GetObjectTable();
        table.Store(effect->GetWord(srcTexture->location), table.GetHandle(source, kf3dObjectTexture));
        effect->MoveBindingStamps(srcTexture->flags);
    }
    if (srcUVOffsets) {
        // A 1024 by 512 source and a 256 by 1024 rectangle at 0, 0 give (0, 0, 0.25, 1), since
        // sizes past the source are capped at 1.
        const float offsets[4] = {float(x) / W, float(y) / H, std::min(float(width) / W, 1.0f),
                                  std::min(float(height) / H, 1.0f)};
        effect->SetValue(srcUVOffsets, offsets);
    }
    layer->pool->currentEffect = effect;
    layer->pool->currentTechnique = 0;
    if (effect->Commit()) layer->screenQuad->DrawFullScreen(target, false, false);
}
