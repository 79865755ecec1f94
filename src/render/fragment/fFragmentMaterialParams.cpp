#include "render/fragment/fFragmentMaterialParams.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "render/f3d/f3dObjectTable.h"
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

// Binds resolved once for one effect. The cache sorts the entries by how
// they bind: plain stores of 64, 16, 12, 8 and 4 bytes, booleans and
// texture slots (destination and value resolved), and the rest (arrays,
// other shapes, parameters too small for the value), which go through the
// generic path with the handle passed. Plain stores whose destinations and
// values both follow on one another merge, and each is cut into copies of
// 16, 8 or 4 bytes, so a Bind runs a few short lists of fixed-size copies.
// A resolved store depends on the effect's three data blocks, the handle
// table and the handles' descriptors. A handle table is made for one effect
// and not changed while that effect lives, so the cache is keyed by the
// data blocks and the table's address and no handle is read again. A
// definition's descriptors do not change while it lives, except the flag
// bits that loading another file merges into a shared global, so the
// descriptors of the globals among the direct stores are kept and compared;
// all of it is checked before the first store. New handles made for an
// effect drop its cache (data blocks at the same addresses then belong to an
// effect that replaced a released one) and any cache keyed on the new
// table's address (a freed table's memory handed out again). Stores are
// done list by list rather than in entry order: the cache is used only when
// no two entries write overlapping bytes, and stamp moves are counts, so the
// effect ends the same.
// When every direct store lies in the effect's own block (table 0) and
// nothing follows the texture slots, the inline Bind compares only the
// table's address and that block: the block belongs to the one effect while
// it lives, the stores reach no other block and no global is among them.
using namespace fFragmentBind;
using BindGeneric = fFragmentBind::Generic;

// How an entry binds: a plain store of so many bytes, a boolean, a texture
// slot, or the generic path.
enum BindKind : uint8_t {
    kBind64,
    kBind16,
    kBind12,
    kBind8,
    kBind4,
    kBindBool,
    kBindTexture,
    kBindGeneric,
    kBindNone,  // no handle, or a type code of 9 and above
};
// The bytes a bind of kinds 64 to texture writes.
constexpr uint32_t kKindBytes[] = {64, 16, 12, 8, 4, 4, 4};

constexpr uint16_t kShape4x4 = 0x01E0;  // rows and columns bits of a 4x4 value

inline uint64_t Descriptor(const f3dxParameter* handle) {
    uint64_t d;
    std::memcpy(&d, handle, sizeof d);
    return d;
}

// How an entry of the type binds through the handle.
BindKind KindOf(uint32_t type, const f3dxParameter* handle) {
    if (!handle || type >= kFragmentValueTypeCount) return kBindNone;
    switch (type) {
    case kFragmentValueRaw:
        return IsPlainLeaf(handle) && (handle->flags & kShape4x4) == kShape4x4 ? kBind64 : kBindGeneric;
    case kFragmentValueFloat4: return Fits(handle, 16) ? kBind16 : kBindGeneric;
    case kFragmentValueFloat3: return Fits(handle, 12) ? kBind12 : kBindGeneric;
    case kFragmentValueFloat2: return Fits(handle, 8) ? kBind8 : kBindGeneric;
    case kFragmentValueFloat:
    case kFragmentValueInt: return Fits(handle, 4) ? kBind4 : kBindGeneric;
    case kFragmentValueBool: return Fits(handle, 4) ? kBindBool : kBindGeneric;
    case kFragmentValueTexture: return handle->IsObjectLeaf() ? kBindTexture : kBindGeneric;
    default: return kBindGeneric;
    }
}

// The bytes of one table a bind of the entry may write: {table, begin, end},
// end == begin when it writes nothing.
struct WriteRange {
    uint32_t table, begin, end;
};

