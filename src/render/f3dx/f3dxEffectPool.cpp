/*
 * Keeps the per-device registry behind effects: a name table that maps text to dense ids, a block
 * of global parameter data with descriptor copies keyed by name id, a doubly linked list of every
 * effect, and a chained hash set that interns effects by definition and initial data. Effects join
 * and leave the list and the hash set through the private Link, Unlink and RemoveInterned calls.
 * The hash links, the stored hash and the interned bit live in the effect itself. The pool is
 * reference counted, and its last Release destroys the remaining effects before it frees the
 * global block, the buckets and the device reference.
 */
#include "render/f3dx/f3dxEffectPool.h"

#include <cstring>
#include <new>

#include "core/cont/NextPrime.h"
#include "core/mem/fMemory.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dHashChains.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"

namespace {

// The intern hash: the definition's identity, then the initial data words.
uint32_t InternHash(const f3dxEffect* effect) {
    const f3dxEffectDefinition* definition = effect->GetDefinition();
    const auto identity = reinterpret_cast<uintptr_t>(definition);
    uint32_t h = static_cast<uint32_t>((identity >> 4) ^ (identity >> 32)) * 2654435761u;
    const uint8_t* data = effect->GetTable(kf3dxTableEffect);
    // Hashes effectInitialBytes / 4 whole words, which are the same bytes SameInitialData
    // compares, so equal data always gives equal hashes; memcpy reads each word without assuming
    // alignment.
    for (uint32_t i = 0; i < definition->effectInitialBytes / 4u; ++i) {
        uint32_t word;
        std::memcpy(&word, data + i * 4, 4);
        h = h * 33 + word;
    }
    return h;
}

bool SameInitialData(const f3dxEffect* a, const f3dxEffect* b) {
    if (a->GetDefinition() != b->GetDefinition()) return false;
    // Rounds the length down to whole words, as InternHash does: for 10 initial bytes both look
    // only at the first 8.
    const uint32_t bytes = a->GetDefinition()->effectInitialBytes & ~3u;
    return std::memcmp(a->GetTable(kf3dxTableEffect), b->GetTable(kf3dxTableEffect), bytes) == 0;
}

}  // namespace

f3dxEffectPool* f3dxEffectPool::Create(f3dDevice* device, uint32_t globalBytes) {
    // A null device or an oversized block fails before anything is allocated.
    if (!device || globalBytes > 65536) return nullptr;
    void* memory = MemAlloc(sizeof(f3dxEffectPool));
    // A zero-byte block still gets 4 bytes so m_global is non-null, while m_globalSize stays 0 and
    // every nonempty PlaceGlobal then fails.
    auto* global = static_cast<uint8_t*>(MemAlloc(globalBytes ? globalBytes : 4));
    auto* buckets = static_cast<f3dxEffect**>(MemAlloc(kf3dxPoolInitialBuckets * sizeof(f3dxEffect*)));
    // All three allocations succeed or all are handed back, so a failed Create leaves nothing
    // behind and takes no device reference.
    if (!memory || !global || !buckets) {
        MemFree(memory);
        MemFree(global);
        MemFree(buckets);
        return nullptr;
    }
    std::memset(global, 0, globalBytes ? globalBytes : 4);
    std::memset(buckets, 0, kf3dxPoolInitialBuckets * sizeof(f3dxEffect*));
    // Built in place in MemAlloc memory, which is why Release runs the destructor explicitly and
    // then calls MemFree.
    auto* pool = new (memory) f3dxEffectPool;
    pool->m_device = device;
    pool->m_global = global;
    pool->m_globalSize = globalBytes;
    pool->m_buckets = buckets;
    pool->m_bucketCount = kf3dxPoolInitialBuckets;
    device->AddRef();
    return pool;
}

void f3dxEffectPool::Release() {
    // A count already at zero is left alone; only the step from 1 to 0 destroys the pool.
    if (m_refs == 0 || --m_refs != 0) return;
    this->~f3dxEffectPool();
    MemFree(this);
}

// Effects go first, and each Destroy must take its effect off m_effects or the loop never ends;
// the device is released last because GetObjectTable reaches the table through it.
f3dxEffectPool::~f3dxEffectPool() {
    while (m_effects) m_effects->Destroy();
    f3dObjectTable& table = GetObjectTable();
    for (auto it = m_globals.Begin(); it != m_globals.End(); ++it) {
        const Global& g = it->value;
        // Only globals whose root carries the holds-objects flag are scanned, and each object
        // leaf's slot in the global block is cleared in the device's table.
        if (g.subtree->flags & kf3dxParamHoldsObjects) {
            for (uint32_t i = 0; i < g.nodes; ++i)
                if (g.subtree[i].IsObjectLeaf())
                    table.Clear(reinterpret_cast<uint32_t*>(m_global + f3dxLocationOffset(g.subtree[i].location)));
        }
        MemFree(g.subtree);
    }
    m_globals.Clear();
    MemFree(m_global);
    MemFree(m_buckets);
    m_device->Release();
}

f3dObjectTable& f3dxEffectPool::GetObjectTable() const { return m_device->GetObjectTable(); }

void f3dxEffectPool::BeginUpdate() {
    ++m_updates;
    // A new batch forgets the effect of an earlier commit, so callers set currentEffect again
    // before committing.
    currentEffect = nullptr;
}

void f3dxEffectPool::EndUpdate() {
    // Unmatched EndUpdate calls stop at zero instead of wrapping.
    if (m_updates) --m_updates;
}

int32_t f3dxEffectPool::FindName(const char* text) const {
    auto* self = const_cast<f3dxEffectPool*>(this);
    auto it = self->m_nameMap.Find(fString(text));
    return it == self->m_nameMap.End() ? -1 : static_cast<int32_t>(it->value);
}

