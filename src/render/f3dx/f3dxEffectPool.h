// f3dxEffectPool: one per device. It owns every effect of the device, the
// name table that parameter and technique names are resolved through, the
// global parameters shared by all effect files with their data block, the
// set of interned effects and the two change stamps that tell effects and
// definitions to rebuild their state objects and texture bindings.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/cont/fTreeMap.h"
#include "core/str/fString.h"
#include "render/f3dx/f3dxParameter.h"

class f3dDevice;
class f3dObjectTable;
class f3dxEffect;

constexpr uint32_t kf3dxMaxNames = 65535;
constexpr uint32_t kf3dxPoolInitialBuckets = 4099;

class f3dxEffectPool {
public:
    // A pool with a zero-filled global block of globalBytes (at most 65536,
    // what a location word can address); it takes a reference on the
    // device. Null when memory runs out or the size is out of range.
    static f3dxEffectPool* Create(f3dDevice* device, uint32_t globalBytes);

    void AddRef() { ++m_refs; }
    // Drops one reference; the last destroys every effect of the pool, the
    // objects held by global parameters and the pool.
    void Release();
    uint32_t GetRefCount() const { return m_refs; }

    // A batch of draws: the nesting count, and no current effect at first.
    void BeginUpdate();
    void EndUpdate();
    uint32_t GetUpdateDepth() const { return m_updates; }

    // The canonical effect with the same definition and initial data: the
    // given one (now interned), or an earlier one with one more reference
    // (the given one then loses a reference).
    f3dxEffect* Intern(f3dxEffect* effect);

    // Set by callers right before a commit.
    f3dxEffect* currentEffect = nullptr;
    uint32_t    currentTechnique = 0;

    // Names: ids in order of first appearance, from 0.
    int32_t FindName(const char* text) const;
    // The id of the text, added when new; -1 when memory runs out.
    int32_t AddName(const char* text);
    const char* GetName(uint32_t id) const { return id < m_names.Count() ? m_names[id].CStr() : nullptr; }
    uint32_t GetNameCount() const { return m_names.Count(); }

    // The shared descriptor subtree of a global parameter, or null.
    f3dxParameter* FindGlobal(uint16_t nameId);
    uint32_t GetGlobalCount() const { return m_globals.Count(); }
    // Places a global: the cursor is aligned for the size (16 bytes over 8,
    // 8 over 4, else 4), the subtree copied with its locations moved there
    // and the initial value copied in. Null when the block is full or
    // memory runs out; *location receives the new location word.
    f3dxParameter* PlaceGlobal(const f3dxParameter* subtree, uint32_t nodes, const uint8_t* initial,
                               uint16_t* location);

    uint32_t GetStateStamp() const { return m_stateStamp; }
    uint32_t GetBindingStamp() const { return m_bindingStamp; }
    void TouchState() { ++m_stateStamp; }
    void TouchBindings() { ++m_bindingStamp; }

    f3dDevice* GetDevice() const { return m_device; }
    f3dObjectTable& GetObjectTable() const;
    uint8_t* GetGlobalData() const { return m_global; }
    uint32_t GetGlobalSize() const { return m_globalSize; }
    uint32_t GetGlobalCursor() const { return m_cursor; }
    uint32_t GetBucketCount() const { return m_bucketCount; }
    uint32_t GetInternedCount() const { return m_internedCount; }
    uint32_t GetEffectCount() const { return m_effectCount; }
    f3dxEffect* GetFirstEffect() const { return m_effects; }

private:
    friend class f3dxEffect;
    f3dxEffectPool() = default;
    ~f3dxEffectPool();
    f3dxEffectPool(const f3dxEffectPool&) = delete;
    f3dxEffectPool& operator=(const f3dxEffectPool&) = delete;

    void LinkEffect(f3dxEffect* effect);
    void UnlinkEffect(f3dxEffect* effect);
    void RemoveInterned(f3dxEffect* effect);
    bool Rehash();

    uint32_t   m_refs = 1;
    f3dDevice* m_device = nullptr;
    f3dxEffect* m_effects = nullptr;
    uint32_t   m_effectCount = 0;
    uint32_t   m_updates = 0;

    fTreeMap<fString, uint32_t> m_nameMap;
    fArray<fString>             m_names;

    struct Global {
        f3dxParameter* subtree;
        uint32_t       nodes;
    };
    fTreeMap<uint32_t, Global> m_globals;
    uint8_t*  m_global = nullptr;
    uint32_t  m_globalSize = 0;
    uint32_t  m_cursor = 0;

    f3dxEffect** m_buckets = nullptr;
    uint32_t     m_bucketCount = 0;
    uint32_t     m_internedCount = 0;

    uint32_t m_stateStamp = 0;
    uint32_t m_bindingStamp = 0;
};
