/*
 * Indexes 2D objects by the square blocks that their bounding circles cover, for point queries.
 * Each participant holds a row-major list of links, and each link pairs its own node with a node
 * it owns in one block's object list, so both sides are removed together. Marked participants are
 * re-merged against their new cell range lazily, just before a query, and EndFrame frees empty
 * blocks from one bucket per frame. Queries between participants walk the manager's whole 2D list
 * with a cursor rather than the blocks.
 */
#include "objects/grid/SpriteCollisionGrid.h"

#include <cmath>
#include <new>

#include "core/mem/fMemory.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/obj2d/LuaGameObject2D.h"

bool gSpriteCollisionsPending = false;

namespace {

// This cast works because node is the first member of SpriteCollisionLink, so the two addresses
// coincide.
SpriteCollisionLink* LinkOf(GameObjectListNode* node) { return reinterpret_cast<SpriteCollisionLink*>(node); }
SpriteCollisionBlock* BlockOf(GameObjectListNode* node) { return static_cast<SpriteCollisionBlock*>(node->object); }

// Lists the owner in the block and links the participant to it, before `at`
// in the participant's links.
void AddLink(SpriteCollisionParticipant& p, SpriteCollisionBlock* block, GameObjectListNode* at) {
    auto* link = static_cast<SpriteCollisionLink*>(MemAlloc(sizeof(SpriteCollisionLink)));
    auto* objectNode = static_cast<GameObjectListNode*>(MemAlloc(sizeof(GameObjectListNode)));
    // When either allocation fails, nothing is linked and the participant is left out of this
    // block.
    if (!link || !objectNode) {
        MemFree(link);
        MemFree(objectNode);
        return;
    }
    link = new (link) SpriteCollisionLink;
    objectNode = new (objectNode) GameObjectListNode;
    objectNode->object = p.owner;
    block->objects.PushBack(objectNode);
    link->node.object = block;
    link->objectNode = objectNode;
    // Inserting before `at` keeps the links in row-major order, which the merge in
    // UpdateParticipant relies on.
    GameObjectList::InsertBefore(at, &link->node);
}

void RemoveLink(GameObjectListNode* node) {
    SpriteCollisionLink* link = LinkOf(node);
    GameObjectList::Unlink(link->objectNode);
    MemFree(link->objectNode);
    GameObjectList::Unlink(&link->node);
    MemFree(link);
}

// Row-major order of cells: y, then x.
bool Before(int32_t ax, int32_t ay, int32_t bx, int32_t by) { return ay < by || (ay == by && ax < bx); }

}  // namespace

SpriteCollisionParticipant::SpriteCollisionParticipant(LuaGameObject2D* owner_) : owner(owner_) {
    registration.object = this;
    largeNode.object = owner_;
    LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent();
    if (manager && manager->grid) manager->grid->participants.PushBack(&registration);
}

void SpriteCollisionParticipant::Unregister(LuaGameObjectManager*) {
    SpriteCollisionGrid::RemoveLinks(*this);
    if (isLarge) {
        GameObjectList::Unlink(&largeNode);
        isLarge = 0;
    }
    GameObjectList::Unlink(&registration);
}

SpriteCollisionGrid::SpriteCollisionGrid() = default;

SpriteCollisionGrid::~SpriteCollisionGrid() {
    // Participants still registered leave with their links.
    while (!participants.IsEmpty()) {
        GameObjectListNode* n = participants.First();
        static_cast<SpriteCollisionParticipant*>(n->object)->Unregister(nullptr);
    }
    while (!largeObjects.IsEmpty()) GameObjectList::Unlink(largeObjects.First());
    for (SpriteCollisionBlock*& head : buckets) {
        while (head) {
            SpriteCollisionBlock* next = head->next;
            while (!head->objects.IsEmpty()) {
                GameObjectListNode* n = head->objects.First();
                GameObjectList::Unlink(n);
                MemFree(n);
            }
            head->~SpriteCollisionBlock();
            MemFree(head);
            head = next;
        }
    }
    blockCount = 0;
}

int32_t SpriteCollisionGrid::CellOf(float v, float size) {
    // Adding 0.5 before the floor centres cell k on k*size: with size 1, v = 2.4 gives 2, v = 2.6
    // gives 3 and v = -0.5 gives 0.
    const float f = std::floor(v / size + 0.5f);
    if (std::isnan(f)) return 0;
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f < -2147483648.0f) return INT32_MIN;
    return (int32_t)f;
}

