#include "render/fragment/fFragmentMaterialParams.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/f3dx/f3dxParameter.h"

namespace {

fFragmentParamEntry ReadEntry(const uint8_t* entries, uint32_t index) {
    fFragmentParamEntry e;
    std::memcpy(&e, entries + index * kFragmentParamEntrySize, sizeof e);
    return e;
}

// Whether a direct store of n bytes fits the parameter: a plain leaf (no
// aggregate, no object slot) at least n bytes long.
inline bool IsPlainLeaf(const f3dxParameter* handle) { return !handle->IsAggregate() && !handle->IsObjectLeaf(); }
inline bool Fits(const f3dxParameter* handle, uint32_t n) { return IsPlainLeaf(handle) && handle->size >= n; }

// A store that does not fit: only what the plain leaf holds is written.
void StoreClipped(uint32_t* target, const f3dxParameter* handle, const void* value, uint32_t n) {
    if (!IsPlainLeaf(handle)) return;
    std::memcpy(target, value, n < handle->size ? n : handle->size);
}

template <uint32_t N>
inline void Store(f3dxEffect* effect, const f3dxParameter* handle, const void* value) {
    uint32_t* target = effect->GetWord(handle->location);
    if (__builtin_expect(Fits(handle, N), 1)) std::memcpy(target, value, N);
    else StoreClipped(target, handle, value, N);
    if (__builtin_expect(handle->flags & (kf3dxParamOwnState | kf3dxParamAllState), 0))
        effect->MoveStateStamps(handle->flags);
}

// Writes one value through its handle. Stores reach only plain values and
// exchanges only object slots, and a store never runs past the parameter,
// so an entry whose type does not fit the effect's parameter cannot damage
// the effect's data or its object references.
inline void BindOne(f3dxEffect* effect, const f3dxParameter* handle, uint32_t type, const uint8_t* value) {
    switch (type) {
    case kFragmentValueRaw:
        if (!handle->IsObjectLeaf() && !handle->IsAggregate()) effect->SetValue(handle, value);
        return;
    case kFragmentValueFloat4: return Store<16>(effect, handle, value);
    case kFragmentValueFloat3: return Store<12>(effect, handle, value);
    case kFragmentValueFloat2: return Store<8>(effect, handle, value);
    case kFragmentValueFloat:
    case kFragmentValueInt: return Store<4>(effect, handle, value);
    case kFragmentValueBool: {
        const uint32_t word = value[0] ? 1u : 0u;
        return Store<4>(effect, handle, &word);
    }
    case kFragmentValueTexture: {
        if (!handle->IsObjectLeaf()) return;
        uint32_t texture;
        std::memcpy(&texture, value, 4);
        uint32_t* slot = effect->GetWord(handle->location);
        if (*slot == texture) return;
        effect->GetPool()->GetObjectTable().Store(slot, texture);
        effect->MoveBindingStamps(handle->flags);
        return;
    }
    case kFragmentValueTextureArray: {
        uint32_t handles[255];
        const uint32_t count = value[0];
        std::memcpy(handles, value + 1, count * 4u);
        effect->SetObjects(handle, handles, count);
        return;
    }
    default:
        return;
    }
}

// Binds resolved once for one effect. For every entry the cache keeps what
// the generic path works out at every Bind: the handle's 8-byte descriptor
// as it was, the destination in the effect's data and the value in the
// block. A direct store depends on nothing but the effect's three data
// blocks and the descriptor's bytes, so a Bind reuses it exactly when the
// blocks are the same and the handle passed has the recorded descriptor (a
// descriptor changes when another effect file merges flag bits into a
// shared global). Entries that bind another way (arrays, other shapes,
// parameters too small for the value) go through the generic path with
// whatever handle is passed, and a null handle writes nothing, as always.

// No parameter has these descriptors: the loader refuses table 3.
constexpr uint64_t kNoHandle = ~uint64_t(0);
constexpr uint64_t kGeneric = ~uint64_t(0) - 4;

}  // namespace

