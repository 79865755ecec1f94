/*
 * Sets up the lighting parameters that sit beyond the scene constants: light-indexed textures and
 * transform, the light set offset, light mapping, and fur shells. It then fills a drawn object's
 * lighting from its material's context. The constructor finds each handle by name in the global
 * effect, so any of them may be null, and writes starting values. ResetFrame drops the held
 * light-texture references and restores default bindings. SetObjectLighting and
 * SetObjectLightIndex run for each material; with a null material or context they write neutral
 * values instead.
 */
#include "render/fragment/fFragmentLightIndexedLighting.h"

#include <algorithm>

#include "render/f3d/f3dDevice.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/fragment/fRenderLightSources.h"
#include "render/fragment/fRenderLightingContext.h"
#include "render/fragment/fRenderMaterial.h"

// The order must match LidlHandle. The first kLidlTextureCount names are the texture slots, which
// SetLightIndexTextures and ResetFrame index directly.
const char* const fFragmentLightIndexedLighting::kLidlNames[kLidlHandleCount] = {
    "gLidlLightPosTexture", "gLidlLightPosTextureXY", "gLidlLightPosTextureZW", "gLidlLightSpotTexture",
    "gLidlLightColourTexture", "gLidlLightIndexTexture", "gLidlTransform", "gLidlSetOffset", "gLidlIntensity",
    "gLidlMode"};

const char* const fFragmentLightIndexedLighting::kLightMapNames[kLightMapHandleCount] = {
    "gAmbientMapTexture", "gAmbientMapInteriorTexture", "gLightMappingAutoUVScaleOffset",
    "gLightMappingExteriorOcclusionColour", "gLightMappingExteriorAOParams",
    "gLightMappingInteriorOcclusionColour", "gLightMappingInteriorAOParams"};

namespace {
// SetLightSet multiplies by this. For example, n = 2 gives 2.5 * kOneOver33 = 0.0758, the middle
// of the range 2/33 to 3/33.
constexpr float kOneOver33 = 0.030303031f;
}

fFragmentLightIndexedLighting::fFragmentLightIndexedLighting(fRenderLayerBase* layer_, f3dDevice* device_,
                                                             f3dxEffectPool* pool_, const char* directory_,
                                                             const char* archivePath)
    : fFragmentGlobalConstants(layer_, device_, pool_, directory_, archivePath) {
    // Without a global effect every lookup gives null, and later writes and binds receive those
    // null handles.
    auto find = [this](const char* name) {
        return globalEffect ? globalEffect->FindParameter(nullptr, name, true) : nullptr;
    };
    for (uint32_t i = 0; i < kLidlHandleCount; ++i) lidlHandles[i] = find(kLidlNames[i]);
    furShellData = find("gFurShellData");
    // The starting state is light set 0, no light textures, an identity transform and intensity 0.
    SetLightSet(0);
    f3dTexture* const none[kLidlTextureCount] = {};
    SetLightIndexTextures(none, Matrix44::Identity(), 0.0f);
    for (uint32_t i = 0; i < kLightMapHandleCount; ++i) {
        lightMapHandles[i] = find(kLightMapNames[i]);
        // Light mapping counts as available when any one of its names is found. The defaults below
        // then write through every one of its handles.
        if (lightMapHandles[i]) lightMappingAvailable = 1;
    }
    if (lightMappingAvailable) {
        Write(lightMapHandles[kLightMappingExteriorOcclusionColour], 0.0f, 0.0f, 0.0f);
        Write(lightMapHandles[kLightMappingInteriorOcclusionColour], 0.0f, 0.0f, 0.0f);
        Write(lightMapHandles[kLightMappingExteriorAOParams], 1.0f, 0.0f, 1.0f, 1.0f);
        Write(lightMapHandles[kLightMappingInteriorAOParams], 1.0f, 0.0f, 1.0f);
    }
    ResetFrame();
}

