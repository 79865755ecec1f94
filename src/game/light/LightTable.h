// LightTable: the application's owner of the scene's lights. Scripts and
// game objects create named point lights and switch them by handle; every
// frame the table fades switched lights in and out with a flicker and keeps
// at most three attached to its four receivers (four while the fire light is
// requested). It also holds the directional sun lights, the two ambient
// colours and the ambient scale of the spherical-harmonics lighting. One
// table exists at a time, reached through Get().
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "core/str/fString.h"
#include "render/fragment/fRenderLightSources.h"

class f3dDevice;
class fFragmentRenderLayer;
class fFragmentSceneNode;
class fRenderMaterial;
class fRenderNode;
struct f3dColour;
struct f3dxParameter;
struct fFragmentDirectionalShadowRecord;

class LightTable {
public:
    static constexpr uint32_t kLive = 4;                 // flags: the table is live
    static constexpr uint32_t kReceiverCount = 4;
    static constexpr uint32_t kDirectionalSlots = 4;
    static constexpr uint32_t kFreeHandle = 0xFFFFFFFFu;
    static constexpr uint32_t kFullBrightness = 208;     // flicker from here on
    static constexpr uint32_t kMaxAttached = 3;          // four with the fire light requested

    // One receiver: a render node and the material through whose lighting
    // context lights reach what the node draws (null without a pass group).
    struct Receiver {
        fRenderNode* node = nullptr;
        fRenderMaterial* material = nullptr;
    };

    // One point-light slot; a free slot has no light and handle -1.
    struct Slot {
        fRenderPointLight* light = nullptr;
        uint32_t handle = kFreeHandle;
        fString name;
        uint8_t attached = 0;
        uint8_t requested = 0;
        uint32_t mode = 0;        // 3 for a lit light; at least 2 attaches, above 2 stays at 0
        uint32_t brightness = 0;  // 0 to 255
    };

    // A directional (sun) light in its slot, with the shadow record that
    // owns its shadow set when it has one.
    struct Directional {
        fString name;
        fRenderDirectionalLight* light = nullptr;
        float angle = 0.0f;
        fFragmentDirectionalShadowRecord* shadow = nullptr;
    };

    // The receivers are the mesh node, the second material node, the
    // landscape node and the first material node, in that order. The
    // pipeline's shadow tint becomes black; the start value of
    // "gSHLighting_AmbientScale" is read as the default ambient scale.
    // Shadow-casting sun lights add their shadow sets to shadowScene when
    // the shadow quality is above 0. Any argument may be null.
    LightTable(fFragmentRenderLayer* layer, fRenderNode* meshNode, fRenderNode* secondMaterialNode,
               fRenderNode* landscapeNode, fRenderNode* firstMaterialNode, f3dDevice* device, int32_t shadowQuality,
               fFragmentSceneNode* shadowScene = nullptr);
    // Detaches and frees every light, its shadow sets and the receivers'
    // materials.
    virtual ~LightTable();
    LightTable(const LightTable&) = delete;
    LightTable& operator=(const LightTable&) = delete;

    // The table made last and not yet destroyed; null when none.
    static LightTable* Get();

    bool IsLive() const { return (flags & kLive) != 0; }
    // A new handle (never 0), or 0 when the table is not live.
    uint32_t Create(const char* name, int32_t lit);
    // The light of a live handle; null for a stale handle or a table that is
    // not live.
    fRenderPointLight* Get(uint32_t handle) const;
    // Requests or releases the light; the three-argument form also stores
    // the slot's mode. False for a stale handle.
    bool SetActive(uint32_t handle, bool on);
    bool SetActive(uint32_t handle, bool on, uint32_t mode);
    // Stores the slot's mode. False for a stale handle.
    bool SetUserValue(uint32_t handle, uint32_t mode);
    // Detaches and frees the light; its slot becomes free.
    void Destroy(uint32_t handle);
    // Destroys the fire light when there is one.
    void ClearFireLight();
    // With on: makes the "Fire" light if needed, places it at (x, y, 0, 0)
    // and requests it; without: releases it.
    void UpdateFireLight(bool on, const Vector4& position);
    // Adds dt to the elapsed time and runs the per-frame step.
    void Update(float dt, float scale, bool flag);
    // Writes a changed ambient scale to the global constants.
    void PrepareRender();
    // A negative scale selects the start value; an unchanged one does nothing.
    void SetAmbientScale(float scale);
    // A directional light with the direction, the colour as four floats,
    // angle 45 and the shadow flag, in directional slot `slot` (a light
    // already there is released). False for a slot out of range.
    bool AddDirectionalLight(const char* name, const Vector4& direction, f3dColour colour, bool castsShadow,
                             uint32_t slot);
    // Ambient colour 0 or 1 from four floats.
    void SetAmbient(const float colour[4], uint32_t index);
    // The direction of the first directional light in slot order; false
    // without one.
    bool GetShadowDirection(Vector4* out) const;
    // The scene's model render node: the mesh-node receiver's node.
    fRenderNode* GetModelRenderNode() const { return receivers[0].node; }

    const Slot* GetSlot(uint32_t index) const { return index < slotCount ? &slots[index] : nullptr; }
    uint32_t GetSlotCount() const { return slotCount; }
    const Directional& GetDirectional(uint32_t slot) const { return directional[slot]; }
    const float* GetAmbient(uint32_t index) const { return ambient[index & 1]; }
    float GetAmbientScale() const { return ambientScale; }
    float GetDefaultAmbientScale() const { return defaultAmbientScale; }
    const Receiver& GetReceiver(uint32_t index) const { return receivers[index]; }

    fFragmentRenderLayer* layer;
    Receiver receivers[kReceiverCount];
    Directional directional[kDirectionalSlots];
    Slot* slots = nullptr;
    uint32_t slotCount = 0;
    uint32_t slotCapacity = 0;
    uint32_t attachedCount = 0;
    uint32_t creationCounter = 0;
    uint32_t fireHandle = 0;
    float elapsed = 0.0f;
    const f3dxParameter* ambientScaleHandle = nullptr;
    uint32_t flags = 0;

protected:
    // Writes the scale through "gSHLighting_AmbientScale".
    virtual void WriteAmbientScale(float scale);

private:
    Slot* Find(uint32_t handle) const;
    void Attach(Slot& slot);
    void Detach(Slot& slot);
    void Step();
    void ReleaseDirectional(uint32_t slot);
    void RebuildDirectionalLists();

    fFragmentSceneNode* shadowScene;
    int32_t shadowQuality;
    float ambient[2][4] = {};
    float defaultAmbientScale = 1.0f;
    float ambientScale = 1.0f;
    uint8_t ambientScaleSet = 0;
    uint8_t ambientScaleChanged = 0;
};