WriteRange RangeOf(uint32_t type, BindKind kind, const f3dxParameter* handle) {
    const uint32_t table = f3dxLocationTable(handle->location);
    const uint32_t begin = f3dxLocationOffset(handle->location);
    if (kind < kBindGeneric) return {table, begin, begin + kKindBytes[kind]};
    if (type == kFragmentValueTextureArray) {
        // The element slots, as the object-array store reaches them.
        if (!handle->IsArray() || !handle->GetMemberCount() || !handle[1].IsObjectLeaf()) return {table, begin, begin};
        const uint32_t first = f3dxLocationOffset(handle[1].location);
        return {f3dxLocationTable(handle[1].location), first, first + 4 * handle->GetMemberCount()};
    }
    if (!IsPlainLeaf(handle)) return {table, begin, begin};
    // A raw value reaches its write extent, a clipped store its size.
    const uint32_t extent = handle->GetWriteExtent();
    return {table, begin, begin + (extent > handle->size ? extent : handle->size)};
}

// The most slots a cache of the block holds: a 4x4 value cut into four
// copies, three floats into two, any other entry one.
uint32_t SlotCapacity(const uint8_t* block, uint32_t count) {
    uint32_t slots = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = ReadEntry(block + kFragmentParamsHeaderSize, i).type;
        slots += type == kFragmentValueRaw ? 4 : type == kFragmentValueFloat3 ? 2 : 1;
    }
    return slots;
}

// Whether the cache was resolved with this handle table and the globals
// among its handles still have the descriptors they had. No entry of the
// table is read.
__attribute__((always_inline)) inline bool Matches(const fFragmentBindCache* cache,
                                                   const f3dxParameter* const* handles) {
    if (cache->table != handles) return false;
    for (uint32_t k = 0; k < cache->globalCount; ++k)
        if (Descriptor(cache->globals[k]) != cache->globalDescriptors[k]) return false;
    return true;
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
    // New handles for an effect: binds resolved for data blocks at the same
    // addresses belong to an effect that has gone, and binds keyed on this
    // address were resolved with a table that has been freed; both are
    // dropped.
    DropCache(effect);
    DropCaches(handles);
    for (uint32_t i = 0; i < m_count; ++i)
        handles[i] = effect->FindParameter(nullptr, fName(GetEntry(i).name).Text(), true);
    return handles;
}

