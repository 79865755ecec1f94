/*
 * Sets up the scene constants. The constructor takes a pool reference, makes a default sampler,
 * loads the effect archive through a sink that fills a registry keyed by interned name handles,
 * then finds the global parameter handles in the "GlobalInclude" effect. It then writes start
 * values and creates 1 x 1 default textures. The steps must run in this order: the writers skip
 * null handles, so they need FindHandles first, and ResetFrameTextures binds textures that
 * CreateDefaultTextures must already have made. The destructor undoes all of it, ending with the
 * name system.
 */
#include "render/fragment/fFragmentGlobalConstants.h"

#include <cstdio>
#include <cstring>

#include "core/debug/fReport.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectArchive.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentPassGroup.h"

// Entry i is looked up into handles[i], so this order must match the Handle enum.
const char* const fFragmentGlobalConstants::kHandleNames[kHandleCount] = {
    "gEnableHardSkinning",
    "gCameraDistance", "gCameraPos", "gCameraRight", "gCameraUp", "gCameraForward", "gCameraClipData",
    "gWorldToClipMatrix", "gLightingToClipMatrix", "gViewMotionCorrectionLS", "gScreenSize",
    "gAmbientColour",
    "gHasDirectionalLights", "gNumDirectionalLights", "gDirectionalLightDir", "gDirectionalLightDiffuse",
    "gDirectionalLightSpecular",
    "gNumDirectionalShadows", "gDirectionalShadowUs", "gDirectionalShadowVs", "gDirectionalShadowDepths",
    "gDirectionalShadowEndDistances", "gDirectionalShadowFadeData", "gDirectionalShadowMapSizes",
    "gDirectionalShadowFrustumSelect",
    "gDirectionalShadowMapTexture",
    "gHasSpotLights", "gNumSpotLights", "gSpotLightPos", "gSpotLightDir", "gSpotLightDiffuse", "gSpotLightSpecular",
    "gSpotLightData",
    "gNumSpotShadows", "gSpotShadowTransform", "gSpotShadowViewport", "gSpotShadowData",
    "gSpotShadowMapTexture", "gGlobalShadowMapTexture",
    "gGlobalShadowTransform", "gGlobalShadowScaleOffset", "gGlobalShadowOpacity",
    "gShadowBoxTransform", "gShadowBoxData", "gShadowBoxMapSize", "gShadowBoxEnabled",
    "gShadowBoxMapTexture",
    "gGroundFogColour", "gGroundFogData0", "gFogEnabled", "gDistanceFogData0", "gDistanceFogColour",
    "gInstancingMode",
    "gDeferredShadowTexture",
    "gShadowTint",
    "gShadowBiasParams",
    "gEnvmapTexture",
    "gEnvmapParams",
    "gPixelScale",
};

namespace {

// The registry name of the effect that declares the global parameters.
constexpr const char* kGlobalEffectName = "GlobalInclude";

void ReportConstants(const char* text, const char* function) {
    ReportMessage(kReportError, nullptr, text, "fFragment", 0, __FILE__, __LINE__, function);
}

// Forwards each effect reported by the archive loader to AddEffect, so the duplicate and reference
// rules of the registry apply to every loaded effect.
class RegistrySink : public f3dxEffectArchiveSink {
public:
    explicit RegistrySink(fFragmentGlobalConstants* owner) : m_owner(owner) {}
    void Add(const char* name, f3dxEffect* effect) override { m_owner->AddEffect(name, effect); }

private:
    fFragmentGlobalConstants* m_owner;
};

// A 1 x 1 texture (six faces for a cube) with every texel the word.
f3dTexture* CreateFilledTexture(f3dDevice* device, bool cube, uint32_t word) {
    // Both textures are one texel of 32-bit B8G8R8A8 unorm. The cube variant has one face per cube
    // side, and the loop below fills each face.
    f3dTexture* t = cube ? device->CreateCubeTexture(f3dFormat_B8G8R8A8un_In32, 1, 1, 0)
                         : device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 1, 1, 1, 0);
    if (!t) return nullptr;
    for (uint32_t face = 0; face < t->GetFaceCount(); ++face) {
        int32_t pitch = 0;
        void* bits = t->Lock(face, 0, &pitch, false);
        // A face that fails to lock is skipped without a report, and the texture is still
        // returned.
        if (!bits) continue;
        // One texel needs only four bytes, so the pitch is ignored. 0xFFFFFFFF gives every channel
        // 1.0 (opaque white), and 0 gives every channel 0.
        std::memcpy(bits, &word, 4);
        t->Unlock(face, 0);
    }
    return t;
}

}  // namespace

