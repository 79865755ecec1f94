/*
 * Holds the one pool of 3D trail resources and the operations that fill and empty it. CreatePool
 * builds, once, the vertex declaration, the shared index buffer, 25 preallocated vertex buffers,
 * 25 records on the free list and a table of the two named trail materials. Create and Release
 * move records between the free list and a manager's list of 3D trails, and DestroyPool frees
 * everything. Vertex buffers circulate through a sentinel list: taken from the front, given back
 * at the end, and made on the scene's device only when the list is empty.
 */
#include "objects/trails/TrailPool3D.h"

#include <new>

#include "core/mem/fMemory.h"
#include "core/str/fTextUtil.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/trails/LuaTextureTrail3D.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/res/FragmentMaterial.h"
#include "render/scene/SceneRenderContext.h"

namespace {

TrailPool3D g_trailPool;

// Entries CreatePool appends to the material table, in this order; Find matches them in any letter
// case.
constexpr const char* kTrailMaterialNames[] = {"WindTrail", "SpeedTrail"};

}  // namespace

TrailPool3D& TrailPool3D::Get() { return g_trailPool; }

// ---------------------------------------------------------------------------
// TrailVertexBufferPool

void TrailVertexBufferPool::Preallocate(f3dDevice* device, f3dVertexStreamFormat* format, uint32_t vertices,
                                        uint32_t n) {
    // The declaration is recorded even when nothing is made here, so that Take can later create
    // buffers of it on the scene's device.
    declaration = format;
    if (!device || !format) return;
    for (uint32_t i = 0; i < n; ++i) {
        f3dVertexBuffer* buffer = device->CreateVertexBuffer(format, vertices, kf3dUsageDynamic);
        // A failed creation ends the loop: the pool keeps only the buffers made so far, and Take
        // makes more on demand.
        if (!buffer) return;
        GiveBack(new TrailVertexBufferNode{nullptr, nullptr, buffer});
    }
}

TrailVertexBufferNode* TrailVertexBufferPool::Take(uint32_t vertices) {
    // A sentinel that points to itself means the list is empty; otherwise the front node is
    // unlinked and its links cleared, so it belongs to no list while an item holds it.
    if (sentinel.next != &sentinel) {
        TrailVertexBufferNode* node = sentinel.next;
        node->prev->next = node->next;
        node->next->prev = node->prev;
        node->next = node->prev = nullptr;
        return node;
    }
    // With the list empty, a buffer of the requested size is made on the current scene's device
    // with the declaration that Preallocate recorded.
    SceneRenderContext* scene = SceneRenderContext::Get();
    f3dDevice* device = scene ? scene->GetDevice() : nullptr;
    if (!device || !declaration) return nullptr;
    f3dVertexBuffer* buffer = device->CreateVertexBuffer(declaration, vertices, kf3dUsageDynamic);
    return buffer ? new TrailVertexBufferNode{nullptr, nullptr, buffer} : nullptr;
}

void TrailVertexBufferPool::GiveBack(TrailVertexBufferNode* node) {
    // Splices the node in between the last node and the sentinel, so a buffer given back is taken
    // again only after every older one.
    node->next = &sentinel;
    node->prev = sentinel.prev;
    sentinel.prev->next = node;
    sentinel.prev = node;
}

void TrailVertexBufferPool::FreeAll() {
    // Each pass unlinks the front node, so the list stays well formed throughout; a buffer that is
    // still locked is unlocked before it is released.
    while (sentinel.next != &sentinel) {
        TrailVertexBufferNode* node = sentinel.next;
        sentinel.next = node->next;
        node->next->prev = &sentinel;
        if (node->buffer) {
            if (node->buffer->IsLocked()) node->buffer->Unlock();
            node->buffer->Release();
        }
        delete node;
    }
}

