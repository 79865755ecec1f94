/*
 * Builds the glare and HDR parameter sets. Each constructor loads compiled effect data into the
 * layer's effect pool and looks up the parameters named in its table, in table order, into a
 * handle array. Each destructor releases the effects it loaded. The glare set also resolves
 * "gBloomModelBlend" through an owner effect, and SetBloomModelBlend later writes through that
 * same owner.
 */
#include "render/fragment/fFragmentGlareEffect.h"

#include "render/f3dx/f3dxEffect.h"
#include "render/fragment/fFragmentPostEffect.h"
#include "render/fragment/fFragmentPostEffects.h"
#include "render/fragment/fFragmentRenderLayer.h"

// Entry i names the parameter that SourceHandle value i indexes in sourceHandles, so this table
// and the enum must keep the same order.
const char* const fFragmentGlareEffect::kSourceHandleNames[kSourceHandleCount] = {
    "c_screenTexture",   "c_illumTexture",  "c_glareTexture",   "c_glareSourceThreshold", "c_glareBrightness",
    "c_glareColour",     "c_fullBrightness", "c_textureWeights", "c_textureOffsets"};
// Kept in BlurHandle order for the same reason; "weightsSum" is looked up exactly as written.
const char* const fFragmentGlareEffect::kBlurHandleNames[kBlurHandleCount] = {
    "c_screenTexture",       "c_glareTexture",    "c_addUV",          "weightsSum",
    "c_7x7samplesOffsets",   "c_glareThreshold",  "c_glareThresholdScale", "c_glareIntensity",
    "c_originalColourIntensity", "c_glareSaturation", "c_originalColourSaturation"};
// Kept in fFragmentHDREffect::Handle order, the indices of handles.
const char* const fFragmentHDREffect::kHandleNames[kHandleCount] = {
    "c_srcTexture", "c_srcTexture2", "c_srcTexture3", "c_srcTexture4",   "c_srcTexture5",
    "c_srcTexture6", "c_uvOffsets",  "c_ramp",        "c_weights0",      "c_weights1",
    "c_hdrGlareScale", "c_maskScaleData", "c_outlineData", "c_enableOutline", "gHDRParams"};

fFragmentGlareEffect::fFragmentGlareEffect(fFragmentRenderLayer* layer_) : layer(layer_) {
    // Without a layer nothing is loaded, every pointer stays null and the destructor releases
    // nothing.
    if (!layer) return;
    sourceEffect = fragmentpost::LoadEffect(layer->pool, kFragmentGlareSourceEffect, kFragmentGlareSourceEffectSize,
                                            "glare source");
    fragmentpost::FindHandles(sourceEffect, kSourceHandleNames, kSourceHandleCount, sourceHandles);
    // Runs after sourceEffect is loaded because BloomModelBlendOwner falls back to it; run
    // earlier, a layer with no global effect would yield no owner and no handle.
    if (f3dxEffect* owner = BloomModelBlendOwner()) bloomModelBlend = owner->FindParameter(nullptr, "gBloomModelBlend", true);
    blurEffect = fragmentpost::LoadEffect(layer->pool, kFragmentGlareBlurEffect, kFragmentGlareBlurEffectSize,
                                          "glare blur");
    fragmentpost::FindHandles(blurEffect, kBlurHandleNames, kBlurHandleCount, blurHandles);
}

fFragmentGlareEffect::~fFragmentGlareEffect() {
    if (sourceEffect) sourceEffect->Release();
    if (blurEffect) blurEffect->Release();
}

f3dxEffect* fFragmentGlareEffect::BloomModelBlendOwner() const {
    // The same owner is used for the lookup and for every write, so the handle is always applied
    // to the effect it was found in.
    if (layer && layer->globalEffect) return layer->globalEffect;
    return sourceEffect;
}

void fFragmentGlareEffect::SetBloomModelBlend(float value) {
    f3dxEffect* owner = BloomModelBlendOwner();
    // A missing owner or an unfound parameter makes the write a no-op.
    if (!owner || !bloomModelBlend) return;
    owner->SetValue(bloomModelBlend, &value);
}

fFragmentHDREffect::fFragmentHDREffect(fFragmentRenderLayer* layer_) : layer(layer_) {
    if (!layer) return;
    effect = fragmentpost::LoadEffect(layer->pool, kFragmentHDREffect, kFragmentHDREffectSize, "HDR");
    fragmentpost::FindHandles(effect, kHandleNames, kHandleCount, handles);
}

fFragmentHDREffect::~fFragmentHDREffect() {
    if (effect) effect->Release();
}
