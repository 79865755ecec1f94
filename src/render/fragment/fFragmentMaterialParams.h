// Material parameter blocks: a compact set of named shader values (matrix
// rows, vectors, floats, integers, booleans, textures and texture arrays)
// that one drawable carries and binds into whatever effect draws it. The
// effect's parameters are looked up by the entries' interned names.
//
// Block layout (one allocation): a 9-byte header, then 6-byte entries, then
// the values. Header bytes 0-7 give the index of the first entry of value
// types 1 to 8 (entries are grouped by type in code order, type 0 first);
// byte 8 is the entry count. An entry is {name id, type code, value offset
// from the start of the block}, all 16-bit. Texture values are device-object
// handles, each holding one reference.
#pragma once
#include <cstdint>
#include <cstring>

#include "render/f3dx/f3dxEffect.h"

class f3dObjectTable;
struct f3dxParameter;
struct MaterialParamDesc;

enum fFragmentValueType : uint16_t {
    kFragmentValueRaw = 0,       // 16-byte rows, the parameter's size
    kFragmentValueFloat4 = 1,
    kFragmentValueFloat3 = 2,
    kFragmentValueFloat2 = 3,
    kFragmentValueTexture = 4,
    kFragmentValueFloat = 5,
    kFragmentValueInt = 6,
    kFragmentValueTextureArray = 7,  // a count byte, then that many handles
    kFragmentValueBool = 8,          // one byte, bound as a 32-bit 0 or 1
    kFragmentValueTypeCount = 9,
};

constexpr uint32_t kFragmentParamsHeaderSize = 9;
constexpr uint32_t kFragmentParamEntrySize = 6;

struct fFragmentParamEntry {
    uint16_t name;
    uint16_t type;
    uint16_t offset;
};

// Reference counting of render-layer objects.
class fFragmentRefCounted {
public:
    // Count 1: the last step of making an object.
    void Init() { m_refCount = 1; }
    void Retain() { ++m_refCount; }
    uint32_t GetRefCount() const { return m_refCount; }
    // One reference on a device object handle of the table; 0 is ignored.
    static void AddRef(f3dObjectTable* table, uint32_t handle);

protected:
    uint32_t m_refCount = 0;
};

// The binds of a block resolved for one effect, which Bind keeps (how and
// why: fFragmentMaterialParams.cpp). Its check and plain stores are inline.
namespace fFragmentBind {
// A copy, boolean or texture slot resolved into one word: the destination's
// distance from the effect's own data block (table 0) in the upper 48
// bits, signed, and the value's offset in the parameter block in the lower
// 16. One load per item keeps a resolved Bind close to a loop of the same
// stores written out by hand.
using Slot = uint64_t;
constexpr uint32_t kSlotValueBits = 16;
constexpr Slot kSlotValueMask = (Slot(1) << kSlotValueBits) - 1;

inline uint8_t* Target(uint8_t* base, Slot slot) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(base) +
                                      uintptr_t(int64_t(slot) >> kSlotValueBits));
}
inline const uint8_t* Value(const uint8_t* block, Slot slot) { return block + (slot & kSlotValueMask); }

struct Generic {
    uint32_t index;
    uint32_t type;
    const uint8_t* value;
};
// The lists a resolved bind goes through, in order: copies of 16, 8 and 4
// bytes, booleans, then texture slots.
enum List : uint8_t { kList16, kList8, kList4, kListBool, kListTexture, kLists };

// One item of a list: N bytes copied, or for N = 0 a boolean stored as a
// 32-bit 0 or 1.
template <uint32_t N>
inline void CopyOne(Slot slot, uint8_t* base, const uint8_t* block) {
    if constexpr (N == 0) {
        const uint32_t word = Value(block, slot)[0] ? 1u : 0u;
        std::memcpy(Target(base, slot), &word, 4);
    } else {
        std::memcpy(Target(base, slot), Value(block, slot), N);
    }
}
// Two items, both values read before either store.
template <uint32_t N>
inline void CopyTwo(const Slot* p, uint8_t* base, const uint8_t* block) {
    const Slot a = p[0], b = p[1];
    if constexpr (N == 0) {
        CopyOne<0>(a, base, block);
        CopyOne<0>(b, base, block);
    } else {
        uint8_t va[N], vb[N];
        std::memcpy(va, Value(block, a), N);
        std::memcpy(vb, Value(block, b), N);
        std::memcpy(Target(base, a), va, N);
        std::memcpy(Target(base, b), vb, N);
    }
}
// The items from p to end, two a step (fewer branches a Bind); returns end.
template <uint32_t N>
inline const Slot* CopyList(const Slot* p, const Slot* end, uint8_t* base, const uint8_t* block) {
    if ((end - p) & 1) CopyOne<N>(*p++, base, block);
    for (; p != end; p += 2) CopyTwo<N>(p, base, block);
    return end;
}
}  // namespace fFragmentBind

