/*
 * Holds the scene's lights. Point lights live in a growable slot array and are addressed by
 * handles that pack the slot index above a 16-bit serial. Up to four receiver materials, one per
 * non-null render node, carry lighting contexts that list the attached point lights and every
 * directional light. Create, SetActive and Destroy only change slot state; Step, run from Update,
 * fades requested lights in and out, flickers full ones, and attaches them to or detaches them
 * from the receivers within a cap. Directional lights sit in fixed slots, with optional shadow
 * maps, and the ambient scale reaches the global effect only in PrepareRender.
 */
#include "game/light/LightTable.h"

#include <cmath>
#include <new>
#include <utility>

#include "core/math/fRandom.h"
#include "render/f3d/f3dColour.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentShadowLists.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPassGroup.h"

namespace {

// This points to the most recently constructed table. The destructor clears it only while it still
// points to that table.
LightTable* g_lightTable = nullptr;

constexpr float kFireColour[4] = {1.0f, 0.75f, 0.0f, 1.0f};
constexpr float kFireRange = 6.0f;
constexpr float kFireFalloff = 3.0f;
constexpr float kSunAngle = 45.0f;
constexpr fFragmentShadowMapSettings kSunShadowMaps = {3, 1024};

// The handle's slot bits (16 to 30).
uint32_t LightHandleSlot(uint32_t handle) { return (handle >> 16) & 0x7FFFu; }

// Appends p to a context's pointer list unless it is there or the list is full.
template <class T, uint32_t N>
void JoinLightList(const T* (&list)[N], uint8_t& count, const T* p) {
    for (uint32_t i = 0; i < count; ++i)
        if (list[i] == p) return;
    // A pointer already in the list is not added twice, and once the list is full a new pointer is
    // dropped without notice.
    if (count < N) list[count++] = p;
}

// Takes p out of a context's pointer list, closing the gap.
template <class T, uint32_t N>
void LeaveLightList(const T* (&list)[N], uint8_t& count, const T* p) {
    for (uint32_t i = 0; i < count; ++i) {
        if (list[i] != p) continue;
        for (uint32_t j = i + 1; j < count; ++j) list[j - 1] = list[j];
        // For example, removing B from [A, B, C] with count 3 leaves [A, C], count 2, and nulls
        // the freed third entry.
        list[--count] = nullptr;
        return;
    }
}

}  // namespace

LightTable::LightTable(fFragmentRenderLayer* renderLayer, fRenderNode* meshNode, fRenderNode* secondMaterialNode,
                       fRenderNode* landscapeNode, fRenderNode* firstMaterialNode, f3dDevice* /*device*/,
                       int32_t quality, fFragmentSceneNode* scene)
    : layer(renderLayer), shadowScene(scene), shadowQuality(quality) {
    // The receivers follow this order, the same one MaterialTriple::FromLightTable reads by index.
    fRenderNode* const nodes[kReceiverCount] = {meshNode, secondMaterialNode, landscapeNode, firstMaterialNode};
    fRenderPassGroup* group = nullptr;
    // Every receiver material is made in the layer's first non-null pass group.
    if (layer)
        for (uint32_t g = 0; g < layer->groupCapacity && !group; ++g) group = layer->groups[g];
    for (uint32_t i = 0; i < kReceiverCount; ++i) {
        receivers[i].node = nodes[i];
        // A receiver with a null node, or a layer without a group, keeps its node but gets no
        // material, and the later loops skip it.
        if (!nodes[i] || !group) continue;
        receivers[i].material = new (std::nothrow) fRenderMaterial(group);
        if (receivers[i].material) receivers[i].material->context.ambientColour = ambient[0];
    }
    if (layer) {
        layer->SetShadowTint(Vector4(0.0f, 0.0f, 0.0f, 0.0f));
        if (layer->globalEffect) {
            // Without this parameter, defaultAmbientScale keeps its initial value and
            // WriteAmbientScale writes nothing.
            ambientScaleHandle = layer->globalEffect->FindParameter(nullptr, "gSHLighting_AmbientScale", true);
            if (ambientScaleHandle)
                defaultAmbientScale = *reinterpret_cast<const float*>(
                    layer->globalEffect->GetWord(ambientScaleHandle->location));
        }
    }
    ambientScale = defaultAmbientScale;
    // kLive is set last. Find, Create and the other guarded calls do nothing until it is set.
    flags |= kLive;
    g_lightTable = this;
}

