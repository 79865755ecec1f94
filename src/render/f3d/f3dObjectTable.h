// f3dObjectTable: the device's table of object handles. Data blocks laid
// out by files (effect tables, texture headers, material values) keep
// 4-byte object slots; a slot holds a 32-bit handle into this table, 0 for
// none, and a slot holding a handle owns one reference on the object.
//
// An object gets one handle, on first request, and keeps it until it is
// destroyed; a handle of a destroyed object resolves to null (the entry's
// generation moves on when it is reused). Each kind of object brings its
// reference operations; textures, buffers and vertex stream formats are
// built in, the state objects and
// texture bindings of the render-state cache install theirs.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

class f3dShader;

enum f3dObjectKind : uint8_t {
    kf3dObjectNone = 0,
    kf3dObjectTexture = 1,
    kf3dObjectBlendState = 2,
    kf3dObjectDepthStencilState = 3,
    kf3dObjectRasterState = 4,
    kf3dObjectSamplerState = 5,
    kf3dObjectTextureBinding = 6,
    kf3dObjectVertexBuffer = 7,
    kf3dObjectIndexBuffer = 8,
    kf3dObjectStreamFormat = 9,
    kf3dObjectKindCount = 10,
};

// Reference operations of one kind of object; context is handed back to
// each (the device, for kinds it releases itself).
struct f3dObjectKindOps {
    void (*addRef)(void* context, void* object);
    void (*release)(void* context, void* object);
    uint32_t (*refCount)(void* context, const void* object);
    void* context;
};

// What the render-state cache does when effect data lets go of device
// state: before a blend, depth-stencil or raster object loses its last
// reference the device's current object of that kind goes back to the
// device's default one (marked dirty), and a shader about to lose its last
// reference leaves the device's current shader slot (cleared, marked
// dirty). The reference the device's own current slot holds does not
// count: effect data letting go of what it made current takes it off the
// device. Without hooks installed nothing is bound, so nothing is done.
class f3dDeviceStateHooks {
public:
    virtual ~f3dDeviceStateHooks() = default;
    virtual void RestoreDefaultState(f3dObjectKind kind) = 0;
    virtual void UnbindShader(f3dShader* shader) = 0;
    // References the device's current state and shader slots hold on the object.
    virtual uint32_t GetSlotReferences(const void* object) const = 0;
};

class f3dObjectTable {
public:
    static constexpr uint32_t kIndexBits = 20;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

    f3dObjectTable();
    f3dObjectTable(const f3dObjectTable&) = delete;
    f3dObjectTable& operator=(const f3dObjectTable&) = delete;

    void SetKindOps(f3dObjectKind kind, const f3dObjectKindOps& ops);
    void SetStateHooks(f3dDeviceStateHooks* hooks) { m_hooks = hooks; }
    f3dDeviceStateHooks* GetStateHooks() const { return m_hooks; }

    // The object's handle, made on first request; 0 for a null object, a
    // kind without operations, or a full table. Takes no reference.
    uint32_t GetHandle(void* object, f3dObjectKind kind);
    // The object of a handle; null for 0 and for a stale or unknown handle.
    void* Get(uint32_t handle, f3dObjectKind* kind = nullptr) const;
    f3dObjectKind GetKind(uint32_t handle) const;
    // The object of a handle when it is of the kind, else null; inline for
    // the per-draw paths that resolve slots.
    void* GetOfKind(uint32_t handle, f3dObjectKind kind) const {
        const uint32_t index = handle & kIndexMask;
        if (index >= m_entries.size()) return nullptr;
        const Entry& e = m_entries[index];
        return e.kind == kind && e.generation == (handle >> kIndexBits) ? e.object : nullptr;
    }
    uint32_t GetRefCount(uint32_t handle) const;
    void AddRef(uint32_t handle);
    void Release(uint32_t handle);
    // Called when an object is destroyed: its handle goes stale.
    void Forget(const void* object);
    uint32_t GetLiveCount() const { return static_cast<uint32_t>(m_byObject.size()); }

    // Slot helpers: Store releases the old object of the slot (unless it
    // is the same) and adds a reference on the new one; Clear releases and
    // zeroes. ReleaseStateSlot applies the state hooks first.
    void Store(uint32_t* slot, uint32_t handle);
    void Clear(uint32_t* slot);
    void ReleaseStateSlot(uint32_t* slot);

private:
    struct Entry {
        void*    object;
        uint16_t generation;
        uint8_t  kind;
    };
    const Entry* Find(uint32_t handle) const;

    f3dObjectKindOps                     m_ops[kf3dObjectKindCount] = {};
    std::vector<Entry>                   m_entries;  // index 0 unused
    std::vector<uint32_t>                m_free;
    std::unordered_map<const void*, uint32_t> m_byObject;
    f3dDeviceStateHooks*                 m_hooks = nullptr;
};