struct fFragmentBindCache {
    uint8_t* tables[3];
    // Entries grouped by type: group t is [groups[t], groups[t + 1]); the
    // entries from groups[9] on have codes of 9 and above. The records are
    // used only when the entries are in type order.
    uint8_t groups[10];
    bool ordered;
    // Stamp moves of all direct stores, applied once per Bind.
    uint16_t ownState;
    uint16_t allState;
    // One of each per entry: kNoHandle, kGeneric or the descriptor of a
    // direct store; its destination (null unless direct); the value.
    uint64_t* descriptors;
    uint8_t** targets;
    const uint8_t** values;
};

namespace {

constexpr uint16_t kShape4x4 = 0x01E0;  // rows and columns bits of a 4x4 value

inline uint64_t Descriptor(const f3dxParameter* handle) {
    uint64_t d;
    std::memcpy(&d, handle, sizeof d);
    return d;
}
static_assert(offsetof(f3dxParameter, flags) == 6, "flags are the descriptor's top 16 bits");
inline uint16_t DescriptorFlags(uint64_t descriptor) { return uint16_t(descriptor >> 48); }

// Whether an entry of the type binds through the handle by a plain store
// (or the texture slot exchange) of a size fixed by the type.
bool IsDirect(uint32_t type, const f3dxParameter* handle) {
    switch (type) {
    case kFragmentValueRaw: return IsPlainLeaf(handle) && (handle->flags & kShape4x4) == kShape4x4;
    case kFragmentValueFloat4: return Fits(handle, 16);
    case kFragmentValueFloat3: return Fits(handle, 12);
    case kFragmentValueFloat2: return Fits(handle, 8);
    case kFragmentValueFloat:
    case kFragmentValueInt:
    case kFragmentValueBool: return Fits(handle, 4);
    case kFragmentValueTexture: return handle->IsObjectLeaf();
    default: return false;
    }
}

// Binds the entries [i, end) of one type group; returns the index of the
// first entry whose record no longer holds, end when all did.
template <class Store>
inline uint32_t BindGroup(const fFragmentBindCache* cache, const f3dxParameter* const* handles, uint32_t i,
                          uint32_t end, f3dxEffect* effect, uint32_t type, Store store) {
    const uint64_t* descriptors = cache->descriptors;
    uint8_t* const* targets = cache->targets;
    const uint8_t* const* values = cache->values;
    for (; i < end; ++i) {
        const f3dxParameter* handle = handles[i];
        if (__builtin_expect(!handle, 0)) {
            if (targets[i]) return i;  // its stamps are counted
            continue;
        }
        if (__builtin_expect(Descriptor(handle) != descriptors[i], 0)) {
            if (descriptors[i] != kGeneric) return i;
            BindOne(effect, handle, type, values[i]);
            continue;
        }
        store(targets[i], values[i], descriptors[i]);
    }
    return end;
}

template <uint32_t N>
struct Copy {
    void operator()(uint8_t* target, const uint8_t* value, uint64_t) const { std::memcpy(target, value, N); }
};

// Binds every entry below groups[9] through the records, in entry order;
// returns the first entry that needs resolving again (groups[9] when none).
uint32_t BindRecords(const fFragmentBindCache* cache, f3dxEffect* effect, const f3dxParameter* const* handles) {
    const uint8_t* g = cache->groups;
    uint32_t i;
    if ((i = BindGroup(cache, handles, g[0], g[1], effect, kFragmentValueRaw, Copy<64>())) != g[1]) return i;
    if ((i = BindGroup(cache, handles, g[1], g[2], effect, kFragmentValueFloat4, Copy<16>())) != g[2]) return i;
    if ((i = BindGroup(cache, handles, g[2], g[3], effect, kFragmentValueFloat3, Copy<12>())) != g[3]) return i;
    if ((i = BindGroup(cache, handles, g[3], g[4], effect, kFragmentValueFloat2, Copy<8>())) != g[4]) return i;
    auto texture = [effect](uint8_t* target, const uint8_t* value, uint64_t descriptor) {
        uint32_t texture;
        std::memcpy(&texture, value, 4);
        auto* slot = reinterpret_cast<uint32_t*>(target);
        if (*slot == texture) return;
        effect->GetPool()->GetObjectTable().Store(slot, texture);
        effect->MoveBindingStamps(DescriptorFlags(descriptor));
    };
    if ((i = BindGroup(cache, handles, g[4], g[5], effect, kFragmentValueTexture, texture)) != g[5]) return i;
    // Floats and integers are both 4-byte stores.
    if ((i = BindGroup(cache, handles, g[5], g[7], effect, kFragmentValueFloat, Copy<4>())) != g[7]) return i;
    // Texture arrays are all generic.
    if ((i = BindGroup(cache, handles, g[7], g[8], effect, kFragmentValueTextureArray, Copy<0>())) != g[8]) return i;
    auto boolean = [](uint8_t* target, const uint8_t* value, uint64_t) {
        const uint32_t word = value[0] ? 1u : 0u;
        std::memcpy(target, &word, 4);
    };
    return BindGroup(cache, handles, g[8], g[9], effect, kFragmentValueBool, boolean);
}

// The state stamp moves of the direct stores of entries [0, end).
void MoveDirectStamps(const fFragmentBindCache* cache, f3dxEffect* effect, uint32_t end) {
    uint32_t own = cache->ownState, all = cache->allState;
    if (own == 0 && all == 0) return;
    if (end != cache->groups[9]) {
        own = all = 0;
        for (uint32_t i = 0; i < end; ++i) {
            // Texture slots move binding stamps, and only when they change.
            if (!cache->targets[i] || (i >= cache->groups[4] && i < cache->groups[5])) continue;
            own += (DescriptorFlags(cache->descriptors[i]) & kf3dxParamOwnState) ? 1 : 0;
            all += (DescriptorFlags(cache->descriptors[i]) & kf3dxParamAllState) ? 1 : 0;
        }
    }
    for (; own; --own) effect->MoveStateStamps(kf3dxParamOwnState);
    for (; all; --all) effect->MoveStateStamps(kf3dxParamAllState);
}

// The generic bind of entries [from, count).
void BindRange(const uint8_t* block, uint32_t from, uint32_t count, f3dxEffect* effect,
               const f3dxParameter* const* handles) {
    const uint8_t* entries = block + kFragmentParamsHeaderSize;
    for (uint32_t i = from; i < count; ++i) {
        const f3dxParameter* handle = handles[i];
        if (!handle) continue;
        const fFragmentParamEntry e = ReadEntry(entries, i);
        if (e.type < kFragmentValueTypeCount) BindOne(effect, handle, e.type, block + e.offset);
    }
}

inline bool SameTables(const fFragmentBindCache* cache, const f3dxEffect* effect) {
    return cache->tables[0] == effect->GetTable(0) && cache->tables[1] == effect->GetTable(1) &&
           cache->tables[2] == effect->GetTable(2);
}

// Returns the names and texture references of count entries.
void ReleaseEntries(uint8_t* base, const uint8_t* entries, uint32_t count, f3dObjectTable* table) {
    for (uint32_t i = 0; i < count; ++i) {
        const fFragmentParamEntry e = ReadEntry(entries, i);
        fName(e.name).Release();
        uint8_t* value = base + e.offset;
        if (e.type == kFragmentValueTexture) {
            uint32_t handle;
            std::memcpy(&handle, value, 4);
            if (table && handle) table->Release(handle);
            std::memset(value, 0, 4);
        } else if (e.type == kFragmentValueTextureArray) {
            for (uint32_t k = 0; k < value[0]; ++k) {
                uint32_t handle;
                std::memcpy(&handle, value + 1 + 4 * k, 4);
                if (table && handle) table->Release(handle);
            }
        }
    }
}

bool AnyMarked(const uint8_t* entries, uint32_t count, const f3dxEffect* effect) {
    if (!effect) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const f3dxParameter* p = effect->FindParameter(nullptr, fName(ReadEntry(entries, i).name).Text(), false);
        if (p && (p->flags & kf3dxParamMaterial)) return true;
    }
    return false;
}

}  // namespace