fFragmentBindCache* fFragmentMaterialParams::FindCache(const f3dxEffect* effect) const {
    for (uint32_t k = 0; k < kBindCaches && m_caches[k]; ++k) {
        fFragmentBindCache* cache = m_caches[k];
        if (!cache->SameTables(effect)) continue;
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
        const uint32_t slotCount = SlotCapacity(m_block, m_count);
        const uint32_t bytes = uint32_t(sizeof(fFragmentBindCache) + slotCount * sizeof(Slot) +
                                        m_count * (2 * sizeof(void*) + sizeof(BindGeneric) + sizeof(uint16_t)));
        fFragmentBindCache* last = m_caches[kBindCaches - 1];
        cache = last ? last : static_cast<fFragmentBindCache*>(MemAlloc(bytes));
        if (!cache) return nullptr;
        for (uint32_t k = kBindCaches - 1; k > 0; --k) m_caches[k] = m_caches[k - 1];
        m_caches[0] = cache;
        static_assert(sizeof(uint64_t) == sizeof(void*), "handle and descriptor arrays of 8-byte items");
        cache->globals = reinterpret_cast<const f3dxParameter**>(cache + 1);
        cache->globalDescriptors = reinterpret_cast<uint64_t*>(cache->globals + m_count);
        cache->slots = reinterpret_cast<Slot*>(cache->globalDescriptors + m_count);
        cache->generic = reinterpret_cast<BindGeneric*>(cache->slots + slotCount);
        cache->flags = reinterpret_cast<uint16_t*>(cache->generic + m_count);
    }
    for (uint32_t t = 0; t < 3; ++t) cache->tables[t] = effect->GetTable(t);
    cache->table = handles;
    cache->ownState = cache->allState = 0;
    cache->genericCount = cache->globalCount = 0;
    cache->usable = true;

    const uint8_t* entries = m_block + kFragmentParamsHeaderSize;
    // The bytes each entry writes, to find entries that overlap; the plain
    // stores in destination order (table, then address), and the booleans
    // and texture slots in entry order.
    WriteRange ranges[255];
    uint32_t rangeCount = 0;
    struct Store {
        uint8_t* target;
        const uint8_t* value;
        uint32_t bytes;
        uint32_t table;
    };
    Store stores[255];
    uint8_t bools[255], textures[255];  // entry indexes
    uint32_t storeCount = 0, boolCount = 0, textureCount = 0;
    bool beyondTable0 = false;
    for (uint32_t i = 0; i < m_count; ++i) {
        const fFragmentParamEntry e = ReadEntry(entries, i);
        const f3dxParameter* handle = handles[i];
        const BindKind kind = KindOf(e.type, handle);
        if (kind == kBindNone) continue;
        const WriteRange r = RangeOf(e.type, kind, handle);
        if (r.begin != r.end) {
            for (uint32_t k = 0; k < rangeCount; ++k)
                if (ranges[k].table == r.table && ranges[k].begin < r.end && r.begin < ranges[k].end)
                    cache->usable = false;
            ranges[rangeCount++] = r;
        }
        if (kind == kBindGeneric) {
            cache->generic[cache->genericCount++] = {i, e.type, m_block + e.offset};
            continue;
        }
        const uint32_t table = f3dxLocationTable(handle->location);
        beyondTable0 |= table != kf3dxTableEffect;
        auto* target = reinterpret_cast<uint8_t*>(effect->GetWord(handle->location));
        const uint8_t* value = m_block + e.offset;
        if (handle->IsGlobal()) {
            cache->globals[cache->globalCount] = handle;
            cache->globalDescriptors[cache->globalCount++] = Descriptor(handle);
        }
        if (kind == kBindTexture) {
            cache->flags[textureCount] = handle->flags;
            textures[textureCount++] = uint8_t(i);
            continue;
        }
        cache->ownState += (handle->flags & kf3dxParamOwnState) ? 1 : 0;
        cache->allState += (handle->flags & kf3dxParamAllState) ? 1 : 0;
        if (kind == kBindBool) {
            bools[boolCount++] = uint8_t(i);
            continue;
        }
        uint32_t k = storeCount++;
        for (; k > 0 && (stores[k - 1].table > table || (stores[k - 1].table == table && stores[k - 1].target > target));
             --k)
            stores[k] = stores[k - 1];
        stores[k] = {target, value, kKindBytes[kind], table};
    }
    // Stores of one table whose destinations and values both follow on one
    // another become one (no two stores overlap in a usable cache).
    uint32_t runCount = 0;
    for (uint32_t k = 0; k < storeCount; ++k) {
        const Store& r = stores[k];
        Store* last = runCount ? &stores[runCount - 1] : nullptr;
        if (last && last->table == r.table && last->target + last->bytes == r.target &&
            last->value + last->bytes == r.value)
            last->bytes += r.bytes;
        else
            stores[runCount++] = r;
    }
    // Each run cut into copies: 16-byte steps, the last one taking the
    // run's last 16 bytes again when it is not a whole number of steps;
    // under 16 bytes its first and last 8 bytes, or its 4 bytes. Rewritten
    // bytes get the same values. A destination too far from table 0 or a
    // value past the slot's offset bits (neither happens in practice) leaves
    // the cache unusable.
    Slot* out = cache->slots;
    const uint8_t* base = effect->GetTable(0);
    [[maybe_unused]] const uint32_t capacity = SlotCapacity(m_block, m_count);
    auto add = [&](const uint8_t* target, const uint8_t* value) {
        assert(uint32_t(out - cache->slots) < capacity);
        const intptr_t distance = reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(base);
        const uintptr_t offset = uintptr_t(value - m_block);
        constexpr intptr_t kReach = intptr_t(1) << (63 - kSlotValueBits);
        if (distance < -kReach || distance >= kReach || offset >> kSlotValueBits) cache->usable = false;
        *out++ = (Slot(distance) << kSlotValueBits) | (offset & 0xFFFF);
    };
    for (uint32_t k = 0; k < runCount; ++k) {
        const Store& r = stores[k];
        for (uint32_t at = 0; r.bytes >= 16 && at < r.bytes; at += 16) {
            const uint32_t from = at + 16 <= r.bytes ? at : r.bytes - 16;
            add(r.target + from, r.value + from);
        }
    }
    cache->ends[kList16] = out;
    for (uint32_t k = 0; k < runCount; ++k) {
        const Store& r = stores[k];
        if (r.bytes < 8 || r.bytes >= 16) continue;
        add(r.target, r.value);
        if (r.bytes > 8) add(r.target + r.bytes - 8, r.value + r.bytes - 8);
    }
    cache->ends[kList8] = out;
    for (uint32_t k = 0; k < runCount; ++k)
        if (stores[k].bytes == 4) add(stores[k].target, stores[k].value);
    cache->ends[kList4] = out;
    auto addEntry = [&](uint32_t i) {
        add(reinterpret_cast<uint8_t*>(effect->GetWord(handles[i]->location)), m_block + ReadEntry(entries, i).offset);
    };
    for (uint32_t k = 0; k < boolCount; ++k) addEntry(bools[k]);
    cache->ends[kListBool] = out;
    for (uint32_t k = 0; k < textureCount; ++k) addEntry(textures[k]);
    cache->ends[kListTexture] = out;
    cache->rest = cache->genericCount || cache->ownState || cache->allState;
    cache->directTable = cache->usable && !cache->rest && !beyondTable0 ? static_cast<const void*>(handles) : cache;
    return cache;
}