LightTable::~LightTable() {
    for (uint32_t i = 0; i < slotCount; ++i)
        if (slots[i].light) Destroy(slots[i].handle);
    for (uint32_t s = 0; s < kDirectionalSlots; ++s) ReleaseDirectional(s);
    // The flag is cleared only after the Destroy calls above, because Destroy finds slots through
    // Find, which rejects every handle once the flag is off.
    flags &= ~kLive;
    delete[] slots;
    slots = nullptr;
    slotCount = slotCapacity = 0;
    for (Receiver& r : receivers) {
        if (r.material) r.material->Release();
        r.material = nullptr;
    }
    if (g_lightTable == this) g_lightTable = nullptr;
}

LightTable* LightTable::Get() { return g_lightTable; }

LightTable::Slot* LightTable::Find(uint32_t handle) const {
    if (!IsLive() || handle == 0 || handle == kFreeHandle) return nullptr;
    const uint32_t index = LightHandleSlot(handle);
    // A stale handle fails here once its slot is reused. For example, handle 0x20005 for slot 2 no
    // longer matches after the slot is refilled as 0x20009.
    if (index >= slotCount || slots[index].handle != handle) return nullptr;
    return &slots[index];
}

uint32_t LightTable::Create(const char* name, int32_t lit) {
    if (!IsLive()) return 0;
    uint32_t index = 0;
    while (index < slotCount && slots[index].light) ++index;
    if (index == slotCount) {
        // The index is shifted into bits 16 to 30, which allows 0x8000 slots.
        if (index >= 0x8000u) return 0;  // the handle has no room for more slots
        if (slotCount == slotCapacity) {
            const uint32_t need = slotCount + 1;
            const uint32_t grown = slotCapacity + slotCapacity / 2;
            // Capacity grows by half, and by at least one. For example, 0 becomes 1 and 4 becomes
            // 6.
            const uint32_t capacity = need > grown ? need : grown;
            Slot* bigger = new (std::nothrow) Slot[capacity];
            if (!bigger) return 0;
            // The slots are moved into the new array before the old one is deleted.
            for (uint32_t i = 0; i < slotCount; ++i) bigger[i] = std::move(slots[i]);
            delete[] slots;
            slots = bigger;
            slotCapacity = capacity;
        }
        ++slotCount;
    }
    auto* light = new (std::nothrow) fRenderPointLight;
    if (!light) return 0;
    light->range = 1.0f;
    // These defaults stay until the caller sets the light's range and falloff, as UpdateFireLight
    // does for the fire.
    light->falloffStart = 0.5f;
    // The counter's low 16 bits, skipping 0, keep the handle clear of the
    // slot bits and within what script numbers hold exactly.
    uint32_t serial = ++creationCounter & 0xFFFFu;
    // For example, a counter at 0xFFFF steps to 0x10000, which masks to 0, so it steps again and
    // the serial becomes 1.
    if (serial == 0) serial = ++creationCounter & 0xFFFFu;
    Slot& slot = slots[index];
    slot.light = light;
    // For example, slot 3 with serial 7 gives handle 0x30007. A non-zero serial keeps every live
    // handle away from 0.
    slot.handle = (index << 16) | serial;
    slot.name = name;
    slot.attached = 0;
    slot.requested = 0;
    slot.brightness = 0;
    // Mode 3 keeps a faded, unrequested light attached at brightness 0, where mode 0 is detached.
    // Step attaches only modes of 2 and above, so a mode-0 light waits for SetActive with a mode
    // or for SetUserValue.
    slot.mode = lit > 0 ? 3u : 0u;
    return slot.handle;
}

fRenderPointLight* LightTable::Get(uint32_t handle) const {
    const Slot* slot = Find(handle);
    return slot ? slot->light : nullptr;
}

bool LightTable::SetActive(uint32_t handle, bool on) {
    Slot* slot = Find(handle);
    if (!slot) return false;
    // Only the request changes here, and Step later fades the light in or out.
    slot->requested = on ? 1 : 0;
    return true;
}

bool LightTable::SetActive(uint32_t handle, bool on, uint32_t mode) {
    Slot* slot = Find(handle);
    if (!slot) return false;
    slot->requested = on ? 1 : 0;
    slot->mode = mode;
    return true;
}