void fFragmentRefCounted::AddRef(f3dObjectTable* table, uint32_t handle) {
    if (table && handle) table->AddRef(handle);
}

fFragmentMaterialParams::fFragmentMaterialParams(uint8_t* block, f3dObjectTable* table)
    : m_block(block), m_count(block ? block[8] : 0), m_table(table) {
    Init();
}

void fFragmentMaterialParams::Release() {
    if (--m_refCount == 0) delete this;
}

fFragmentParamEntry fFragmentMaterialParams::GetEntry(uint32_t index) const {
    return ReadEntry(m_block + kFragmentParamsHeaderSize, index);
}

uint8_t* fFragmentMaterialParams::GetValue(uint32_t index) const { return m_block + GetEntry(index).offset; }

uint32_t fFragmentMaterialParams::FindIndex(uint16_t name) const {
    uint32_t found = m_count;
    for (uint32_t i = 0; i < m_count; ++i)
        if (GetEntry(i).name == name) found = i;
    return found;
}

void fFragmentMaterialParams::SetVector(uint32_t index, const float value[4]) {
    const uint32_t entry = GroupStart(kFragmentValueFloat4) + index;
    assert(entry < GroupEnd(kFragmentValueFloat4));
    std::memcpy(GetValue(entry), value, 16);
}

