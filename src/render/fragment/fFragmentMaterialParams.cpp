#include "render/fragment/fFragmentMaterialParams.h"

#include <cassert>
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

void fFragmentMaterialParams::Bind(f3dxEffect* effect, const f3dxParameter* const* handles) const {
    if (!effect || !handles || !m_block) return;
    const uint8_t* entries = m_block + kFragmentParamsHeaderSize;
    for (uint32_t i = 0; i < m_count; ++i) {
        const f3dxParameter* handle = handles[i];
        if (!handle) continue;
        const fFragmentParamEntry e = ReadEntry(entries, i);
        if (e.type < kFragmentValueTypeCount) BindOne(effect, handle, e.type, m_block + e.offset);
    }
}

bool fFragmentMaterialParams::HasMarkedParameter(const f3dxEffect* effect) const {
    return m_block && AnyMarked(m_block + kFragmentParamsHeaderSize, m_count, effect);
}

void fFragmentMaterialParams::Destroy() {
    if (!m_block) return;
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