void SpriteCollisionGrid::RemoveLinks(SpriteCollisionParticipant& p) {
    while (!p.links.IsEmpty()) RemoveLink(p.links.First());
}

void SpriteCollisionGrid::MarkForCollision(LuaGameObject2D* object, SpriteCollisionGrid*) {
    object->MarkIfMovingAndCollidable();
}

void SpriteCollisionGrid::UpdateParticipant(SpriteCollisionParticipant& p) {
    Vector4 c;
    float r = 0.0f;
    p.owner->GetBoundingCircle(&c, &r);
    const float s = blockSize;
    const int32_t x0 = CellOf(c.x - r, s), x1 = CellOf(c.x + r, s);
    const int32_t y0 = CellOf(c.y - r, s), y1 = CellOf(c.y + r, s);
    // The widths are 64-bit so they cannot overflow even when saturated cells span the whole int32
    // range.
    const int64_t w = (int64_t)x1 - x0 + 1;
    const int64_t h = (int64_t)y1 - y0 + 1;
    // A side over the limit is large before the count is formed.
    if (w > kMaxCells || h > kMaxCells || w * h > kMaxCells) {
        if (!p.isLarge) {
            p.isLarge = 1;
            largeObjects.PushBack(&p.largeNode);
        }
        p.needsUpdate = 0;
        return;
    }
    if (p.isLarge) {
        p.isLarge = 0;
        GameObjectList::Unlink(&p.largeNode);
    }
    const bool empty = w <= 0 || h <= 0;
    int32_t cx = x0, cy = y0;
    bool done = empty;
    auto advance = [&] {
        if (cx < x1) {
            ++cx;
        } else if (cy < y1) {
            cx = x0;
            ++cy;
        } else {
            done = true;
        }
    };
    // The links and the new range are merged as two row-major sequences. A link on the cursor cell
    // is kept, and a link outside the range or before the cursor is dropped. When the next link
    // lies ahead of the cursor, a new link for the cursor cell is inserted in front of it. Blocks
    // that are still covered keep their existing nodes.
    for (GameObjectListNode* n = p.links.First(); n->IsReal();) {
        GameObjectListNode* next = n->next;
        const SpriteCollisionBlock* b = BlockOf(n);
        const bool inside = !empty && b->x >= x0 && b->x <= x1 && b->y >= y0 && b->y <= y1;
        if (!done && inside && b->x == cx && b->y == cy) {
            advance();
            n = next;
        } else if (done || !inside || Before(b->x, b->y, cx, cy)) {
            RemoveLink(n);
            n = next;
        } else {
            AddLink(p, FindOrCreateBlock(cx, cy), n);
            advance();
        }
    }
    // Cells past the last kept link are appended, since inserting before the tail sentinel adds at
    // the end.
    while (!done) {
        AddLink(p, FindOrCreateBlock(cx, cy), &p.links.tail);
        advance();
    }
    p.needsUpdate = 0;
}

void SpriteCollisionGrid::DetectPending() {
    for (GameObjectListNode* n = participants.First(); n->IsReal(); n = n->next) {
        auto* p = static_cast<SpriteCollisionParticipant*>(n->object);
        if (p->needsUpdate) UpdateParticipant(*p);
    }
    // The flag is cleared only after every participant was visited, whether or not any of them was
    // marked.
    gSpriteCollisionsPending = false;
}

void SpriteCollisionGrid::SetBlockSize(float size) {
    // Links are removed first so that every block empties and the full sweep frees them all,
    // because blocks keyed by old cells would not match coordinates computed with the new size.
    for (GameObjectListNode* n = participants.First(); n->IsReal(); n = n->next)
        RemoveLinks(*static_cast<SpriteCollisionParticipant*>(n->object));
    ClearAllSlots();
    blockSize = size;
    for (GameObjectListNode* n = participants.First(); n->IsReal(); n = n->next)
        UpdateParticipant(*static_cast<SpriteCollisionParticipant*>(n->object));
}

void SpriteCollisionGrid::EndFrame() {
    // The counter wraps within 0..15, so each bucket is swept once every 16 frames, starting with
    // bucket 1 after construction. An emptied block survives until its turn and can be reused by
    // FindOrCreateBlock in the meantime.
    sweepBucket = (sweepBucket + 1) & 15u;
    SweepBucket(sweepBucket);
}