bool LightTable::SetUserValue(uint32_t handle, uint32_t mode) {
    Slot* slot = Find(handle);
    if (!slot) return false;
    slot->mode = mode;
    return true;
}

void LightTable::Destroy(uint32_t handle) {
    Slot* slot = Find(handle);
    if (!slot) return;
    // The light is detached before it is deleted, so no receiver's list keeps a pointer to it.
    if (slot->attached) Detach(*slot);
    delete slot->light;
    slot->light = nullptr;
    // kFreeHandle makes Find reject the old handle. The null light lets Create reuse the slot.
    slot->handle = kFreeHandle;
    slot->name = fString();
    slot->requested = 0;
    slot->brightness = 0;
    slot->mode = 0;
    if (fireHandle == handle) fireHandle = 0;
}

void LightTable::ClearFireLight() {
    if (fireHandle) Destroy(fireHandle);
    fireHandle = 0;
}

void LightTable::UpdateFireLight(bool on, const Vector4& position) {
    if (!IsLive()) return;
    if (!on) {
        // Turning the fire off only withdraws the request, and Step fades it down and then keeps
        // it attached at zero, since it was created with mode 3.
        if (fireHandle) SetActive(fireHandle, false);
        return;
    }
    // The fire light is made again whenever its handle no longer finds a slot, for example after a
    // Destroy or ClearFireLight.
    if (!Find(fireHandle)) {
        fireHandle = Create("Fire", 1);
        fRenderPointLight* light = Get(fireHandle);
        if (!light) {
            fireHandle = 0;
            return;
        }
        light->colour = Vector4(kFireColour[0], kFireColour[1], kFireColour[2], kFireColour[3]);
        light->range = kFireRange;
        light->falloffStart = kFireFalloff;
    }
    // Only x and y are taken from the position, and z and w are set to zero.
    if (fRenderPointLight* light = Get(fireHandle)) light->position = Vector4(position.x, position.y, 0.0f, 0.0f);
    SetActive(fireHandle, true);
}

void LightTable::Attach(Slot& slot) {
    for (Receiver& r : receivers)
        if (r.material)
            JoinLightList(r.material->context.pointLights, r.material->context.pointCount,
                          static_cast<const fRenderPointLight*>(slot.light));
    slot.attached = 1;
    // attachedCount counts the attached slots, and Step compares it against its cap before
    // attaching more.
    ++attachedCount;
}

void LightTable::Detach(Slot& slot) {
    for (Receiver& r : receivers)
        if (r.material)
            LeaveLightList(r.material->context.pointLights, r.material->context.pointCount,
                           static_cast<const fRenderPointLight*>(slot.light));
    slot.attached = 0;
    --attachedCount;
}

void LightTable::Update(float dt, float /*scale*/, bool /*flag*/) {
    if (!IsLive()) return;
    elapsed += dt;
    Step();
}

void LightTable::Step() {
    // Because this runs every step, a fire light removed since the last step comes back requested
    // at the origin on the next Update.
    if (!Find(fireHandle)) UpdateFireLight(true, Vector4());
    const Slot* fire = Find(fireHandle);
    // A requested fire light gets one extra place, so it does not take an attachment slot from
    // other lights.
    const uint32_t maxAttached = fire && fire->requested ? kMaxAttached + 1 : kMaxAttached;
    for (uint32_t i = 0; i < slotCount; ++i) {
        Slot& slot = slots[i];
        if (!slot.light) continue;
        if (slot.attached) {
            if (slot.requested) {
                // Brightness rises by 8 per step up to kFullBrightness, and after that each step
                // flips one bit chosen by KissRandomRange(1, 5), which makes it flicker.
                if (slot.brightness < kFullBrightness)
                    slot.brightness += 8;
                else
                    slot.brightness ^= 1u << KissRandomRange(1, 5);
            } else if (slot.brightness > 4) {
                // An unrequested light dims by 4 per step, for example 10, then 6, then 2, and is
                // handled by the branches below once at 4 or less.
                slot.brightness -= 4;
            } else if (slot.mode > 2) {
                slot.brightness = 0;
            } else {
                // Only modes of 2 and below are detached; higher modes stay attached at brightness
                // 0.
                Detach(slot);
            }
        }
        if (slot.attached) {
            // For example, brightness 128 gives x ≈ 0.376 and a colour of about (0.376, 0.282,
            // 0.094, 0).
            const float x = 0.75f * float(slot.brightness) / 255.0f;
            slot.light->colour = Vector4(x, 0.75f * x, 0.25f * x, 0.0f);
        } else if (slot.requested && slot.mode >= 2 && attachedCount < maxAttached) {
            Attach(slot);
        }
    }
}

