// The lighting context of a drawn object: what the per-object lighting
// reads when it sets the lighting constants of a draw. A material embeds
// one and points at it. Every source is optional (null); the lights and
// sources are the records of fRenderLightSources.h.
#pragma once
#include <cstdint>

class f3dTexture;
class f3dDevice;
struct fRenderDirectionalLight;
struct fRenderSpotLight;
struct fRenderPointLight;
struct fRenderShadowBoxSource;
struct fRenderLightMappingSource;
struct fRenderGroundFogSource;
struct fRenderFogRecord;
class fRenderLightingHook;

struct fRenderLightingContext {
    static constexpr uint32_t kMaxDirectionalLights = 12;
    static constexpr uint32_t kMaxSpotLights = 4;
    static constexpr uint32_t kMaxPointLights = 4;
    static constexpr uint32_t kNoLightSet = 0xFFFFFFFF;

    f3dTexture* environmentTexture = nullptr;
    const float* ambientColour = nullptr;  // three floats
    const fRenderShadowBoxSource* shadowBox = nullptr;
    const fRenderLightMappingSource* lightMapping = nullptr;
    const fRenderGroundFogSource* groundFog = nullptr;
    const fRenderFogRecord* fog = nullptr;
    f3dTexture* lightIndexTexture = nullptr;
    fRenderLightingHook* hook = nullptr;  // told after the lighting is set
    uint32_t lightSet = kNoLightSet;
    const fRenderDirectionalLight* directionalLights[kMaxDirectionalLights] = {};
    const fRenderSpotLight* spotLights[kMaxSpotLights] = {};
    const fRenderPointLight* pointLights[kMaxPointLights] = {};
    uint8_t directionalCount = 0;
    uint8_t spotCount = 0;
    uint8_t pointCount = 0;
};