void fFragmentMaterialParams::DropCache(const f3dxEffect* effect) const {
    if (fFragmentBindCache* cache = FindCache(effect)) {
        MemFree(cache);
        for (uint32_t k = 1; k < kBindCaches; ++k) m_caches[k - 1] = m_caches[k];
        m_caches[kBindCaches - 1] = nullptr;
    }
}

void fFragmentMaterialParams::DropCaches(const f3dxParameter* const* handles) const {
    uint32_t kept = 0;
    for (uint32_t k = 0; k < kBindCaches; ++k) {
        fFragmentBindCache* cache = m_caches[k];
        if (cache && cache->table == handles) MemFree(cache);
        else m_caches[kept++] = cache;
    }
    for (; kept < kBindCaches; ++kept) m_caches[kept] = nullptr;
}

void fFragmentMaterialParams::FreeCaches() {
    for (fFragmentBindCache*& cache : m_caches) {
        MemFree(cache);
        cache = nullptr;
    }
}

void fFragmentMaterialParams::BindCached(const fFragmentBindCache* cache, f3dxEffect* effect,
                                         const f3dxParameter* const* handles) const {
    const Slot* p = StoreDirect(cache, m_block);
    if (p != cache->ends[kListTexture] || cache->rest) FinishBind(cache, p, effect, handles);
}

void fFragmentMaterialParams::FinishBind(const fFragmentBindCache* cache, const fFragmentBindCache::Slot* p,
                                         f3dxEffect* effect, const f3dxParameter* const* handles) const {
    const Slot* textures = cache->ends[kListBool];
    for (const Slot* end = cache->ends[kListTexture]; p != end; ++p) {
        uint32_t texture;
        std::memcpy(&texture, Value(m_block, *p), 4);
        auto* slot = reinterpret_cast<uint32_t*>(Target(cache->tables[0], *p));
        if (*slot == texture) continue;
        effect->GetPool()->GetObjectTable().Store(slot, texture);
        effect->MoveBindingStamps(cache->flags[p - textures]);
    }
    for (uint32_t k = 0; k < cache->genericCount; ++k) {
        const BindGeneric& g = cache->generic[k];
        BindOne(effect, handles[g.index], g.type, g.value);
    }
    for (uint32_t n = cache->ownState; n; --n) effect->MoveStateStamps(kf3dxParamOwnState);
    for (uint32_t n = cache->allState; n; --n) effect->MoveStateStamps(kf3dxParamAllState);
}

void fFragmentMaterialParams::BindResolving(f3dxEffect* effect, const f3dxParameter* const* handles) const {
    if (!effect || !handles || !m_block || m_count == 0) return;
    fFragmentBindCache* cache = FindCache(effect);
    if (cache && Matches(cache, handles)) {
        if (cache->usable) return BindCached(cache, effect, handles);
    } else {
        // The first Bind into this effect, another table for it, or a
        // global's descriptor changed: resolve again for the next Bind.
        Resolve(cache, effect, handles);
    }
    BindRange(m_block, 0, m_count, effect, handles);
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
