// fFragmentGlobalConstants: the scene constants. It loads the effect
// archive, keeps every effect by name, finds the handles of the global
// parameters that every fragment shader reads (all of them parameters of
// the archive's "GlobalInclude" effect), gives them their start values and
// default textures, resets the per-frame textures and offers the setters
// that the scene drawing calls. A handle that was not found is never
// written through: with an unreadable archive every setter writes nothing.
#pragma once
#include <cstdint>

#include "core/cont/fTreeMap.h"
#include "core/math/Matrix44.h"
#include "core/name/fName.h"
#include "core/str/fString.h"
#include "render/f3dx/f3dxParameter.h"

class f3dDevice;
class f3dSamplerState;
class f3dTexture;
class f3dTextureBinding;
class f3dxEffect;
class f3dxEffectPool;
class fFragmentNode;
class fFragmentPassGroup;
class fFragmentView;
class fRenderLayerBase;

class fFragmentGlobalConstants {
public:
    // The global parameters, in handle order.
    enum Handle : uint32_t {
        kEnableHardSkinning,
        kCameraDistance, kCameraPos, kCameraRight, kCameraUp, kCameraForward, kCameraClipData,
        kWorldToClipMatrix, kLightingToClipMatrix, kViewMotionCorrectionLS, kScreenSize,
        kAmbientColour,
        kHasDirectionalLights, kNumDirectionalLights, kDirectionalLightDir, kDirectionalLightDiffuse,
        kDirectionalLightSpecular,
        kNumDirectionalShadows, kDirectionalShadowUs, kDirectionalShadowVs, kDirectionalShadowDepths,
        kDirectionalShadowEndDistances, kDirectionalShadowFadeData, kDirectionalShadowMapSizes,
        kDirectionalShadowFrustumSelect,
        kDirectionalShadowMapTexture,
        kHasSpotLights, kNumSpotLights, kSpotLightPos, kSpotLightDir, kSpotLightDiffuse, kSpotLightSpecular,
        kSpotLightData,
        kNumSpotShadows, kSpotShadowTransform, kSpotShadowViewport, kSpotShadowData,
        kSpotShadowMapTexture, kGlobalShadowMapTexture,
        kGlobalShadowTransform, kGlobalShadowScaleOffset, kGlobalShadowOpacity,
        kShadowBoxTransform, kShadowBoxData, kShadowBoxMapSize, kShadowBoxEnabled,
        kShadowBoxMapTexture,
        kGroundFogColour, kGroundFogData0, kFogEnabled, kDistanceFogData0, kDistanceFogColour,
        kInstancingMode,
        kDeferredShadowTexture,
        kShadowTint,
        kShadowBiasParams,
        kEnvmapTexture,
        kEnvmapParams,
        kPixelScale,
        kHandleCount
    };
    static const char* const kHandleNames[kHandleCount];
    static constexpr uint32_t kViewRows = 5;
    // Vertex-shader registers of the view rows, object transforms and skinning.
    static constexpr uint32_t kObjectTransformRegister = 8;
    static constexpr uint32_t kSkinningRegister = 16;

    // Stores what it is given (one reference on the pool), creates the
    // default sampler state, loads the archive, finds the handles, writes
    // the start values, creates the default textures and resets the frame
    // textures. An archive that cannot be read leaves the registry empty.
    fFragmentGlobalConstants(fRenderLayerBase* layer, f3dDevice* device, f3dxEffectPool* pool, const char* directory,
                             const char* archivePath);
    virtual ~fFragmentGlobalConstants();
    fFragmentGlobalConstants(const fFragmentGlobalConstants&) = delete;
    fFragmentGlobalConstants& operator=(const fFragmentGlobalConstants&) = delete;

    // Loads the archive into the registry; the global effect is its
    // "GlobalInclude" entry and every other effect is replaced by its
    // interned equivalent. False when the archive cannot be read.
    bool LoadEffects(const char* archivePath);
    // The archive sink: a new name takes the effect; a name already
    // registered keeps its first effect and the new one is released.
    void AddEffect(const char* name, f3dxEffect* effect);
    // The effect of the first registry entry named the material's name
    // followed by one of the group's technique names, in the group's order;
    // null with *foundEmpty set when that entry holds no effect, null with
    // it clear when no entry exists. Makes no name.
    f3dxEffect* FindEffect(fName material, const fFragmentPassGroup* group, bool* foundEmpty) const;
    // The registry entry of a name; null when absent or empty.
    f3dxEffect* GetEffect(const char* name) const;
    uint32_t GetEffectCount() const { return registry.Count(); }