uint32_t TrailVertexBufferPool::Count() const {
    uint32_t n = 0;
    for (const TrailVertexBufferNode* p = sentinel.next; p != &sentinel; p = p->next) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// TrailMaterialTable

bool TrailMaterialTable::SetCapacity(uint32_t n) {
    // Entries past n are erased first, so count is at most n before the storage moves.
    if (n < count) EraseRange(n, count);
    if (n == capacity) return true;
    TrailMaterialEntry* fresh = nullptr;
    if (n) {
        // The new block is 16-byte aligned and every slot is default-constructed. Live entries
        // then move over: their names are swapped, so the old slots end up holding the fresh
        // defaults before they are destroyed, and their references are assigned.
        fresh = static_cast<TrailMaterialEntry*>(MemAllocAligned(16, n * sizeof(TrailMaterialEntry), 0));
        if (!fresh) return false;
        for (uint32_t i = 0; i < n; ++i) new (fresh + i) TrailMaterialEntry();
        for (uint32_t i = 0; i < count; ++i) {
            const char* name = fresh[i].name;
            fresh[i].name = data[i].name;
            data[i].name = name;
            fresh[i].material = data[i].material;
        }
    }
    // Every old slot up to the old capacity is destroyed and the block freed; with n = 0, data
    // becomes null and capacity 0.
    for (uint32_t i = 0; i < capacity; ++i) data[i].~TrailMaterialEntry();
    MemFree(data);
    data = fresh;
    capacity = n;
    return true;
}

bool TrailMaterialTable::InsertN(uint32_t position, uint32_t n, const TrailMaterialEntry& value) {
    if (position > count) position = count;
    if (n == 0) return true;
    // Copied first because growing may free the storage that value points into.
    const TrailMaterialEntry copy = value;  // value may lie in the storage
    if (count + n > capacity) {
        // Example: with capacity 2 and count 2, inserting one gives grown = 3 and needed 3, so the
        // capacity becomes 3; inserting five instead gives max(7, 3) = 7.
        const uint32_t grown = capacity + capacity / 2;
        if (!SetCapacity(count + n > grown ? count + n : grown)) return false;
    }
    // Shifts the tail up by n, working from the back so that no entry is overwritten before it has
    // moved; the test i-- > position stops after index position.
    for (uint32_t i = count; i-- > position;) {
        data[i + n].name = data[i].name;
        data[i + n].material = data[i].material;
    }
    for (uint32_t i = position; i < position + n; ++i) {
        data[i].name = copy.name;
        data[i].material = copy.material;
    }
    count += n;
    return true;
}

void TrailMaterialTable::EraseRange(uint32_t first, uint32_t last) {
    if (last > count) last = count;
    if (first >= last) return;
    const uint32_t n = last - first;
    // Moves the entries after the range down by n, then clears the n slots left at the end.
    for (uint32_t i = last; i < count; ++i) {
        data[i - n].name = data[i].name;
        data[i - n].material = data[i].material;
    }
    for (uint32_t i = count - n; i < count; ++i) {
        data[i].name = nullptr;
        data[i].material = fResRef<FragmentMaterial>();
    }
    count -= n;
    // Example: with capacity 8 and count down to 3, half = 4 and grow = 4, so cap = 4 (at least
    // the minimum) and the storage shrinks to 4.
    if (count < capacity / 2) {
        const uint32_t half = capacity / 2;
        const uint32_t grow = count + count / 2;
        uint32_t cap = half < grow ? half : grow;
        if (cap < minimum) cap = minimum;
        if (cap < capacity) SetCapacity(cap);
    }
}

const TrailMaterialEntry* TrailMaterialTable::Find(const char* name) const {
    // A null name or no match gives null; entries whose name is null are skipped.
    if (!name) return nullptr;
    for (uint32_t i = 0; i < count; ++i)
        if (data[i].name && StrICmp(data[i].name, name) == 0) return &data[i];
    return nullptr;
}

// ---------------------------------------------------------------------------
// The pool's operations

void LuaTextureTrail3D::CreatePool(f3dDevice* device, fResScope* scope) {
    TrailPool3D& pool = TrailPool3D::Get();
    // A record in the first slot means the pool already exists, so a second call changes nothing.
    if (pool.records[0]) return;  // made once
    // Without a device no declaration, index buffer or vertex buffers are made, but records and
    // materials still are.
    if (device) {
        const f3dVertexElementDesc elements[2] = {{f3dFormat_R32G32B32f_In32, "position", 0},
                                                  {f3dFormat_R32G32f_In32, "texcoord", 0}};
        // The two elements follow TrailVertex3D's layout: three floats of position, then two of
        // texture coordinate.
        pool.declaration = device->GetStreamFormats().Create(elements, 2, 1, -1);
        // Segment k spans the vertices of nodes k and k + 1, so 127 segments cover the 128 nodes a
        // ring can hold: the last segment reaches vertex 3 × 126 + 5 = 383, the final vertex of a
        // 384-vertex buffer.
        BuildIndexBuffer(device, TrailPool3D::kSegments);
        pool.buffers.Preallocate(device, pool.declaration, kBufferVertices, TrailPool3D::kRecords);
    }
    // Each record is kept in records so that DestroyPool can free it wherever it is; it starts on
    // the free list.
    for (LuaTextureTrail3D*& record : pool.records) {
        record = new LuaTextureTrail3D;
        pool.freeList.PushBack(&record->listNode);
    }
    TrailMaterialTable& table = pool.materials;
    // A minimum capacity of 2 keeps room for both names, and EraseRange never shrinks the storage
    // below it.
    if (table.minimum < 2) {
        table.minimum = 2;
        if (table.capacity < 2) table.SetCapacity(2);
    }
    for (const char* name : kTrailMaterialNames) {
        TrailMaterialEntry entry;
        entry.name = name;
        // Without the material kind no name can be qualified: the entry
        // keeps the plain name, bound to nothing.
        if (FragmentMaterial::GetResType()) entry.material = fResRef<FragmentMaterial>(name, scope, true);
        else entry.material = fResRef<FragmentMaterial>(name, scope, false);
        // Appended at the end, so the table keeps the order of kTrailMaterialNames.
        table.InsertN(table.count, 1, entry);
    }
}

void LuaTextureTrail3D::BuildIndexBuffer(f3dDevice* device, uint32_t n) {
    TrailPool3D& pool = TrailPool3D::Get();
    // Any earlier buffer is dropped first, so a second call rebuilds it; on any failure below,
    // pool.indices stays null.
    if (pool.indices) pool.indices->Release();
    pool.indices = nullptr;
    if (!device || n == 0) return;
    // Each segment is three triangles, which is nine 16-bit indices.
    const uint32_t total = 9 * n;
    f3dIndexBuffer* buffer = device->CreateIndexBuffer(f3dFormat_R16u_In16, total, 0);
    if (!buffer) return;
    auto* out = static_cast<uint16_t*>(buffer->Lock(0, total, kf3dLockDiscard));
    if (!out) {
        buffer->Release();
        return;
    }
    for (uint32_t k = 0; k < n; ++k, out += 9) {
        // Segment k uses vertices v to v + 5 as the triangles (v, v+3, v+1), (v+3, v+5, v+1) and
        // (v+1, v+5, v+2); for k = 1, v = 3 and the indices run 3, 6, 4, 6, 8, 4, 4, 8, 5.
        const uint16_t v = static_cast<uint16_t>(3 * k);
        const uint16_t pattern[9] = {v,
                                     static_cast<uint16_t>(v + 3),
                                     static_cast<uint16_t>(v + 1),
                                     static_cast<uint16_t>(v + 3),
                                     static_cast<uint16_t>(v + 5),
                                     static_cast<uint16_t>(v + 1),
                                     static_cast<uint16_t>(v + 1),
                                     static_cast<uint16_t>(v + 5),
                                     static_cast<uint16_t>(v + 2)};
        for (int i = 0; i < 9; ++i) out[i] = pattern[i];
    }
    buffer->Unlock();
    pool.indices = buffer;
}

LuaTextureTrail3D* LuaTextureTrail3D::Create(LuaGameObjectManager* manager) {
    TrailPool3D& pool = TrailPool3D::Get();
    if (!manager || pool.freeList.IsEmpty()) return nullptr;
    GameObjectListNode* node = pool.freeList.First();
    GameObjectList::Unlink(node);
    // The front list node's object pointer is read back as the record that owns it.
    auto* record = static_cast<LuaTextureTrail3D*>(node->object);
    manager->LinkTrail3D(record);
    return record;
}

void LuaTextureTrail3D::Release(LuaTextureTrail3D* record) {
    if (!record) return;
    // Emptying the ring here means a record handed out again starts with no nodes.
    record->Reset();
    GameObjectList::Unlink(&record->listNode);
    TrailPool3D::Get().freeList.PushBack(&record->listNode);
}

void LuaTextureTrail3D::ReleaseAll(LuaGameObjectManager* manager) {
    if (!manager) return;
    // Release unlinks the first record on each pass, so the loop ends once the manager's list is
    // empty.
    while (!manager->trails3D.IsEmpty())
        Release(static_cast<LuaTextureTrail3D*>(manager->trails3D.First()->object));
}

void LuaTextureTrail3D::DestroyPool() {
    TrailPool3D& pool = TrailPool3D::Get();
    // Handed-out records too: each leaves the list it is in (a manager's
    // outlives this), then its render item gives its buffer back.
    for (LuaTextureTrail3D*& record : pool.records) {
        if (!record) continue;
        GameObjectList::Unlink(&record->listNode);
        delete record;
        record = nullptr;
    }
    // The free list's ends are relinked directly to mark it empty, because every record it listed
    // was unlinked and freed above.
    pool.freeList.head.next = &pool.freeList.tail;
    pool.freeList.tail.prev = &pool.freeList.head;
    // Buffers that the deleted records' render items gave back are on the list by now, so they are
    // freed here as well.
    pool.buffers.FreeAll();
    pool.buffers.declaration = nullptr;
    if (pool.indices) pool.indices->Release();
    pool.indices = nullptr;
    if (pool.declaration) pool.declaration->Release();
    pool.declaration = nullptr;
    // A minimum of 0 lets the erase and SetCapacity(0) release the storage completely.
    pool.materials.minimum = 0;
    pool.materials.EraseRange(0, pool.materials.count);
    pool.materials.SetCapacity(0);
}