struct fFragmentBindCache {
    using Slot = fFragmentBind::Slot;

    bool SameTables(const f3dxEffect* effect) const {
        return tables[0] == effect->GetTable(0) && tables[1] == effect->GetTable(1) &&
               tables[2] == effect->GetTable(2);
    }

    // The keys every Bind checks: the handle table resolved with (compared
    // by address only) and the effect's data blocks.
    const f3dxParameter* const* table;
    uint8_t* tables[3];
    // The handle table when a Bind needs compare only it and table 0
    // before the stores: usable, every direct store in table 0 (so no
    // global descriptor to compare) and no work past the texture slots;
    // else the cache's own address, which no handle table has.
    const void* directTable;
    // Whether the stores may go list by list; else every Bind is generic.
    bool usable;
    // Generic entries or stamp moves of plain stores: work past the slots.
    bool rest;
    // Stamp moves of all plain stores, applied once per Bind.
    uint16_t ownState;
    uint16_t allState;
    uint32_t genericCount;
    uint32_t globalCount;
    // The plain stores, merged where both destinations and values follow
    // on one another and cut into copies of 16, 8 and 4 bytes; then the
    // booleans and the texture slots. List l ends at ends[l].
    Slot* slots;
    const Slot* ends[fFragmentBind::kLists];
    // The global handles among the direct stores and their descriptors as
    // resolved.
    const f3dxParameter** globals;
    uint64_t* globalDescriptors;
    uint16_t* flags;                  // per texture slot: the handle's flags
    fFragmentBind::Generic* generic;  // the generic entries
};

class fFragmentMaterialParams : public fFragmentRefCounted {
public:
    // Takes over a block made by a builder (MemAlloc'd); texture handles
    // in it belong to the table.
    fFragmentMaterialParams(uint8_t* block, f3dObjectTable* table);
    ~fFragmentMaterialParams() { Destroy(); }
    fFragmentMaterialParams(const fFragmentMaterialParams&) = delete;
    fFragmentMaterialParams& operator=(const fFragmentMaterialParams&) = delete;

    // Drops one reference; the last destroys the block and deletes the object.
    void Release();

    // Compiles the description into this block, which has no buffer yet:
    // the cumulative kind counts, one entry per parameter in kind order
    // (names interned) and the values from the first 16-byte boundary at or
    // below 6 x count + 24 (matrices and vectors aligned, the rest packed),
    // with a reference added on every texture written. False, with nothing
    // built, when the block has a buffer, the memory runs out, there are
    // more than 255 parameters or a texture array of more than 255, or the
    // values would reach past a 16-bit offset.
    bool BuildFromDesc(const MaterialParamDesc& desc);

    // The index of the last entry named `name`; the entry count when none is.
    uint32_t FindIndex(uint16_t name) const;
    // Value setters by index within the type's group: SetVector the
    // index-th four-float entry, SetTexture the index-th texture, SetFloat
    // the index-th float. Indexes are the caller's to keep in range.
    void SetVector(uint32_t index, const float value[4]);
    void SetTexture(uint32_t index, uint32_t texture);
    void SetFloat(uint32_t index, float value);

    // One parameter handle (or null) per entry, globals allowed; the
    // caller frees the table with MemFree. Null for an empty block. A table
    // is made for one effect and is not changed while that effect lives:
    // Binds know it by its address. Drops the binds kept for an effect with
    // the same data blocks and those kept for a table at the address
    // returned.
    const f3dxParameter** MakeHandles(const f3dxEffect* effect) const;
    // Writes every entry whose handle is not null into the effect, through
    // a table MakeHandles made for that effect. The first Bind into an
    // effect resolves each entry's destination and store and keeps them for
    // the effect (for a few effects at once); later Binds check that the
    // table's address, the effect's data blocks (those the stores reach)
    // and the descriptors of the global handles are the ones resolved
    // (resolving again when not) and then only copy, reading no entry of
    // the table. Binds of one block come from one thread.
    void Bind(f3dxEffect* effect, const f3dxParameter* const* handles) const;
    // Whether any entry names a top-level parameter flagged material-settable.
    bool HasMarkedParameter(const f3dxEffect* effect) const;
    // Returns the names and texture references and frees the block.
    void Destroy();

