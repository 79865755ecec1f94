/*
 * Implements the glare node: Execute binds the node's targets, then either copies input 2 into
 * them and draws the pass range, or runs a reduced-size chain. That chain extracts input 2 above
 * sourceThreshold into intermediate[0], blurs it into intermediate[1] with the kernel rows from
 * SetKernel, and draws the pass range there. It then composites both textures into the bound
 * output. The two intermediate targets are made lazily by CreateTargets on the first enabled frame
 * and released by the destructor. All shader values go through the glare set's effect and handle
 * table, so the node does nothing enabled without that set.
 */
#include "render/fragment/fFragmentScaledSceneNode.h"

#include <algorithm>
#include <cmath>

#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/fragment/fFragmentGlareEffect.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentPostEffect.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScreenQuad.h"

fFragmentScaledSceneNode::fFragmentScaledSceneNode(fFragmentPipeline* p, fFragmentView* v, uint32_t groupIndex,
                                                   fFragmentGlareEffect* glare_, float factor_)
    : fFragmentSceneNode(p, v, groupIndex), glare(glare_), factor(factor_) {
    // Three input slots; only slot 2 (kSourceInput) is read, as the texture to reduce and
    // composite over.
    inputs.Resize(kInputCount);
    // Comes after the base constructor, whose AttachView set createsDepth to 1; moving this above
    // would have no effect.
    createsDepth = 0;
    SetGaussianWidth(kDefaultGaussianWidth);
}

fFragmentScaledSceneNode::~fFragmentScaledSceneNode() {
    // Each target is released and reset to empty, so a released pointer is never left behind.
    for (fFragmentPostTarget& t : intermediate) {
        if (t.texture) t.texture->Release();
        if (t.surface) t.surface->Release();
        t = fFragmentPostTarget{};
    }
}

fFragmentScaledSceneNode* fFragmentPipeline::CreateLayerNode(fFragmentView* view, uint32_t groupIndex,
                                                            fFragmentGlareEffect* glare, float factor) {
    // A plain new of the glare node, with the pipeline passed in as its pipeline; nothing here
    // adds it to the pipeline.
    return new fFragmentScaledSceneNode(this, view, groupIndex, glare, factor);
}

void fFragmentScaledSceneNode::SetGaussianWidth(float sigma) {
    // k is the reciprocal of sigma squared; sigma 0 uses 10000 so that every weight after the
    // first is e^-10000 or smaller, effectively zero. The default sigma 4 gives k = 0.0625, weight
    // 1 = e^-0.0625 ≈ 0.939 and weight 7 = e^-3.06 ≈ 0.047.
    const float k = sigma == 0.0f ? 10000.0f : 1.0f / (sigma * sigma);
    for (int i = 0; i < 8; ++i) gaussianWeights[i] = std::exp(-float(i * i) * k);
}

void fFragmentScaledSceneNode::SetKernel(uint32_t width, uint32_t height) {
    // The four row weights are 5.25f, 8.75f, 8.75f and 5.25f, summing to 28f. With sharpness 0, f
    // = 1 / (2 * 7 + 16) = 1/30 and the rows sum to 28/30 ≈ 0.93. Sharpness 2 gives f = 1/16 and a
    // sum of 1.75.
    const float f = 1.0f / ((2.0f - sharpness) * 7.0f + 16.0f);
    const float r[4] = {5.25f * f, 8.75f * f, 8.75f * f, 5.25f * f};
    // A zero size is treated as 1 so the texel steps never divide by zero.
    const float dx = 1.0f / float(width ? width : 1), dy = 1.0f / float(height ? height : 1);
    const float taps[4] = {-3.5f, -1.5f, 1.5f, 3.5f};
    for (int i = 0; i < 4; ++i) {
        float* w = kernelWeights + 4 * i;
        w[0] = w[1] = w[2] = r[i];
        w[3] = 1.0f;
        float* o = kernelOffsets + 4 * i;
        // Each row's offset is the tap in texels times the texel size, horizontally in the first
        // component and vertically in the last. For a 320 x 180 target, tap -3.5 gives -3.5/320 ≈
        // -0.0109 and -3.5/180 ≈ -0.0194.
        o[0] = taps[i] * dx;
        o[1] = o[2] = 0.0f;
        o[3] = taps[i] * dy;
    }
}

bool fFragmentScaledSceneNode::CreateTargets(uint32_t width, uint32_t height) {
    f3dDevice* device = pipeline ? pipeline->GetDevice() : nullptr;
    // Only missing targets are created, so a target made at an earlier size keeps that size.
    // Without a device the loop creates nothing.
    for (fFragmentPostTarget& t : intermediate) {
        if (t.texture || !device) continue;
        t.texture = device->CreateTexture(f3dFormat_B5G6R5un_In16, width ? width : 1, height ? height : 1, 1,
                                          kf3dTextureRenderTarget);
        if (t.texture) t.surface = t.texture->GetSurface(0, 0);
    }
    // Succeeds only when both targets exist, whether they were made now or before.
    return intermediate[0].surface && intermediate[1].surface;
}