    void SetHardSkinning(bool on);
    // 8 (velocity) while a velocity view draws, else 17.
    uint32_t PassMode() const { return velocityView ? 8u : 17u; }
    void SetInstancingMode(uint32_t mode);
    void SetShadowBias(float a, float b);
    // Null binds the white texture (no shadow).
    void SetShadowMask(f3dTexture* texture);
    // Writes (a, c, b).
    void SetEnvmapParams(float a, float b, float c);
    // Writes (s, 1 / s).
    void SetPixelScale(float s);
    // The camera constants of a node's draws from the view's camera: the
    // camera rows and position, the clip data, the world-to-clip,
    // lighting-to-clip and view-motion matrices, the node's requested
    // target size; the view block's two matrices and the velocity-view flag.
    void SetCameraConstants(const fFragmentNode* node, fFragmentView* view);
    // Uploads the view rows to vertex-shader registers c0-c4.
    void SetupView();
    // World and previous world to c8-c11 and c12-c15, transposed, their
    // translations made relative to the camera position.
    void SetObjectTransforms(const Matrix44& world, const Matrix44& previousWorld);
    // From c16: the header row, then for each bone (through the index table
    // when given) three rows of bone x world relative to the camera, and
    // with the velocity flag three rows of the previous pair after them.
    // Bones that would reach past the register file are not written.
    void SetSkinningMatrices(const Matrix44& world, const Matrix44& previousWorld, const Matrix44* bones,
                             const Matrix44* previousBones, const uint16_t* boneIndices, uint32_t count,
                             uint32_t first);
    // The environment cube, empty shadow maps and the white shadow mask.
    void ResetFrameTextures();

    // The view offset: the fourth components of the first three rows of
    // the view block's second matrix (minus the camera position).
    Vector4 ViewOffset() const;
    const f3dxParameter* GetHandle(Handle h) const { return handles[h]; }

    // Writers that skip a missing handle, a global effect that is absent
    // and a parameter of the wrong kind; rows are 16 bytes apart.
    void WriteRows(const f3dxParameter* p, const Vector4* rows, uint32_t count);
    void WriteVector(Handle h, float x, float y = 0.0f, float z = 0.0f, float w = 0.0f);
    void WriteWord(Handle h, uint32_t word);
    // Element i of an array (or i = 0 of a plain parameter); null outside.
    const f3dxParameter* Element(Handle h, uint32_t i) const;
    void WriteElement(Handle h, uint32_t i, const Vector4* rows, uint32_t count);
    // Binds a texture (null empties the slot), or the first of an array's
    // elements (the rest emptied).
    void BindTexture(Handle h, f3dTexture* texture);
    void BindTextures(Handle h, f3dTexture* const* textures, uint32_t count);
    void BindParameter(const f3dxParameter* p, f3dTexture* const* textures, uint32_t count);
    // Elements of an array parameter; 0 when missing or not an array.
    uint32_t ArrayCount(Handle h) const;
    // Values a parameter holds: an array's elements, else 1; 0 when missing.
    uint32_t ElementCount(Handle h) const { return handles[h] ? (handles[h]->IsAggregate() ? ArrayCount(h) : 1) : 0; }

    fRenderLayerBase* layer;
    f3dDevice* device;
    fString directory;
    f3dxEffectPool* pool;
    f3dxEffect* globalEffect = nullptr;
    const f3dxParameter* handles[kHandleCount] = {};
    uint32_t maxDirectionalLights = 0;
    uint32_t maxSpotLights = 0;
    uint8_t groundFogAvailable = 0;
    uint8_t distanceFogAvailable = 0;
    f3dSamplerState* defaultSampler = nullptr;
    f3dTexture* defaultEnvironmentCube = nullptr;
    // The view block, written by the pass set-up.
    Matrix44 viewMatrix;
    Matrix44 viewOffsetMatrix;
    Vector4 viewRows[kViewRows];
    uint8_t hardSkinning = 0;
    uint8_t hardwareGamma = 0;
    uint8_t viewRowsDirty = 1;
    uint32_t minDirectionalLights = 0;  // the directional arrays are filled with zero entries up to it
    uint8_t shadowFallback = 0;         // an object without shadowed lights gets one white shadow
    f3dTexture* blackTexture = nullptr;
    f3dTexture* whiteTexture = nullptr;
    f3dTextureBinding* blackBinding = nullptr;
    f3dTextureBinding* whiteBinding = nullptr;
    fTreeMap<uint16_t, f3dxEffect*> registry;
    uint8_t velocityView = 0;

private:
    void FindHandles();
    void CreateDefaultTextures();
};
