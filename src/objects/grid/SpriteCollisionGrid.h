// A sparse spatial hash of square blocks over the 2D world. Each 2D object
// is listed in every block its bounding circle's cell range covers, or, when
// that range spans more than 36 cells, in one list of large objects. The
// grid is brought up to date lazily: marked participants are re-registered
// just before a query, and each frame one of the 16 buckets is swept for
// blocks that became empty.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "objects/core/GameObjectList.h"

class LuaGameObject2D;
class LuaGameObjectManager;
class SpriteCollisionGrid;

// Set whenever an object is marked for re-registration; cleared when the
// marked participants have been processed.
extern bool gSpriteCollisionsPending;

struct SpriteCollisionBlock {
    GameObjectList        objects;  // node object: the LuaGameObject2D
    SpriteCollisionBlock* next = nullptr;
    int32_t               x = 0;
    int32_t               y = 0;
};

// A participant's link to one block: next/prev in the participant's list,
// and the node in the block's objects list that it owns.
struct SpriteCollisionLink {
    GameObjectListNode  node;       // in the participant's links; object: the block
    GameObjectListNode* objectNode;  // the owner's node in the block's objects list
};

class SpriteCollisionParticipant {
public:
    // Registers at the end of the participants list of the current
    // manager's grid (none when there is no manager or no grid).
    explicit SpriteCollisionParticipant(LuaGameObject2D* owner);
    ~SpriteCollisionParticipant() = default;
    SpriteCollisionParticipant(const SpriteCollisionParticipant&) = delete;
    SpriteCollisionParticipant& operator=(const SpriteCollisionParticipant&) = delete;

    // Removes every link (both sides), leaves the large list and unlinks
    // the registration node from the manager's grid.
    void Unregister(LuaGameObjectManager* manager);

    // Starts a colliding-object iteration: brings the current manager's
    // grid up to date when collisions are pending, then clears the cursor.
    void StartQuery();
    // The next object of the current manager's 2D list that collides with
    // the owner; null at the end (the next call starts again).
    LuaGameObject2D* NextCollidingObject();
    // Moves cursors standing on a 2D object that is being destroyed back to
    // the previous node and clears cursor objects naming it.
    static void ForgetCursorsOn(SpriteCollisionGrid* grid, LuaGameObject2D* object);

    LuaGameObject2D*    owner;
    LuaGameObject2D*    cursorObject = nullptr;
    GameObjectListNode* cursorNode = nullptr;
    GameObjectList      links;         // node object: SpriteCollisionBlock, row-major
    GameObjectListNode  registration;  // object: this participant
    GameObjectListNode  largeNode;     // in the grid's large list; object: the owner
    uint8_t             isLarge = 0;
    uint8_t             needsUpdate = 0;
};

class SpriteCollisionGrid {
public:
    static constexpr uint32_t kBucketCount = 16;
    static constexpr uint32_t kMaxCells = 36;

    SpriteCollisionGrid();
    ~SpriteCollisionGrid();
    SpriteCollisionGrid(const SpriteCollisionGrid&) = delete;
    SpriteCollisionGrid& operator=(const SpriteCollisionGrid&) = delete;

    // The cell of a coordinate: floor(v / size + 0.5) in single precision,
    // saturated to 32 bits (NaN gives 0).
    static int32_t CellOf(float v, float size);

    void UpdateParticipant(SpriteCollisionParticipant& p);
    void DetectPending();
    void SetBlockSize(float size);
    void EndFrame();
    void SweepBucket(uint32_t i);
    void ClearAllSlots();
    SpriteCollisionBlock* FindOrCreateBlock(int32_t x, int32_t y);
    SpriteCollisionBlock* BlockAtPoint(const Vector4& point);
    // The n-th real node of a list (0: the first); null when shorter.
    static GameObjectListNode* ObjectListAt(GameObjectList& list, uint32_t n);

    // The point query's candidates, in order: the objects of the block under
    // the point, then the large objects. Detects pending collisions first.
    // The visitor returns true to stop; the object it stopped at is returned.
    using CandidateVisitor = bool (*)(LuaGameObject2D* object, void* context);
    LuaGameObject2D* VisitPointCandidates(const Vector4& point, CandidateVisitor visit, void* context);

    // Marks a collidable object that moves or animates for re-registration
    // and sets the collisions-pending flag (the grid is not used).
    static void MarkForCollision(LuaGameObject2D* object, SpriteCollisionGrid* grid);

    // Removes every link of a participant (both sides).
    static void RemoveLinks(SpriteCollisionParticipant& p);

    uint32_t              blockCount = 0;
    uint32_t              sweepBucket = 0;
    SpriteCollisionBlock* buckets[kBucketCount] = {};
    GameObjectList        largeObjects;
    GameObjectList        participants;
    float                 blockSize = 0.1f;
};
