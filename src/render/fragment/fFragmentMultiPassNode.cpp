/*
 * Runs the depth-of-field post-effect. Each frame it binds the node's targets, then either draws
 * the sharp colour straight through or runs a chain of passes. The chain downsamples colour and
 * depth to a quarter size, blurs the near range down a pyramid of levels, blurs the far range at
 * level 0, and blends the results into the node's output. The intermediate targets are made
 * lazily, keyed on the depth input's size, and released together.
 */
#include "render/fragment/fFragmentMultiPassNode.h"

#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/fragment/fFragmentDepthOfFieldEffect.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScreenQuad.h"

namespace {

// Resets the pair to empty, so a second release does nothing.
void ReleaseTarget(fFragmentPostTarget& t) {
    if (t.texture) t.texture->Release();
    if (t.surface) t.surface->Release();
    t = fFragmentPostTarget{};
}

// A one-level render-target texture and its level-0 surface. On a partial failure the texture
// stays in t, so the caller must release the target.
bool MakeTarget(f3dDevice* device, fFragmentPostTarget& t, uint32_t width, uint32_t height) {
    t.texture = device->CreateTexture(f3dFormat_B8G8R8A8un_In32, width, height, 1, kf3dTextureRenderTarget);
    if (t.texture) t.surface = t.texture->GetSurface(0, 0);
    return t.texture && t.surface;
}

}  // namespace

// The first effect is ignored. Init makes the node the target kind with two inputs, then the
// resize adds the colour (2) and depth (3) inputs.
fFragmentMultiPassNode::fFragmentMultiPassNode(fFragmentPipeline* p, f3dxEffect*, fFragmentDepthOfFieldEffect* dof_)
    : fFragmentNode(p), dof(dof_) {
    Init();
    inputs.Resize(kInputCount);
}

fFragmentMultiPassNode::~fFragmentMultiPassNode() { ReleaseDofTargets(); }

void fFragmentMultiPassNode::ReleaseDofTargets() {
    for (uint32_t i = 0; i < kLevels; ++i) {
        ReleaseTarget(downsample[i]);
        ReleaseTarget(nearBlur[i]);
    }
    ReleaseTarget(farBlur);
    targetWidth = targetHeight = 0;
}

bool fFragmentMultiPassNode::EnsureTargets(uint32_t width, uint32_t height) {
    // farBlur is made last and kept only when every target succeeded, so its texture marks a
    // complete set for the stored size.
    if (farBlur.texture && width == targetWidth && height == targetHeight) return true;
    ReleaseDofTargets();
    f3dDevice* device = pipeline ? pipeline->GetDevice() : nullptr;
    if (!device || !width || !height) return false;
    // For example, a 1280x720 depth gives levels of 320x180, 160x90 and 80x45, and a far-blur
    // target of 320x180.
    uint32_t w = FirstLevelSize(width), h = FirstLevelSize(height);
    bool made = true;
    for (uint32_t i = 0; i < kLevels && made; ++i) {
        made = MakeTarget(device, downsample[i], w, h) && MakeTarget(device, nearBlur[i], w, h);
        w = NextLevelSize(w);
        h = NextLevelSize(h);
    }
    made = made && MakeTarget(device, farBlur, FirstLevelSize(width), FirstLevelSize(height));
    // On any failure every target is released and the stored size is zeroed, so the next frame
    // tries again.
    if (!made) {
        ReleaseDofTargets();
        return false;
    }
    targetWidth = width;
    targetHeight = height;
    return true;
}

void fFragmentMultiPassNode::Execute() {
    if (!pipeline) return;
    f3dSurface* outputDepth = nullptr;
    // The targets are bound before any early return, as every node's Execute begins.
    f3dSurface* output = pipeline->BindNodeTargets(this, &outputDepth);
    fFragmentRenderLayer* layer = pipeline->layer;
    f3dDevice* device = pipeline->GetDevice();
    fFragmentScreenQuad* quad = layer ? layer->screenQuad : nullptr;
    if (!dof || !device || !quad) return;
    f3dTexture* depth = GetInputTexture(this, kDepthInput);
    f3dTexture* colour = GetInputTexture(this, kColourInput);
    // Without a colour source there is nothing to draw from.
    if (!colour) return;
    // The ranges go to the effect before any pass selects a technique.
    dof->SetRanges(&camera, nearStart, nearEnd, farStart, farEnd, kLevels);

    // One pass into a target: the operation selected and committed the
    // technique, the triangle is sized to the target.
    auto pass = [&](f3dSurface* target, bool committed) {
        if (committed) quad->DrawFullScreen(target, false, false);
    };
    if (!nearEnabled && !farEnabled) {
        // With both ranges off, the effect's pass-through copies the colour into the output.
        pass(output, dof->Disabled(colour));
        return;
    }
    // A range needs the depth; without it nothing is drawn.
    if (!depth || !EnsureTargets(depth->GetWidth(), depth->GetHeight())) return;

    // The depth-stencil is unbound for the quarter-size passes and restored before the final
    // blend.
    device->SetDepthStencil(nullptr);
    auto into = [&](const fFragmentPostTarget& t) { device->SetRenderTarget(0, t.surface); };
    into(downsample[0]);
    // Level 0 is always made, because the far blur also reads it.
    pass(downsample[0].surface, dof->QuaterDownsample(colour, depth));
    if (nearEnabled) {
        // Each further level halves the one before; only the near path uses them.
        for (uint32_t k = 1; k < kLevels; ++k) {
            into(downsample[k]);
            pass(downsample[k].surface, dof->Downsample(downsample[k - 1].texture));
        }
        const uint32_t top = kLevels - 1;
        into(nearBlur[top]);
        pass(nearBlur[top].surface, dof->Blur(downsample[top].texture, top, kLevels));
        // Runs from top − 1 down to 0. Each level combines its downsample with the blurred level
        // above. With 3 levels this is Blur at 2, then NearBlur at 1 and 0, leaving the near
        // result in nearBlur[0].
        for (uint32_t k = top; k-- > 0;) {
            into(nearBlur[k]);
            pass(nearBlur[k].surface, dof->NearBlur(downsample[k].texture, nearBlur[k + 1].texture, k, kLevels));
        }
    }
    if (farEnabled) {
        into(farBlur);
        pass(farBlur.surface, dof->FarBlur(downsample[0].texture));
    }

    // The node's own targets again for the blend; unbound, nothing is drawn.
    if (!output) return;
    device->SetRenderTarget(0, output);
    device->SetDepthStencil(outputDepth);
    bool committed;
    // The blend is chosen by which ranges are on; only the near-only blend reads no depth.
    if (nearEnabled && farEnabled) committed = dof->Blend(colour, depth, nearBlur[0].texture, farBlur.texture);
    else if (nearEnabled) committed = dof->BlendNear(colour, nearBlur[0].texture);
    else committed = dof->BlendFar(colour, depth, farBlur.texture);
    pass(output, committed);
}