fFragmentLightIndexedLighting::~fFragmentLightIndexedLighting() {
    // ResetFrame releases the light textures before the default index texture's own reference is
    // given up.
    ResetFrame();
    if (defaultLightIndexTexture) defaultLightIndexTexture->Release();
    defaultLightIndexTexture = nullptr;
}

void fFragmentLightIndexedLighting::Write(const f3dxParameter* p, float x, float y, float z, float w) {
    const Vector4 row(x, y, z, w);
    WriteRows(p, &row, 1);
}

void fFragmentLightIndexedLighting::Bind(const f3dxParameter* p, f3dTexture* texture) {
    // A null texture binds a count of zero rather than a null entry.
    BindParameter(p, &texture, texture ? 1 : 0);
}

void fFragmentLightIndexedLighting::SetLightIndexTextures(f3dTexture* const textures[kLidlTextureCount],
                                                          const Matrix44& transform, float intensity) {
    for (uint32_t i = 0; i < kLidlTextureCount; ++i) {
        f3dTexture* t = textures ? textures[i] : nullptr;
        // The new texture is referenced before the old one is released, so passing the texture
        // already held does not drop it to zero in between.
        if (t) t->AddRef();
        if (lidlTextures[i]) lidlTextures[i]->Release();
        lidlTextures[i] = t;
        Bind(lidlHandles[i], t);
    }
    WriteRows(lidlHandles[kLidlTransform], transform.row, 4);
    Write(lidlHandles[kLidlIntensity], intensity);
}

void fFragmentLightIndexedLighting::SetLightSet(uint32_t n) {
    Write(lidlHandles[kLidlSetOffset], (float(n) + 0.5f) * kOneOver33);
}

void fFragmentLightIndexedLighting::ResetFrame() {
    if (lightMappingAvailable) {
        Bind(lightMapHandles[kAmbientMapTexture], whiteTexture);
        Bind(lightMapHandles[kAmbientMapInteriorTexture], whiteTexture);
    }
    for (uint32_t i = 0; i < kLidlTextureCount; ++i) {
        if (lidlTextures[i]) lidlTextures[i]->Release();
        lidlTextures[i] = nullptr;
        Bind(lidlHandles[i], nullptr);
    }
    // The index texture (index 5) lies outside the texture loop (0 to 4), so it alone gets the
    // default rather than being emptied.
    Bind(lidlHandles[kLidlLightIndexTexture], defaultLightIndexTexture);
}

void fFragmentLightIndexedLighting::ResetViewConstants() {
    viewRows[0] = Vector4(1.0f, 0.0f, 1.0f, 0.0f);
    viewRows[1] = Vector4(16.0f, 16.0f, 0.0f, 0.0f);
    viewRows[2] = Vector4(16.0f, 16.0f, 0.0f, 0.0f);
    // Marking the rows dirty makes SetupView upload them along with the identity transforms.
    viewRowsDirty = 1;
    const Matrix44 identity = Matrix44::Identity();
    SetObjectTransforms(identity, identity);
    SetupView();
}