    uint32_t GetCount() const { return m_count; }
    const uint8_t* GetBlock() const { return m_block; }
    fFragmentParamEntry GetEntry(uint32_t index) const;
    // The value bytes of an entry.
    uint8_t* GetValue(uint32_t index) const;

private:
    uint32_t GroupStart(uint32_t type) const { return type == 0 ? 0 : m_block[type - 1]; }
    uint32_t GroupEnd(uint32_t type) const { return type >= 8 ? m_count : m_block[type]; }
    // The plain stores of a usable cache, then the texture slots up to the
    // first whose texture changed; returns that slot or the end of the
    // slots. Makes no call.
    static const fFragmentBindCache::Slot* StoreDirect(const fFragmentBindCache* cache, const uint8_t* block);
    // Binds through a usable cache that matches the effect and handles.
    void BindCached(const fFragmentBindCache* cache, f3dxEffect* effect, const f3dxParameter* const* handles) const;
    // The texture slots from p on, the generic entries and the stamp moves
    // of the plain stores: the part of a cached Bind that calls out.
    void FinishBind(const fFragmentBindCache* cache, const fFragmentBindCache::Slot* p, f3dxEffect* effect,
                    const f3dxParameter* const* handles) const;
    // The resolved binds kept for the effect (moved to the front), or null.
    fFragmentBindCache* FindCache(const f3dxEffect* effect) const;
    // Bind when the inline check does not apply: the effect's cache, if
    // any, checked in full (handle table, data blocks, global descriptors),
    // else the generic bind, resolving for the next Bind.
    void BindResolving(f3dxEffect* effect, const f3dxParameter* const* handles) const;
    // Resolves the binds into the effect with these handles, reusing the
    // effect's cache or a free or the least recent one; null without memory.
    fFragmentBindCache* Resolve(fFragmentBindCache* cache, const f3dxEffect* effect,
                                const f3dxParameter* const* handles) const;
    // Drops the binds resolved for the effect's data blocks, if any.
    void DropCache(const f3dxEffect* effect) const;
    // Drops the binds resolved with a handle table at this address.
    void DropCaches(const f3dxParameter* const* handles) const;
    void FreeCaches();

    // Effects a block is bound into at once: a drawable's passes.
    static constexpr uint32_t kBindCaches = 4;

    uint8_t*        m_block;
    uint32_t        m_count;
    f3dObjectTable* m_table;
    mutable fFragmentBindCache* m_caches[kBindCaches] = {};
};

inline const fFragmentBindCache::Slot* fFragmentMaterialParams::StoreDirect(const fFragmentBindCache* cache,
                                                                            const uint8_t* block) {
    using namespace fFragmentBind;
    uint8_t* const base = cache->tables[0];
    const Slot* p = CopyList<16>(cache->slots, cache->ends[kList16], base, block);
    p = CopyList<8>(p, cache->ends[kList8], base, block);
    p = CopyList<4>(p, cache->ends[kList4], base, block);
    p = CopyList<0>(p, cache->ends[kListBool], base, block);
    for (const Slot* end = cache->ends[kListTexture]; p != end; ++p) {
        uint32_t texture, bound;
        std::memcpy(&texture, Value(block, *p), 4);
        std::memcpy(&bound, Target(base, *p), 4);
        if (__builtin_expect(bound != texture, 0)) break;
    }
    return p;
}

inline void fFragmentMaterialParams::Bind(f3dxEffect* effect, const f3dxParameter* const* handles) const {
    const fFragmentBindCache* cache = m_caches[0];
    if (__builtin_expect(
            !cache || cache->directTable != handles || !effect || cache->tables[0] != effect->GetTable(0), 0))
        return BindResolving(effect, handles);
    const fFragmentBindCache::Slot* p = StoreDirect(cache, m_block);
    if (__builtin_expect(p != cache->ends[fFragmentBind::kListTexture], 0)) FinishBind(cache, p, effect, handles);
}

// A new block (reference count 1) compiled from the description, whose
// textures belong to the table; null when BuildFromDesc fails.
fFragmentMaterialParams* CreateMaterialParams(const MaterialParamDesc& desc, f3dObjectTable* table);

// The header-less layout used by pass states: entries from the start of
// the allocation, a signed count. Handles are found at every Bind, with
// globals not allowed.
class fFragmentParameterList {
public:
    fFragmentParameterList(uint8_t* entries, int32_t count, f3dObjectTable* table)
        : m_entries(entries), m_count(count), m_table(table) {}
    ~fFragmentParameterList() { Destroy(); }
    fFragmentParameterList(const fFragmentParameterList&) = delete;
    fFragmentParameterList& operator=(const fFragmentParameterList&) = delete;

    void Bind(f3dxEffect* effect) const;
    bool HasMarkedParameter(const f3dxEffect* effect) const;
    void Destroy();

private:
    uint8_t*        m_entries;
    int32_t         m_count;
    f3dObjectTable* m_table;
};