fFragmentGlobalConstants::fFragmentGlobalConstants(fRenderLayerBase* layer_, f3dDevice* device_,
                                                   f3dxEffectPool* pool_, const char* directory_,
                                                   const char* archivePath)
    : layer(layer_), device(device_), directory(directory_), pool(pool_) {
    // Must come before LoadEffects, whose sink interns names. It is paired with the Shutdown that
    // ends the destructor.
    fName::Init();
    if (pool) pool->AddRef();
    viewMatrix = Matrix44::Identity();
    viewRows[0] = Vector4(1.0f, 1.0f, 1.0f, 1.0f);
    viewRows[1] = Vector4(16.0f, 16.0f, 0.0f, 0.0f);
    viewRows[2] = Vector4(16.0f, 16.0f, 0.0f, 0.0f);
    viewRows[3] = Vector4(1.0f, 1.0f, 0.0f, 0.0f);
    viewRows[4] = Vector4(0.0f, 0.0f, 0.0f, 0.0f);

    // Without a device there is no sampler, so CreateDefaultTextures later makes no bindings.
    if (device) defaultSampler = device->CreateSamplerState(f3dSamplerDesc());
    LoadEffects(archivePath);
    // Depends on globalEffect, which LoadEffects sets. A failed load leaves every handle null.
    FindHandles();

    SetHardSkinning(false);
    SetInstancingMode(0);
    SetShadowBias(0.01f, 0.01f);
    SetEnvmapParams(0.0f, 3.0f, 1.0f);
    SetPixelScale(1.0f);

    // Must come before ResetFrameTextures, which binds the cube and the white texture made here.
    CreateDefaultTextures();
    ResetFrameTextures();
}

fFragmentGlobalConstants::~fFragmentGlobalConstants() {
    if (device) {
        // Bindings are released through the device before the textures they refer to.
        if (whiteBinding) device->ReleaseTextureBinding(whiteBinding);
        if (blackBinding) device->ReleaseTextureBinding(blackBinding);
    }
    if (whiteTexture) whiteTexture->Release();
    if (blackTexture) blackTexture->Release();
    if (defaultEnvironmentCube) defaultEnvironmentCube->Release();
    if (defaultSampler) defaultSampler->Release();
    // Each key carries the name reference AddEffect took with fName::Intern. It is dropped here
    // alongside the effect's reference.
    for (auto it = registry.Begin(); it != registry.End(); ++it) {
        if (it->value) it->value->Release();
        fName(it->key).Release();
    }
    registry.Clear();
    // The global effect was one of the registry's values and was released in the loop above.
    globalEffect = nullptr;
    if (pool) pool->Release();
    // Comes last, after every key's name reference has been released.
    fName::Shutdown();
}

bool fFragmentGlobalConstants::LoadEffects(const char* archivePath) {
    // No pool or no path returns false without a report and leaves the registry empty.
    if (!pool || !archivePath) return false;
    RegistrySink sink(this);
    if (!f3dxEffectArchive::Load(pool, archivePath, &sink)) {
        ReportConstants("The effect archive could not be read", "fFragmentGlobalConstants::LoadEffects");
        return false;
    }
    // Null when the archive has no "GlobalInclude" entry. FindHandles then finds nothing.
    globalEffect = GetEffect(kGlobalEffectName);
    for (auto it = registry.Begin(); it != registry.End(); ++it)
        if (it->value && it->value != globalEffect) it->value = pool->Intern(it->value);
    return true;
}

void fFragmentGlobalConstants::AddEffect(const char* name, f3dxEffect* effect) {
    // Intern takes a name reference. An insert keeps that reference as the key; any other path
    // releases it below.
    const fName id = fName::Intern(name);
    // A false second result means the key was already present, so the entry inserted first wins.
    if (!id.IsEmpty() && registry.Insert(id.Handle(), effect).second) return;
    // An unnamed entry, a name already taken or no memory: the first stays.
    if (effect) effect->Release();
    id.Release();
}