void SpriteCollisionGrid::SweepBucket(uint32_t i) {
    if (i >= kBucketCount) return;
    // link points at the pointer that holds the current block, so a freed block is spliced out
    // without keeping track of a previous block.
    for (SpriteCollisionBlock** link = &buckets[i]; *link;) {
        SpriteCollisionBlock* block = *link;
        if (block->objects.IsEmpty()) {
            *link = block->next;
            block->~SpriteCollisionBlock();
            MemFree(block);
            --blockCount;
        } else {
            link = &block->next;
        }
    }
}

void SpriteCollisionGrid::ClearAllSlots() {
    for (uint32_t i = 0; i < kBucketCount; ++i) SweepBucket(i);
}

SpriteCollisionBlock* SpriteCollisionGrid::FindOrCreateBlock(int32_t x, int32_t y) {
    // The bucket comes from the low two bits of each coordinate: x = 5 and y = -1 give 3 * 4 + 1 =
    // 13. New blocks go to the front of the chain, and null means the allocation failed.
    SpriteCollisionBlock*& head = buckets[(uint32_t)(y & 3) * 4u + (uint32_t)(x & 3)];
    for (SpriteCollisionBlock* b = head; b; b = b->next)
        if (b->x == x && b->y == y) return b;
    void* memory = MemAlloc(sizeof(SpriteCollisionBlock));
    if (!memory) return nullptr;
    auto* block = new (memory) SpriteCollisionBlock;
    block->x = x;
    block->y = y;
    block->next = head;
    head = block;
    ++blockCount;
    return block;
}

SpriteCollisionBlock* SpriteCollisionGrid::BlockAtPoint(const Vector4& point) {
    // A point query creates its block when absent; if the block stays empty, a later sweep frees
    // it.
    return FindOrCreateBlock(CellOf(point.x, blockSize), CellOf(point.y, blockSize));
}

GameObjectListNode* SpriteCollisionGrid::ObjectListAt(GameObjectList& list, uint32_t n) {
    GameObjectListNode* node = list.First();
    for (; node->IsReal(); node = node->next)
        if (n-- == 0) return node;
    return nullptr;
}

LuaGameObject2D* SpriteCollisionGrid::VisitPointCandidates(const Vector4& point, CandidateVisitor visit, void* context) {
    // Marked objects are re-registered first so that the block lists match current positions.
    if (gSpriteCollisionsPending) DetectPending();
    if (SpriteCollisionBlock* block = BlockAtPoint(point)) {
        for (GameObjectListNode* n = block->objects.First(); n->IsReal(); n = n->next) {
            auto* object = static_cast<LuaGameObject2D*>(n->object);
            if (visit(object, context)) return object;
        }
    }
    // Large objects are offered to every point query, wherever the point lies.
    for (GameObjectListNode* n = largeObjects.First(); n->IsReal(); n = n->next) {
        auto* object = static_cast<LuaGameObject2D*>(n->object);
        if (visit(object, context)) return object;
    }
    return nullptr;
}

void SpriteCollisionParticipant::StartQuery() {
    LuaGameObjectManager* m = LuaGameObjectManager::GetCurrent();
    if (gSpriteCollisionsPending && m && m->grid) m->grid->DetectPending();
    cursorNode = nullptr;
    cursorObject = nullptr;
}

LuaGameObject2D* SpriteCollisionParticipant::NextCollidingObject() {
    if (!cursorNode) {
        LuaGameObjectManager* m = LuaGameObjectManager::GetCurrent();
        if (!m) return nullptr;
        // Starting at the head sentinel of the list makes the first step land on the first object.
        cursorNode = &m->objects2D.head;
    }
    for (;;) {
        GameObjectListNode* next = cursorNode->next;
        if (!next || !next->IsReal()) {
            // The end: the next call starts again from the first object.
            cursorNode = nullptr;
            return nullptr;
        }
        cursorNode = next;
        cursorObject = static_cast<LuaGameObject2D*>(next->object);
        // A result of -1 means no hitbox of the owner touches this object, and the cursor still
        // moves past it.
        if (owner->FindCollidingHitbox(cursorObject) != -1) return cursorObject;
    }
}

void SpriteCollisionParticipant::ForgetCursorsOn(SpriteCollisionGrid* grid, LuaGameObject2D* object) {
    if (!grid) return;
    for (GameObjectListNode* n = grid->participants.First(); n->IsReal(); n = n->next) {
        auto* p = static_cast<SpriteCollisionParticipant*>(n->object);
        // Stepping back to prev lets the next call read prev->next, which names the following
        // object once this one is unlinked. This relies on prev still naming the node before the
        // object.
        if (p->cursorNode == &object->listNode) p->cursorNode = object->listNode.prev;
        if (p->cursorObject == object) p->cursorObject = nullptr;
    }
}
