// The lights and lighting sources a lighting context points at: plain
// records that the application's lighting fills and the per-object
// lighting reads. Positions, directions and colours use x, y and z; w is
// not read.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"

class f3dDevice;
class f3dTexture;

struct fRenderDirectionalLight {
    Vector4 direction;
    Vector4 colour;
    float specularIntensity = 0.0f;
    uint8_t shadowEnabled = 0;
    uint8_t castsShadows = 0;
    float endDistances[4] = {};     // of the four cascades
    Matrix44 shadowMatrices[3] = {};  // U, V and depth rows, one row a cascade
    float mapSizes[4] = {};
    float frustumSelect[4] = {};
    float fadeData[2] = {};
    f3dTexture* shadowMap = nullptr;
};

struct fRenderSpotLight {
    Vector4 position;
    Vector4 direction;
    Vector4 colour;
    float specularIntensity = 0.0f;
    float range = 0.0f;
    float falloffStart = 0.0f;
    float innerAngle = 0.0f;  // full cone angles, radians
    float outerAngle = 0.0f;
    Vector4 shadowViewport;
    Matrix44 shadowMatrix = {};
    float shadowData = 0.0f;
    uint8_t shadowEnabled = 0;
    f3dTexture* shadowMap = nullptr;
};

struct fRenderPointLight {
    Vector4 position;
    Vector4 colour;
    float specularIntensity = 0.0f;
    float range = 0.0f;
    float falloffStart = 0.0f;
};

// A box of world space whose shadow map darkens what lies inside it.
struct fRenderShadowBoxSource {
    Matrix44 box = {};  // world to box space, row-vector convention
    float s = 0.0f;
    float r = 0.0f;
    float mapSize[4] = {};
    f3dTexture* map = nullptr;
};

struct fRenderGroundFogSource {
    Vector4 colour;
    Vector4 data;  // x: the fog's height along the world's y axis
};

struct fRenderLightMappingSource {
    float autoUVScaleOffset[4] = {};
    f3dTexture* ambientMap = nullptr;
};

struct fRenderFogRecord {
    Vector4 colour;  // far colour
    Vector4 data;
    uint32_t enabled = 0;
};

// Told, with the device, once an object's lighting constants are set.
class fRenderLightingHook {
public:
    virtual ~fRenderLightingHook() = default;
    virtual void OnLightingSet(f3dDevice* device) = 0;
};