int32_t f3dxEffectPool::AddName(const char* text) {
    // A new name's id is the array length, which keeps m_names[id] and the map value in step.
    const uint32_t next = m_names.Count();
    fString key(text);
    auto r = m_nameMap.Insert(key, next);
    // An end iterator means the map could not insert; an existing key (second false) returns its
    // earlier id.
    if (r.first == m_nameMap.End()) return -1;
    if (!r.second) return static_cast<int32_t>(r.first->value);
    if (!m_names.PushBack(key)) {
        // Undoes the map entry when the array cannot grow, so no id points past m_names.
        m_nameMap.Erase(r.first);
        return -1;
    }
    return static_cast<int32_t>(next);
}

f3dxParameter* f3dxEffectPool::FindGlobal(uint16_t nameId) {
    auto it = m_globals.Find(nameId);
    return it == m_globals.End() ? nullptr : it->value.subtree;
}

f3dxParameter* f3dxEffectPool::PlaceGlobal(const f3dxParameter* subtree, uint32_t nodes, const uint8_t* initial,
                                           uint16_t* location) {
    const uint32_t size = subtree->size;
    // For example, size 12 aligns to 16, so a cursor at 20 places the value at 32; size 8 aligns
    // to 8, and sizes up to 4 align to 4.
    const uint32_t align = size > 8 ? 16 : size > 4 ? 8 : 4;
    const uint32_t at = (m_cursor + align - 1) & ~(align - 1);
    // Subtracting instead of adding keeps the bound check from overflowing; at above 0xFFFC is
    // refused so it fits a location word.
    if (at > m_globalSize || size > m_globalSize - at || at > 0xFFFC) return nullptr;
    auto* copy = static_cast<f3dxParameter*>(MemAlloc(nodes * sizeof(f3dxParameter)));
    if (!copy) return nullptr;
    const uint16_t fileOffset = f3dxLocationOffset(subtree->location);
    for (uint32_t i = 0; i < nodes; ++i) {
        copy[i] = subtree[i];
        // Each node keeps its distance from the root: with the root at file offset 40, a child at
        // 48 and at = 32, the child moves to 40.
        const uint32_t moved = f3dxLocationOffset(subtree[i].location) - fileOffset + at;
        copy[i].location = static_cast<uint16_t>(moved | kf3dxTableGlobal);
    }
    // A name that is already a global fails here, before any data is written or the cursor moves.
    if (!m_globals.Insert(subtree->name, Global{copy, nodes}).second) {
        MemFree(copy);
        return nullptr;
    }
    if (size) std::memcpy(m_global + at, initial, size);
    m_cursor = at + size;
    *location = static_cast<uint16_t>(at | kf3dxTableGlobal);
    return copy;
}

void f3dxEffectPool::LinkEffect(f3dxEffect* effect) {
    effect->m_prev = nullptr;
    effect->m_next = m_effects;
    if (m_effects) m_effects->m_prev = effect;
    m_effects = effect;
    ++m_effectCount;
}

void f3dxEffectPool::UnlinkEffect(f3dxEffect* effect) {
    if (effect->m_prev) effect->m_prev->m_next = effect->m_next;
    else m_effects = effect->m_next;
    if (effect->m_next) effect->m_next->m_prev = effect->m_prev;
    effect->m_prev = effect->m_next = nullptr;
    --m_effectCount;
}

f3dxEffect* f3dxEffectPool::Intern(f3dxEffect* effect) {
    // Null and already-interned effects come back as they are.
    if (!effect || effect->IsInterned()) return effect;
    const uint32_t hash = InternHash(effect);
    for (f3dxEffect* e = m_buckets[hash % m_bucketCount]; e; e = e->m_hashNext) {
        // The stored hash filters candidates cheaply before the byte comparison.
        if (e->m_hash != hash || !SameInitialData(e, effect)) continue;
        e->AddRef();
        // Callers must go on with the returned effect, not the one they passed in.
        effect->Release();
        return e;
    }
    effect->m_hash = hash;
    effect->m_hashNext = m_buckets[hash % m_bucketCount];
    m_buckets[hash % m_bucketCount] = effect;
    // The top bit of m_refs marks membership, and RemoveInterned clears it again.
    effect->m_refs |= 0x80000000u;
    if (++m_internedCount >= m_bucketCount) Rehash();  // a failed rehash keeps the old buckets
    return effect;
}

bool f3dxEffectPool::Rehash() {
    // The table grows by half to the next prime, with a floor of 16: 4099 buckets ask for 6148.
    const uint32_t wanted = m_bucketCount + m_bucketCount / 2;
    const uint32_t count = NextPrime(wanted > 16 ? wanted : 16);
    // A zero from NextPrime counts as failure and leaves the table as it is.
    if (count == 0) return false;
    return RehashChains(m_buckets, m_bucketCount, count, &f3dxEffect::m_hashNext, &f3dxEffect::m_hash);
}

void f3dxEffectPool::RemoveInterned(f3dxEffect* effect) {
    // Walking link pointers lets the same line unlink a head or a middle entry, and the stored
    // hash finds the bucket without reading data; an effect that is not found changes nothing.
    for (f3dxEffect** link = &m_buckets[effect->m_hash % m_bucketCount]; *link; link = &(*link)->m_hashNext) {
        if (*link != effect) continue;
        *link = effect->m_hashNext;
        effect->m_hashNext = nullptr;
        effect->m_refs &= 0x7FFFFFFFu;
        --m_internedCount;
        return;
    }
}