void fFragmentScaledSceneNode::Execute() {
    if (!pipeline) return;
    f3dSurface* outputDepth = nullptr;
    f3dSurface* output = pipeline->BindNodeTargets(this, &outputDepth);
    fFragmentRenderLayer* layer = pipeline->layer;
    f3dDevice* device = pipeline->GetDevice();
    fFragmentScreenQuad* quad = layer ? layer->screenQuad : nullptr;
    f3dxEffect* effect = glare ? glare->sourceEffect : nullptr;
    const f3dxParameter* const* h = glare ? glare->sourceHandles : nullptr;
    f3dTexture* source = GetInputTexture(this, kSourceInput);
    // Draws a full-screen quad into target only when the effect accepts the technique and a screen
    // quad exists.
    auto pass = [&](uint32_t technique, f3dSurface* target) {
        if (fragmentpost::Select(effect, technique) && quad) quad->DrawFullScreen(target, false, false);
    };

    // The disabled path still fills the output with the source (when all three exist) and draws
    // the models at a blend of 1.
    if (!enabled) {
        if (source && effect && output) {
            fragmentpost::SetTexture(effect, h[fFragmentGlareEffect::kScreenTexture], source);
            pass(fFragmentGlareEffect::kPassCopy, output);
        }
        if (glare) glare->SetBloomModelBlend(1.0f);
        DrawPassRange();
        return;
    }
    // Without a source (or the set) there is nothing to reduce.
    if (!source || !effect || !device || !quad) return;
    const float scale = factor > 0.0f ? factor : 1.0f;
    // The reduced size is the source size divided by factor, truncated and at least 1. For
    // example, 1280 x 720 with factor 4 gives 320 x 180. A factor of zero or below keeps the full
    // size.
    const uint32_t width = std::max(1u, uint32_t(float(source->GetWidth()) / scale));
    const uint32_t height = std::max(1u, uint32_t(float(source->GetHeight()) / scale));
    // Stops when either intermediate target cannot be made; nothing has been drawn yet at this
    // point.
    if (!CreateTargets(width, height)) return;

    // Extraction into the first target.
    device->SetDepthStencil(nullptr);
    // Depth-stencil is unbound for the reduced passes, since the output's depth buffer does not
    // match their size. It is rebound only for the composite.
    device->SetRenderTarget(0, intermediate[0].surface);
    fragmentpost::SetTexture(effect, h[fFragmentGlareEffect::kScreenTexture], source);
    fragmentpost::SetVector(effect, h[fFragmentGlareEffect::kGlareSourceThreshold], sourceThreshold, sourceThreshold,
                            sourceThreshold, sourceThreshold);
    pass(fFragmentGlareEffect::kPassExtract, intermediate[0].surface);

    // The 7-tap blur into the second.
    SetKernel(width, height);
    // The blur reads the extraction result from intermediate[0] as its illumination texture.
    fragmentpost::SetTexture(effect, h[fFragmentGlareEffect::kIllumTexture], intermediate[0].texture);
    if (h[fFragmentGlareEffect::kTextureWeights]) effect->SetValue(h[fFragmentGlareEffect::kTextureWeights], kernelWeights);
    if (h[fFragmentGlareEffect::kTextureOffsets]) effect->SetValue(h[fFragmentGlareEffect::kTextureOffsets], kernelOffsets);
    device->SetRenderTarget(0, intermediate[1].surface);
    pass(fFragmentGlareEffect::kPassBlur, intermediate[1].surface);

    // The glowing models over the blurred glare.
    glare->SetBloomModelBlend(bloomModelBlend);
    DrawPassRange();

    // The composite into the node's targets.
    fragmentpost::SetVector(effect, h[fFragmentGlareEffect::kGlareBrightness], glareBrightness, glareBrightness,
                            glareBrightness, glareBrightness);
    fragmentpost::SetVector(effect, h[fFragmentGlareEffect::kFullBrightness], fullBrightness, fullBrightness,
                            fullBrightness, fullBrightness);
    if (tinted) {
        // Bits 16-23, 8-15 and 0-7 of the tint become the first three colour components, scaled to
        // 0-1. For example, 0xFF8040 gives 1.0, 0.502 and 0.251.
        const uint32_t c = tint.value;
        fragmentpost::SetVector(effect, h[fFragmentGlareEffect::kGlareColour], float((c >> 16) & 0xFF) / 255.0f,
                                float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f, 1.0f);
    } else {
        fragmentpost::SetVector(effect, h[fFragmentGlareEffect::kGlareColour], 1.0f, 1.0f, 1.0f, 1.0f);
    }
    fragmentpost::SetTexture(effect, h[fFragmentGlareEffect::kScreenTexture], source);
    fragmentpost::SetTexture(effect, h[fFragmentGlareEffect::kGlareTexture], intermediate[1].texture);
    // The composite inputs are set even when there is no output; without one, only the draw is
    // skipped.
    if (!output) return;
    device->SetRenderTarget(0, output);
    // Restores the depth-stencil that BindNodeTargets returned with the output, after the reduced
    // passes ran without one.
    device->SetDepthStencil(outputDepth);
    pass(fFragmentGlareEffect::kPassComposite, output);
}