void fFragmentMaterialParams::SetTexture(uint32_t index, uint32_t texture) {
    const uint32_t entry = GroupStart(kFragmentValueTexture) + index;
    assert(entry < GroupEnd(kFragmentValueTexture));
    uint8_t* value = GetValue(entry);
    uint32_t old;
    std::memcpy(&old, value, 4);
    if (old == texture) return;
    if (m_table && old) m_table->Release(old);
    std::memcpy(value, &texture, 4);
    AddRef(m_table, texture);
}

void fFragmentMaterialParams::SetFloat(uint32_t index, float value) {
    const uint32_t entry = GroupStart(kFragmentValueFloat) + index;
    assert(entry < GroupEnd(kFragmentValueFloat));
    std::memcpy(GetValue(entry), &value, 4);
}

const f3dxParameter** fFragmentMaterialParams::MakeHandles(const f3dxEffect* effect) const {
    if (!effect || m_count == 0) return nullptr;
    auto** handles = static_cast<const f3dxParameter**>(MemAlloc(m_count * sizeof(f3dxParameter*)));
    if (!handles) return nullptr;
    for (uint32_t i = 0; i < m_count; ++i)
        handles[i] = effect->FindParameter(nullptr, fName(GetEntry(i).name).Text(), true);
    return handles;
}

fFragmentBindCache* fFragmentMaterialParams::FindCache(const f3dxEffect* effect) const {
    for (uint32_t k = 0; k < kBindCaches && m_caches[k]; ++k) {
        fFragmentBindCache* cache = m_caches[k];
        if (!SameTables(cache, effect)) continue;
        for (; k > 0; --k) m_caches[k] = m_caches[k - 1];
        m_caches[0] = cache;
        return cache;
    }
    return nullptr;
}

