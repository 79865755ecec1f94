// The resources the 3D texture trails live on, made once at application
// start (LuaTextureTrail3D::CreatePool) and freed at its end: 25 records,
// the trail vertex declaration, one index buffer that every trail shares,
// a pool of vertex buffers and a small table of named trail materials.
#pragma once
#include <cstdint>

#include "core/res/fResRef.h"
#include "objects/core/GameObjectList.h"

class f3dDevice;
class f3dIndexBuffer;
class f3dVertexBuffer;
class f3dVertexStreamFormat;
class LuaTextureTrail3D;
struct FragmentMaterial;

struct TrailVertexBufferNode {
    TrailVertexBufferNode* next;
    TrailVertexBufferNode* prev;
    f3dVertexBuffer* buffer;
};

// A circular list with a sentinel of vertex buffers: taken from the front,
// given back at the end.
class TrailVertexBufferPool {
public:
    TrailVertexBufferPool() { sentinel.next = sentinel.prev = &sentinel; }
    TrailVertexBufferPool(const TrailVertexBufferPool&) = delete;
    TrailVertexBufferPool& operator=(const TrailVertexBufferPool&) = delete;

    // n dynamic buffers of that many vertices of the declaration, appended.
    void Preallocate(f3dDevice* device, f3dVertexStreamFormat* declaration, uint32_t vertices, uint32_t n);
    // The first node, unlinked, whatever the size of its buffer; when the
    // pool is empty a new node with a new buffer of that many vertices on
    // the scene's device. Null when none can be made.
    TrailVertexBufferNode* Take(uint32_t vertices);
    // Appends the node at the end.
    void GiveBack(TrailVertexBufferNode* node);
    // Drops every node's buffer and frees the nodes.
    void FreeAll();
    uint32_t Count() const;
    const TrailVertexBufferNode* First() const { return sentinel.next != &sentinel ? sentinel.next : nullptr; }

    f3dVertexStreamFormat* declaration = nullptr;  // of buffers made by Take

private:
    TrailVertexBufferNode sentinel;
};

struct TrailMaterialEntry {
    const char* name = nullptr;
    fResRef<FragmentMaterial> material;
};

// The growable array of named trail materials (capacity, minimum capacity,
// count, storage). Entries are moved by swapping their names and assigning
// their references. Nothing is freed at exit: DestroyPool empties it.
struct TrailMaterialTable {
    uint32_t capacity = 0;
    uint32_t minimum = 0;
    uint32_t count = 0;
    TrailMaterialEntry* data = nullptr;

    // n = 0 frees the storage. False when memory runs out.
    bool SetCapacity(uint32_t n);
    // n copies of value before position; the storage grows to the larger of
    // the needed count and 1.5 x the capacity.
    bool InsertN(uint32_t position, uint32_t n, const TrailMaterialEntry& value);
    // Erases [first, last); under half full the storage shrinks to the
    // larger of the minimum and the smaller of half the capacity and 1.5 x
    // the count.
    void EraseRange(uint32_t first, uint32_t last);
    // The first entry of that name in any letter case; null when none.
    const TrailMaterialEntry* Find(const char* name) const;
};

// The pool's state: one set for the whole application.
struct TrailPool3D {
    static constexpr uint32_t kRecords = 25;
    static constexpr uint32_t kSegments = 127;
    static constexpr uint32_t kIndices = 9 * kSegments;

    GameObjectList freeList;
    f3dVertexStreamFormat* declaration = nullptr;
    f3dIndexBuffer* indices = nullptr;
    TrailVertexBufferPool buffers;
    TrailMaterialTable materials;
    // Every record made, handed out or not, so that DestroyPool frees all.
    LuaTextureTrail3D* records[kRecords] = {};

    static TrailPool3D& Get();
    uint32_t FreeCount() const { return freeList.Count(); }
};