f3dxEffect* fFragmentGlobalConstants::GetEffect(const char* name) const {
    // Find does not create a name, so an unknown name returns null without touching the name
    // table. The const_cast exists only because the map's Find is non-const.
    const fName id = fName::Find(name);
    if (id.IsEmpty()) return nullptr;
    auto& map = const_cast<fTreeMap<uint16_t, f3dxEffect*>&>(registry);
    auto it = map.Find(id.Handle());
    return it == map.End() ? nullptr : it->value;
}

f3dxEffect* fFragmentGlobalConstants::FindEffect(fName material, const fFragmentPassGroup* group,
                                                 bool* foundEmpty) const {
    if (foundEmpty) *foundEmpty = false;
    if (!group) return nullptr;
    auto& map = const_cast<fTreeMap<uint16_t, f3dxEffect*>&>(registry);
    const char* base = material.Text();
    for (uint32_t i = 0; i < group->GetTechniqueNameCount(); ++i) {
        const char* suffix = group->GetTechniqueName(i).CStr();
        char text[512];
        // Concatenates the material and technique names, for example "Rock" with "_Shadow" gives
        // "Rock_Shadow". A null part counts as empty.
        const int n = std::snprintf(text, sizeof text, "%s%s", base ? base : "", suffix ? suffix : "");
        // A result that would not fit in 511 characters, or a formatting error, skips that
        // technique.
        if (n < 0 || static_cast<size_t>(n) >= sizeof text) continue;
        const fName id = fName::Find(text);
        if (id.IsEmpty()) continue;
        auto it = map.Find(id.Handle());
        if (it == map.End()) continue;
        // The first entry that exists ends the search even when it holds null. Later techniques
        // are not tried, and the caller learns of the empty entry through foundEmpty.
        if (!it->value && foundEmpty) *foundEmpty = true;
        return it->value;
    }
    return nullptr;
}

void fFragmentGlobalConstants::FindHandles() {
    if (!globalEffect) return;
    for (uint32_t i = 0; i < kHandleCount; ++i) handles[i] = globalEffect->FindParameter(nullptr, kHandleNames[i], true);
    const f3dxParameter* gamma = globalEffect->FindParameter(nullptr, "gUseHardwareGammaWrites", true);
    // The flag is read as the raw word at the parameter's location, so any nonzero value means
    // true. A missing or aggregate parameter leaves hardwareGamma at 0.
    if (gamma && !gamma->IsAggregate()) hardwareGamma = *globalEffect->GetWord(gamma->location) != 0;
    // ArrayCount gives 0 for a missing or non-array parameter, which caps the lights at zero.
    maxDirectionalLights = ArrayCount(kDirectionalLightDir);
    maxSpotLights = ArrayCount(kSpotLightPos);
    // Fog counts as available only when every one of its parameters was found.
    groundFogAvailable = handles[kGroundFogColour] && handles[kGroundFogData0];
    distanceFogAvailable = handles[kFogEnabled] && handles[kDistanceFogData0] && handles[kDistanceFogColour];
}

void fFragmentGlobalConstants::CreateDefaultTextures() {
    if (!device) return;
    defaultEnvironmentCube = CreateFilledTexture(device, true, 0);
    blackTexture = CreateFilledTexture(device, false, 0);
    whiteTexture = CreateFilledTexture(device, false, 0xFFFFFFFFu);
    // One report covers any failure. Bindings below are made only for the textures that exist.
    if (!defaultEnvironmentCube || !blackTexture || !whiteTexture)
        ReportConstants("A default texture could not be created", "fFragmentGlobalConstants::CreateDefaultTextures");
    if (blackTexture && defaultSampler) blackBinding = device->CreateTextureBinding(blackTexture, defaultSampler);
    if (whiteTexture && defaultSampler) whiteBinding = device->CreateTextureBinding(whiteTexture, defaultSampler);
}

void fFragmentGlobalConstants::ResetFrameTextures() {
    BindTexture(kEnvmapTexture, defaultEnvironmentCube);
    // A null texture binds with count 0, which empties the slot.
    BindTexture(kDirectionalShadowMapTexture, nullptr);
    BindTexture(kSpotShadowMapTexture, nullptr);
    BindTexture(kShadowBoxMapTexture, nullptr);
    // White stands for no shadow until SetShadowMask supplies a mask.
    BindTexture(kDeferredShadowTexture, whiteTexture);
}
