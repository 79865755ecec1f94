// The 2D sprite game object (kind 2): its record, construction and
// destruction, the removal from the collision grid and its bounding circle.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "objects/core/GameObjectList.h"
#include "objects/core/LuaGameObject.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "render/f3d/f3dColour.h"

struct Sprite;
struct SpriteFrame;
class LuaGameObjectManager;

// Waypoints: nodes {next, prev, waypoint} ending in a sentinel whose next is
// null; head points at the first node (the sentinel when empty). Each node
// owns its 16-byte aligned waypoint.
struct WaypointNode2D {
    WaypointNode2D* next = nullptr;
    WaypointNode2D* prev = nullptr;
    Vector4*        point = nullptr;
};

class WaypointList2D {
public:
    WaypointList2D() { head = &sentinel; }
    ~WaypointList2D() { Clear(); }
    WaypointList2D(const WaypointList2D&) = delete;
    WaypointList2D& operator=(const WaypointList2D&) = delete;

    bool IsEmpty() const { return head == &sentinel; }
    uint32_t Count() const;
    void Append(const Vector4& p);
    // Unlinks the first node and frees it with its waypoint.
    void DropFirst();
    void Clear();

    WaypointNode2D* head;
    WaypointNode2D  sentinel;
};

class LuaGameObject2D : public LuaGameObject {
public:
    enum Flag2D : uint32_t {
        kGroups = 0xFFu,
        kExcludedGroups = 0xFF00u,
        kFlipH = 0x10000u,
        kFlipV = 0x20000u,
        kCollidable = 0x40000u,
        kAnimLoops = 0x80000u,
        kWaypointsLoop = 0x100000u,
        kWaypointsScreen = 0x200000u,
        kAutoMovementOff = 0x400000u,
    };

    LuaGameObject2D(uint32_t handle, int32_t type, bool mirrored, bool delayCreationMessage);
    ~LuaGameObject2D() override;

    // Called by the manager before it deletes the object: empties the
    // waypoints, then leaves the manager's collision grid.
    void ClearCollisionLinks(LuaGameObjectManager* manager);

    // The circle enclosing the drawn quad: centre and radius.
    void GetBoundingCircle(Vector4* centre, float* radius) const;

    // Per-frame and draw operations (their behaviour comes with the
    // movement, animation and drawing).
    void Advance(float) {}
    void AdvanceFade(float dt) {
        if (lifetime > 0.0f) lifetime -= dt;
    }
    void Render(void* /*renderer*/) {}

    uint8_t                    animPlaying = 0;
    GameObjectListNode         listNode;
    uint32_t                   flags2D = 0x000400FFu;
    Vector4                    position;
    float                      depth = 0.5f;
    Vector4                    nextPosition;
    float                      facingAngle = 0.0f;
    float                      gfxAngle = 0.0f;
    Vector4                    scale{1.0f, 1.0f, 0.0f, 0.0f};
    float                      animTime = 0.0f;
    f3dColour                  colour{0xFFFFFFFFu};
    float                      animRate = 1.0f;
    float                      fadeRate = 0.0f;
    float                      lifetime = -1.0f;
    f3dColour                  lightColour{0u};
    float                      lightRadius = 0.0f;
    int32_t                    movementType = 0;
    WaypointList2D             waypoints;
    float                      minTurnRate = 0.0f;
    float                      maxTurnRate = 999.0f;
    Vector4                    velocity;
    Vector4                    acceleration;
    Vector4                    arcCentre;
    const SpriteFrame*         frame = nullptr;
    const Sprite*              sprite = nullptr;  // the registered sprite's data
    uint32_t                   spriteIndex = 0;
    int32_t                    animIndex = -1;
    int32_t                    collidingHitbox = 0;
    SpriteCollisionParticipant participant;
};