void fFragmentLightIndexedLighting::SetObjectLighting(const fRenderMaterial* material) {
    const fRenderLightingContext* e = material ? material->lighting : nullptr;
    // With no context, everything still gets a value: zero ambient, the default cube map, and
    // minDirectionalLights empty directional entries. Spots, the shadow box and ground fog are all
    // turned off.
    if (!e) {
        WriteVector(kAmbientColour, 0.0f, 0.0f, 0.0f);
        BindTexture(kEnvmapTexture, defaultEnvironmentCube);
        GatherDirectionalLights(nullptr);
        ClearSpotLights();
        WriteWord(kShadowBoxEnabled, 0);
        ClearGroundFog();
        return;
    }
    if (e->ambientColour) WriteVector(kAmbientColour, e->ambientColour[0], e->ambientColour[1], e->ambientColour[2]);
    else WriteVector(kAmbientColour, 0.0f, 0.0f, 0.0f);
    BindTexture(kEnvmapTexture, e->environmentTexture ? e->environmentTexture : defaultEnvironmentCube);
    GatherDirectionalLights(e);
    GatherSpotLights(e);
    if (e->shadowBox) SetShadowBox(*e->shadowBox);
    else WriteWord(kShadowBoxEnabled, 0);
    if (e->groundFog) SetGroundFog(*e->groundFog);
    else if (groundFogAvailable) ClearGroundFog();
    if (e->fog) {
        WriteWord(kFogEnabled, e->fog->enabled != 0 ? 1u : 0u);
        WriteRows(handles[kDistanceFogData0], &e->fog->data, 1);
        WriteRows(handles[kDistanceFogColour], &e->fog->colour, 1);
    } else if (distanceFogAvailable) {
        WriteWord(kFogEnabled, 0);
    }
    // The hook runs after every lighting constant for this object has been written.
    if (e->hook) e->hook->OnLightingSet(device);
}

void fFragmentLightIndexedLighting::SetObjectLightIndex(const fRenderMaterial* material) {
    const fRenderLightingContext* e = material ? material->lighting : nullptr;
    if (!e) {
        if (lightMappingAvailable) Bind(lightMapHandles[kAmbientMapTexture], whiteTexture);
        Bind(lidlHandles[kLidlLightIndexTexture], defaultLightIndexTexture);
        return;
    }
    if (lightMappingAvailable) SetLightMapping(e);
    Bind(lidlHandles[kLidlLightIndexTexture], e->lightIndexTexture ? e->lightIndexTexture : defaultLightIndexTexture);
    // kNoLightSet keeps whatever set offset the previous object left.
    if (e->lightSet != fRenderLightingContext::kNoLightSet) SetLightSet(e->lightSet);
}

void fFragmentLightIndexedLighting::SetLightMapping(const fRenderLightingContext* context) {
    const fRenderLightMappingSource* a = context ? context->lightMapping : nullptr;
    if (a) {
        Write(lightMapHandles[kLightMappingAutoUVScaleOffset], a->autoUVScaleOffset[0], a->autoUVScaleOffset[1],
              a->autoUVScaleOffset[2], a->autoUVScaleOffset[3]);
        Bind(lightMapHandles[kAmbientMapTexture], a->ambientMap ? a->ambientMap : whiteTexture);
        return;
    }
    // Without a source, the scale offset (1, 1, 0, 0) and the white map are written.
    Write(lightMapHandles[kLightMappingAutoUVScaleOffset], 1.0f, 1.0f, 0.0f, 0.0f);
    Bind(lightMapHandles[kAmbientMapTexture], whiteTexture);
}

void fFragmentLightIndexedLighting::SetGroundFog(const fRenderGroundFogSource& source) {
    const Vector4 o = ViewOffset();
    WriteVector(kGroundFogColour, source.colour.x, source.colour.y, source.colour.z);
    // Only the first fog value is shifted, by the view offset's y.
    WriteVector(kGroundFogData0, source.data.x + o.y, source.data.y, source.data.z);
}

void fFragmentLightIndexedLighting::ClearGroundFog() {
    WriteVector(kGroundFogColour, 0.0f, 0.0f, 0.0f);
    WriteVector(kGroundFogData0, 0.0f, 0.0f, 0.0f);
}

void fFragmentLightIndexedLighting::SetShadowTint(const Vector4& c) {
    // Each channel maps into -1..0: for example, 0.25 gives -0.75, and 2 clamps to 1 and gives 0.
    auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f) - 1.0f; };
    WriteVector(kShadowTint, unit(c.x), unit(c.y), unit(c.z), 1.0f);
}

void fFragmentLightIndexedLighting::ClearSpotLights() {
    WriteWord(kHasSpotLights, 0);
    WriteWord(kNumSpotLights, 0);
    WriteWord(kNumSpotShadows, 0);
}