fFragmentBindCache* fFragmentMaterialParams::Resolve(fFragmentBindCache* cache, const f3dxEffect* effect,
                                                     const f3dxParameter* const* handles) const {
    if (!cache) {
        // A new one goes to the front; the least recent one makes room.
        const uint32_t bytes = uint32_t(sizeof(fFragmentBindCache) + m_count * 3 * sizeof(void*));
        fFragmentBindCache* last = m_caches[kBindCaches - 1];
        cache = last ? last : static_cast<fFragmentBindCache*>(MemAlloc(bytes));
        if (!cache) return nullptr;
        for (uint32_t k = kBindCaches - 1; k > 0; --k) m_caches[k] = m_caches[k - 1];
        m_caches[0] = cache;
        static_assert(sizeof(uint64_t) == sizeof(void*), "three arrays of 8-byte records");
        cache->descriptors = reinterpret_cast<uint64_t*>(cache + 1);
        cache->targets = reinterpret_cast<uint8_t**>(cache->descriptors + m_count);
        cache->values = const_cast<const uint8_t**>(cache->targets + m_count);
    }
    for (uint32_t t = 0; t < 3; ++t) cache->tables[t] = effect->GetTable(t);
    cache->ownState = cache->allState = 0;
    cache->ordered = true;
    const uint8_t* entries = m_block + kFragmentParamsHeaderSize;
    uint32_t group = 0;
    cache->groups[0] = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        const fFragmentParamEntry e = ReadEntry(entries, i);
        const uint32_t type = e.type < kFragmentValueTypeCount ? uint32_t(e.type) : uint32_t(kFragmentValueTypeCount);
        if (type < group) cache->ordered = false;
        for (; group < type; ++group) cache->groups[group + 1] = uint8_t(i);
        const f3dxParameter* handle = handles[i];
        const bool direct = handle && type < kFragmentValueTypeCount && IsDirect(type, handle);
        cache->descriptors[i] = !handle ? kNoHandle : direct ? Descriptor(handle) : kGeneric;
        cache->targets[i] = direct ? reinterpret_cast<uint8_t*>(effect->GetWord(handle->location)) : nullptr;
        cache->values[i] = m_block + e.offset;
        if (!direct || type == kFragmentValueTexture) continue;
        cache->ownState += (handle->flags & kf3dxParamOwnState) ? 1 : 0;
        cache->allState += (handle->flags & kf3dxParamAllState) ? 1 : 0;
    }
    for (; group < kFragmentValueTypeCount; ++group) cache->groups[group + 1] = uint8_t(m_count);
    return cache;
}

void fFragmentMaterialParams::FreeCaches() {
    for (fFragmentBindCache*& cache : m_caches) {
        MemFree(cache);
        cache = nullptr;
    }
}

void fFragmentMaterialParams::Bind(f3dxEffect* effect, const f3dxParameter* const* handles) const {
    if (!effect || !handles || !m_block || m_count == 0) return;
    fFragmentBindCache* cache = m_caches[0];
    if (!cache || !SameTables(cache, effect)) cache = FindCache(effect);
    uint32_t done = 0;
    if (cache) {
        // A block whose entries are not in type order binds the generic way.
        if (!cache->ordered) return BindRange(m_block, 0, m_count, effect, handles);
        done = BindRecords(cache, effect, handles);
        MoveDirectStamps(cache, effect, done);
        if (done == cache->groups[9]) return;
    }
    // The first Bind into this effect, or a handle or descriptor changed:
    // resolve again for the next Bind, and bind the rest the generic way.
    Resolve(cache, effect, handles);
    BindRange(m_block, done, m_count, effect, handles);
}

bool fFragmentMaterialParams::HasMarkedParameter(const f3dxEffect* effect) const {
    return m_block && AnyMarked(m_block + kFragmentParamsHeaderSize, m_count, effect);
}

void fFragmentMaterialParams::Destroy() {
    if (!m_block) return;
    FreeCaches();
    ReleaseEntries(m_block, m_block + kFragmentParamsHeaderSize, m_count, m_table);
    MemFree(m_block);
    m_block = nullptr;
    m_count = 0;
}

void fFragmentParameterList::Bind(f3dxEffect* effect) const {
    if (!effect || !m_entries) return;
    for (int32_t i = 0; i < m_count; ++i) {
        const fFragmentParamEntry e = ReadEntry(m_entries, uint32_t(i));
        if (e.type >= kFragmentValueTypeCount) continue;
        const f3dxParameter* handle = effect->FindParameter(nullptr, fName(e.name).Text(), false);
        if (handle) BindOne(effect, handle, e.type, m_entries + e.offset);
    }
}

bool fFragmentParameterList::HasMarkedParameter(const f3dxEffect* effect) const {
    return m_entries && m_count > 0 && AnyMarked(m_entries, uint32_t(m_count), effect);
}

void fFragmentParameterList::Destroy() {
    if (!m_entries) return;
    if (m_count > 0) ReleaseEntries(m_entries, m_entries, uint32_t(m_count), m_table);
    MemFree(m_entries);
    m_entries = nullptr;
    m_count = 0;
}
