/*
 * Wraps the embedded depth-of-field effect so that each post pass is a single call. The
 * constructor loads the effect through the layer's pool and looks up the parameter handles and
 * technique indices by name. SetRanges stores the frame's focus ranges and sharpen factor. Each
 * pass method binds its textures and derived values, then Select makes the technique current and
 * commits it, so every parameter a pass needs must be set before Select. The weight helpers are
 * static and pure.
 */
#include "render/fragment/fFragmentDepthOfFieldEffect.h"

#include <algorithm>
#include <cmath>

#include "core/math/fFastMath.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/fragment/fFragmentPostEffect.h"
#include "render/fragment/fFragmentPostEffects.h"
#include "render/fragment/fFragmentRenderLayer.h"

// Indexed by Handle, so the order must match that enum.
const char* const fFragmentDepthOfFieldEffect::kHandleNames[kHandleCount] = {
    "c_colourTexture",  "c_depthTexture",    "c_dofTexture",
    "c_halfDofTexture", "c_nearDofTexture",  "c_farDofTexture",
    "c_dofScaleOffsets", "c_depthWeightScaleOffsets", "c_sharpenScaleOffset",
    "c_texelSize"};
// Indexed by Technique; FarBlur reuses the Blur entry.
const char* const fFragmentDepthOfFieldEffect::kTechniqueNames[kTechniqueCount] = {
    "QuaterDownsample", "Downsample", "Blur", "NearBlur", "Blend", "BlendNear", "BlendFar", "Disabled"};

fFragmentDepthOfFieldEffect::fFragmentDepthOfFieldEffect(fFragmentRenderLayer* layer_) : layer(layer_) {
    // Without a layer the effect stays null and every technique stays -1, so every pass returns
    // false.
    if (!layer) return;
    effect = fragmentpost::LoadEffect(layer->pool, kFragmentDepthOfFieldEffect, kFragmentDepthOfFieldEffectSize,
                                      "depth of field");
    fragmentpost::FindHandles(effect, kHandleNames, kHandleCount, handles);
    // With no effect loaded, the techniques keep their -1 defaults.
    if (!effect) return;
    for (uint32_t i = 0; i < kTechniqueCount; ++i)
        techniques[i] = effect->GetDefinition()->FindTechnique(kTechniqueNames[i]);
}

fFragmentDepthOfFieldEffect::~fFragmentDepthOfFieldEffect() {
    if (effect) effect->Release();
}

void fFragmentDepthOfFieldEffect::SetRanges(const f3dxCamera*, float nearStart, float nearEnd, float farStart,
                                            float farEnd, uint32_t levels) {
    float scaleN = 0.0f, offsetN = 0.0f, scaleF = 0.0f, offsetF = 0.0f;
    // The near range counts from nearStart down to nearEnd; otherwise its scale and offset stay
    // zero. Example: nearStart 10 and nearEnd 2 give scale 0.5 / -8 = -0.0625 and offset 0.625, so
    // depth 10 maps to 0 and depth 2 maps to 0.5.
    if (nearEnd < nearStart) {
        scaleN = 0.5f / (nearEnd - nearStart);
        offsetN = -nearStart * scaleN;
    }
    // Example: farStart 20 and farEnd 100 give scale 0.00625 and offset -0.125, mapping depth 20
    // to 0 and depth 100 to 0.5.
    if (farEnd > farStart) {
        scaleF = 0.5f / (farEnd - farStart);
        offsetF = -farStart * scaleF;
    }
    fragmentpost::SetVector(effect, handles[kDofScaleOffsets], scaleN, scaleF, offsetN, offsetF);
    // Two levels give 2^(1/2) ≈ 1.414; zero levels would divide by zero, so 2 is used instead.
    const float sharpen = levels ? std::pow(2.0f, 1.0f / float(levels)) : 2.0f;
    fragmentpost::SetVector(effect, handles[kSharpenScaleOffset], sharpen, 0.0f);
}

void fFragmentDepthOfFieldEffect::NearWeights(uint32_t level, uint32_t levels, float* scale, float* offset) {
    // Zero levels count as one, which keeps the division finite.
    const float b = float(levels ? levels : 1);
    const float l1 = std::clamp(FastLog2(1.0f + float(level) / b), 0.0f, 1.0f);
    const float l2 = std::clamp(FastLog2(1.0f + float(level + 1) / b), 0.0f, 1.0f);
    // Each level's ends step from kNearCode down to 0 as log2(1 + level / levels) rises from 0 to
    // 1. Example, level 0 of 2: l1 = 0, l2 ≈ 0.585, e1 ≈ 0.496, e2 ≈ 0.206, giving scale ≈ -3.45
    // and offset ≈ 1.71 (FastLog2 is approximate).
    const float e1 = kNearCode * (1.0f - l1);
    const float e2 = kNearCode * (1.0f - l2);
    // Levels whose two ends meet (past the last level) weigh nothing.
    *scale = e2 != e1 ? 1.0f / (e2 - e1) : 0.0f;
    *offset = -e1 * *scale;
}