void LightTable::PrepareRender() {
    // The effect is written only on a frame after the scale changed.
    if (!IsLive() || !ambientScaleChanged) return;
    WriteAmbientScale(ambientScale);
    ambientScaleChanged = 0;
}

void LightTable::WriteAmbientScale(float scale) {
    if (!layer || !layer->globalEffect || !ambientScaleHandle) return;
    const float value[4] = {scale, 0.0f, 0.0f, 0.0f};
    layer->globalEffect->SetValue(ambientScaleHandle, value);
}

void LightTable::SetAmbientScale(float scale) {
    if (!IsLive()) return;
    // A negative scale restores the default that was read from the effect.
    if (scale < 0.0f) scale = defaultAmbientScale;
    // The first call always marks a change, even when the scale equals the current value.
    if (ambientScaleSet && scale == ambientScale) return;
    ambientScale = scale;
    ambientScaleSet = 1;
    ambientScaleChanged = 1;
}

bool LightTable::AddDirectionalLight(const char* name, const Vector4& direction, f3dColour colour, bool castsShadow,
                                     uint32_t slot) {
    if (!IsLive() || slot >= kDirectionalSlots) return false;
    // The light is allocated before the old slot is released, so a failed allocation leaves the
    // existing light in place.
    auto* light = new (std::nothrow) fRenderDirectionalLight;
    if (!light) return false;
    ReleaseDirectional(slot);
    const f3dColourF c = colour.ToColourF();
    light->direction = direction;
    light->colour = Vector4(c.r, c.g, c.b, c.a);
    light->castsShadows = castsShadow ? 1 : 0;
    Directional& d = directional[slot];
    d.name = name;
    d.light = light;
    d.angle = kSunAngle;
    // Shadows need a positive quality and a scene node. If the maps cannot be added, the record is
    // freed and the light works without shadows.
    if (castsShadow && shadowQuality > 0 && shadowScene) {
        d.shadow = new (std::nothrow) fFragmentDirectionalShadowRecord;
        if (d.shadow) {
            d.shadow->direction = direction;
            if (shadowScene->AddShadowMaps(d.shadow, kSunShadowMaps)) {
                light->shadowEnabled = 1;
            } else {
                delete d.shadow;
                d.shadow = nullptr;
            }
        }
    }
    RebuildDirectionalLists();
    return true;
}

void LightTable::ReleaseDirectional(uint32_t slot) {
    Directional& d = directional[slot];
    if (!d.light) return;
    if (d.shadow) {
        if (shadowScene) shadowScene->RemoveShadowMaps(d.shadow);
        delete d.shadow;
        d.shadow = nullptr;
    }
    delete d.light;
    d.light = nullptr;
    d.name = fString();
    // The lists are rebuilt so that no receiver's context keeps the deleted light.
    RebuildDirectionalLists();
}

void LightTable::RebuildDirectionalLists() {
    for (Receiver& r : receivers) {
        if (!r.material) continue;
        fRenderLightingContext& context = r.material->context;
        // The lists are cleared and then refilled densely in slot order, so removing a light
        // closes its gap.
        for (auto& entry : context.directionalLights) entry = nullptr;
        context.directionalCount = 0;
        for (const Directional& d : directional)
            if (d.light) context.directionalLights[context.directionalCount++] = d.light;
    }
}

void LightTable::SetAmbient(const float colour[4], uint32_t index) {
    // Only ambient entries 0 and 1 exist, and in this code only entry 0 is read, once, in the
    // constructor.
    if (!IsLive() || index > 1) return;
    for (int i = 0; i < 4; ++i) ambient[index][i] = colour[i];
}

bool LightTable::GetShadowDirection(Vector4* out) const {
    // The first slot holding a light answers, whether or not that light casts shadows.
    for (const Directional& d : directional) {
        if (!d.light) continue;
        if (out) *out = d.light->direction;
        return true;
    }
    return false;
}
