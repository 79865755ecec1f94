/*
 * Hands out 32-bit handles for reference-counted objects and turns them back into objects. A
 * handle holds an index into m_entries in its low kIndexBits bits and that entry's generation
 * above them. Forget clears the entry, advances its generation and recycles the index, so a handle
 * kept past its object's Forget no longer resolves. Per-kind operation sets let the table add and
 * drop references without knowing each object's type, and Store, Clear and ReleaseStateSlot keep
 * handle slots counted.
 */
#include "render/f3d/f3dObjectTable.h"

#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3d/f3dVertexStreamFormat.h"

namespace {

// These adapters forward the table's untyped operations to the object's own reference counter; the
// context argument is ignored.
void DeviceObjectAddRef(void*, void* object) { static_cast<f3dDeviceObject*>(object)->AddRef(); }
void DeviceObjectRelease(void*, void* object) { static_cast<f3dDeviceObject*>(object)->Release(); }
uint32_t DeviceObjectRefCount(void*, const void* object) {
    return static_cast<const f3dDeviceObject*>(object)->GetRefCount();
}

void FormatAddRef(void*, void* object) { static_cast<f3dVertexStreamFormat*>(object)->AddRef(); }
void FormatRelease(void*, void* object) { static_cast<f3dVertexStreamFormat*>(object)->Release(); }
uint32_t FormatRefCount(void*, const void* object) {
    return static_cast<const f3dVertexStreamFormat*>(object)->GetRefCount();
}

// Generations wrap within the bits above the index, so shifting one left by kIndexBits never
// spills out of the handle.
constexpr uint32_t kGenerationMask = (1u << (32 - f3dObjectTable::kIndexBits)) - 1;

}  // namespace

// Entry 0 is a permanent placeholder, so index 0, and with it handle 0, never names an object, and
// Find rejects it.
f3dObjectTable::f3dObjectTable() {
    m_entries.push_back(Entry{nullptr, 0, kf3dObjectNone});
    const f3dObjectKindOps deviceObject = {DeviceObjectAddRef, DeviceObjectRelease, DeviceObjectRefCount, nullptr};
    for (f3dObjectKind kind : {kf3dObjectTexture, kf3dObjectVertexBuffer, kf3dObjectIndexBuffer})
        SetKindOps(kind, deviceObject);
    SetKindOps(kf3dObjectStreamFormat, {FormatAddRef, FormatRelease, FormatRefCount, nullptr});
}

void f3dObjectTable::SetKindOps(f3dObjectKind kind, const f3dObjectKindOps& ops) {
    if (kind > kf3dObjectNone && kind < kf3dObjectKindCount) m_ops[kind] = ops;
}

uint32_t f3dObjectTable::GetHandle(void* object, f3dObjectKind kind) {
    // An object that already has a handle gets that handle back, whatever kind is passed. A new
    // handle takes no reference of its own.
    if (!object || kind <= kf3dObjectNone || kind >= kf3dObjectKindCount || !m_ops[kind].addRef) return 0;
    auto found = m_byObject.find(object);
    if (found != m_byObject.end()) return found->second;
    uint32_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        // An index above kIndexMask would overlap the generation bits, so a full table returns 0.
        if (m_entries.size() > kIndexMask) return 0;
        index = static_cast<uint32_t>(m_entries.size());
        m_entries.push_back(Entry{nullptr, 0, kf3dObjectNone});
    }
    Entry& e = m_entries[index];
    e.object = object;
    e.kind = kind;
    // For example, generation 3 and index 5 give (3 << kIndexBits) | 5.
    const uint32_t handle = (static_cast<uint32_t>(e.generation) << kIndexBits) | index;
    m_byObject.emplace(object, handle);
    return handle;
}

const f3dObjectTable::Entry* f3dObjectTable::Find(uint32_t handle) const {
    const uint32_t index = handle & kIndexMask;
    if (index == 0 || index >= m_entries.size()) return nullptr;
    const Entry& e = m_entries[index];
    // A stale handle fails here: one issued at generation 2 no longer matches once Forget has
    // moved its entry to generation 3.
    if (!e.object || e.generation != (handle >> kIndexBits)) return nullptr;
    return &e;
}

void* f3dObjectTable::Get(uint32_t handle, f3dObjectKind* kind) const {
    const Entry* e = Find(handle);
    if (kind) *kind = e ? static_cast<f3dObjectKind>(e->kind) : kf3dObjectNone;
    return e ? e->object : nullptr;
}

f3dObjectKind f3dObjectTable::GetKind(uint32_t handle) const {
    const Entry* e = Find(handle);
    return e ? static_cast<f3dObjectKind>(e->kind) : kf3dObjectNone;
}

uint32_t f3dObjectTable::GetRefCount(uint32_t handle) const {
    const Entry* e = Find(handle);
    return e ? m_ops[e->kind].refCount(m_ops[e->kind].context, e->object) : 0;
}

void f3dObjectTable::AddRef(uint32_t handle) {
    if (const Entry* e = Find(handle)) m_ops[e->kind].addRef(m_ops[e->kind].context, e->object);
}

void f3dObjectTable::Release(uint32_t handle) {
    // The release may destroy the object, which calls Forget.
    if (const Entry* e = Find(handle)) m_ops[e->kind].release(m_ops[e->kind].context, e->object);
}

void f3dObjectTable::Forget(const void* object) {
    auto found = m_byObject.find(object);
    if (found == m_byObject.end()) return;
    const uint32_t index = found->second & kIndexMask;
    m_byObject.erase(found);
    Entry& e = m_entries[index];
    e.object = nullptr;
    e.kind = kf3dObjectNone;
    e.generation = static_cast<uint16_t>((e.generation + 1) & kGenerationMask);
    m_free.push_back(index);
}

// The new reference is taken before the old one is dropped. The slot is written before Release, so
// any destruction that Release triggers already sees the new value. A handle that does not resolve
// is stored as 0.
void f3dObjectTable::Store(uint32_t* slot, uint32_t handle) {
    if (*slot == handle) return;
    AddRef(handle);
    const uint32_t old = *slot;
    *slot = Find(handle) ? handle : 0;
    Release(old);
}

void f3dObjectTable::Clear(uint32_t* slot) {
    const uint32_t old = *slot;
    *slot = 0;
    Release(old);
}

void f3dObjectTable::ReleaseStateSlot(uint32_t* slot) {
    const uint32_t handle = *slot;
    *slot = 0;
    const f3dObjectKind kind = GetKind(handle);
    // The default is restored only when this slot holds the last reference apart from those the
    // hooks report, for example a count of 3 with 2 slot references, and only for the three
    // render-state kinds.
    if (m_hooks && GetRefCount(handle) == 1 + m_hooks->GetSlotReferences(Get(handle)) &&
        (kind == kf3dObjectBlendState || kind == kf3dObjectDepthStencilState || kind == kf3dObjectRasterState))
        m_hooks->RestoreDefaultState(kind);
    Release(handle);
}