// Maps kFarCode to 0 and 1 to 1, with scale ≈ 2.016 and offset ≈ -1.016.
void fFragmentDepthOfFieldEffect::FarWeights(float* scale, float* offset) {
    *scale = 1.0f / (1.0f - kFarCode);
    *offset = -kFarCode * *scale;
}

// Fills three rows of four floats: the weight pair scaled by 1/4, 1/8 and 1/16, with the last two
// floats of each row zeroed. SetWeights stores this layout whole into one parameter.
void fFragmentDepthOfFieldEffect::WeightRows(float scale, float offset, float rows[12]) {
    const float f[3] = {0.25f, 0.125f, 0.0625f};
    for (int i = 0; i < 3; ++i) {
        rows[4 * i] = f[i] * scale;
        rows[4 * i + 1] = f[i] * offset;
        rows[4 * i + 2] = 0.0f;
        rows[4 * i + 3] = 0.0f;
    }
}

bool fFragmentDepthOfFieldEffect::Select(Technique t) {
    // A missing effect, or a technique still at -1, makes the pass report false instead of
    // selecting.
    if (!effect || techniques[t] < 0) return false;
    return fragmentpost::Select(effect, uint32_t(techniques[t]));
}

void fFragmentDepthOfFieldEffect::SetTexture(Handle h, f3dTexture* texture) {
    fragmentpost::SetTexture(effect, handles[h], texture);
}

void fFragmentDepthOfFieldEffect::SetTexelSize(const f3dTexture* source) {
    // A null or zero-sized texture leaves the stored texel size unchanged rather than dividing by
    // zero.
    if (!source || !source->GetWidth() || !source->GetHeight()) return;
    fragmentpost::SetVector(effect, handles[kTexelSize], 1.0f / float(source->GetWidth()),
                            1.0f / float(source->GetHeight()));
}

void fFragmentDepthOfFieldEffect::SetWeights(float scale, float offset) {
    // Skipped when the effect does not define c_depthWeightScaleOffsets.
    if (!effect || !handles[kDepthWeightScaleOffsets]) return;
    float rows[12];
    WeightRows(scale, offset, rows);
    effect->SetValue(handles[kDepthWeightScaleOffsets], rows);
}

// The first pass reads colour and depth together, and the texel size is taken from the depth
// texture.
bool fFragmentDepthOfFieldEffect::QuaterDownsample(f3dTexture* colour, f3dTexture* depth) {
    SetTexture(kColourTexture, colour);
    SetTexture(kDepthTexture, depth);
    SetTexelSize(depth);
    return Select(kQuaterDownsample);
}

bool fFragmentDepthOfFieldEffect::Downsample(f3dTexture* source) {
    SetTexture(kDofTexture, source);
    return Select(kDownsample);
}

bool fFragmentDepthOfFieldEffect::Blur(f3dTexture* source, uint32_t level, uint32_t levels) {
    SetTexture(kDofTexture, source);
    float s, o;
    NearWeights(level, levels, &s, &o);
    SetWeights(s, o);
    SetTexelSize(source);
    return Select(kBlur);
}

bool fFragmentDepthOfFieldEffect::NearBlur(f3dTexture* source, f3dTexture* previous, uint32_t level,
                                           uint32_t levels) {
    SetTexture(kDofTexture, source);
    SetTexture(kHalfDofTexture, previous);
    float s, o;
    NearWeights(level, levels, &s, &o);
    SetWeights(s, o);
    SetTexelSize(source);
    return Select(kNearBlur);
}

// Uses the Blur technique, with the far weights in place of a level's near weights.
bool fFragmentDepthOfFieldEffect::FarBlur(f3dTexture* source) {
    SetTexture(kDofTexture, source);
    float s, o;
    FarWeights(&s, &o);
    SetWeights(s, o);
    SetTexelSize(source);
    return Select(kBlur);
}

// The blend passes set neither a texel size nor weights.
bool fFragmentDepthOfFieldEffect::Blend(f3dTexture* colour, f3dTexture* depth, f3dTexture* nearBlur,
                                        f3dTexture* farBlur) {
    SetTexture(kColourTexture, colour);
    SetTexture(kDepthTexture, depth);
    SetTexture(kNearDofTexture, nearBlur);
    SetTexture(kFarDofTexture, farBlur);
    return Select(kBlend);
}

bool fFragmentDepthOfFieldEffect::BlendNear(f3dTexture* colour, f3dTexture* nearBlur) {
    SetTexture(kColourTexture, colour);
    SetTexture(kNearDofTexture, nearBlur);
    return Select(kBlendNear);
}

bool fFragmentDepthOfFieldEffect::BlendFar(f3dTexture* colour, f3dTexture* depth, f3dTexture* farBlur) {
    SetTexture(kColourTexture, colour);
    SetTexture(kDepthTexture, depth);
    SetTexture(kFarDofTexture, farBlur);
    return Select(kBlendFar);
}

bool fFragmentDepthOfFieldEffect::Disabled(f3dTexture* colour) {
    SetTexture(kColourTexture, colour);
    return Select(kDisabled);
}
