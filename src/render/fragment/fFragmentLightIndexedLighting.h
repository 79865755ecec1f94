// fFragmentLightIndexedLighting: the scene constants plus the parameters of
// light-indexed lighting (a region's lights stored in textures and picked
// per pixel through an index texture), light mapping and fur shells, and
// the operations that set the lighting constants of one drawn object from
// its material's lighting context.
#pragma once
#include <cstdint>

#include "render/fragment/fFragmentGlobalConstants.h"

class fRenderMaterial;
struct fRenderGroundFogSource;
struct fRenderLightingContext;
struct fRenderShadowBoxSource;

class fFragmentLightIndexedLighting : public fFragmentGlobalConstants {
public:
    enum LidlHandle : uint32_t {
        kLidlLightPosTexture, kLidlLightPosTextureXY, kLidlLightPosTextureZW, kLidlLightSpotTexture,
        kLidlLightColourTexture, kLidlLightIndexTexture, kLidlTransform, kLidlSetOffset, kLidlIntensity,
        kLidlMode, kLidlHandleCount
    };
    enum LightMapHandle : uint32_t {
        kAmbientMapTexture, kAmbientMapInteriorTexture, kLightMappingAutoUVScaleOffset,
        kLightMappingExteriorOcclusionColour, kLightMappingExteriorAOParams,
        kLightMappingInteriorOcclusionColour, kLightMappingInteriorAOParams, kLightMapHandleCount
    };
    static const char* const kLidlNames[kLidlHandleCount];
    static const char* const kLightMapNames[kLightMapHandleCount];
    static constexpr uint32_t kLidlTextureCount = 5;

    fFragmentLightIndexedLighting(fRenderLayerBase* layer, f3dDevice* device, f3dxEffectPool* pool,
                                  const char* directory, const char* archivePath);
    ~fFragmentLightIndexedLighting() override;

    // Binds the five light textures (position, position XY, position ZW,
    // spot, colour; one reference each, null empties) and writes the
    // transform and intensity.
    void SetLightIndexTextures(f3dTexture* const textures[kLidlTextureCount], const Matrix44& transform,
                               float intensity);
    // (n + 0.5) / 33.
    void SetLightSet(uint32_t n);
    // End of every render step: the ambient maps take their defaults (with
    // light mapping), the light textures are emptied and the index texture
    // takes the default.
    void ResetFrame();
    // The view rows (1, 0, 1, 0), (16, 16, 0, 0), (16, 16, 0, 0), identity
    // object transforms, then the view upload.
    void ResetViewConstants();

    // The lighting of one object from its material's context (null: none).
    void SetObjectLighting(const fRenderMaterial* material);
    void SetObjectLightIndex(const fRenderMaterial* material);

    // Directional lights, shadowed ones first; at most as many entries as
    // the arrays hold.
    void GatherDirectionalLights(const fRenderLightingContext* context);
    // Spot lights (shadowed first), then point lights, then empty slots.
    void GatherSpotLights(const fRenderLightingContext* context);
    void SetShadowBox(const fRenderShadowBoxSource& source);
    void SetGroundFog(const fRenderGroundFogSource& source);
    void ClearGroundFog();
    void SetLightMapping(const fRenderLightingContext* context);
    // (clamp(c, 0, 1) - 1, 1).
    void SetShadowTint(const Vector4& colour);
    void ClearSpotLights();

    const f3dxParameter* GetLidlHandle(LidlHandle h) const { return lidlHandles[h]; }
    const f3dxParameter* GetLightMapHandle(LightMapHandle h) const { return lightMapHandles[h]; }

    const f3dxParameter* lidlHandles[kLidlHandleCount] = {};
    const f3dxParameter* lightMapHandles[kLightMapHandleCount] = {};
    uint8_t lightMappingAvailable = 0;
    const f3dxParameter* furShellData = nullptr;
    f3dTexture* defaultLightIndexTexture = nullptr;  // one reference, none at first
    f3dTexture* lidlTextures[kLidlTextureCount] = {};

private:
    // Writers of handles outside the scene constants' table.
    void Write(const f3dxParameter* p, float x, float y = 0.0f, float z = 0.0f, float w = 0.0f);
    void Bind(const f3dxParameter* p, f3dTexture* texture);
};
