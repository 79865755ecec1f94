// The 2D sprite game object (kind 2): its record, construction and
// destruction, the removal from the collision grid and its bounding circle;
// its sprite and animation, facing, scale, flips, depth, colour and fading,
// light and glow settings, the quad it draws, and its movement along
// waypoints.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "objects/core/GameObjectList.h"
#include "objects/core/LuaGameObject.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "render/f3d/f3dColour.h"

struct Sprite;
struct SpriteDirection;
struct SpriteFrame;
struct SpriteShape;
struct TextureHeader;
class fResHandle;
class LuaGameObjectManager;
class SpriteRenderer;

// Movement types: how the velocity follows the first waypoint.
enum MovementType2D : int32_t {
    kMovementLinear = 0,
    kMovementDirect = 1,
    kMovementArc = 2,
    kMovementTurning = 3,
};

// Linear maps between the running player's visible 2D area and the screen
// extent, taken anew at each call. Without a view or camera, or with an area
// of zero width or height, the point comes back unchanged.
Vector4 WorldToScreen2D(const Vector4& p);
Vector4 ScreenToWorld2D(const Vector4& p);

// v / |v| on x and y (z and w scaled alike); (0, 1, 0, 0) when that is not a
// number (a zero vector).
Vector4 Normalise2D(const Vector4& v);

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
    // Moves the first node to the end (the waypoint is kept).
    void CycleFirst();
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

    // Per-frame step: movement, animation, fade (a mirrored object does
    // nothing).
    void Advance(float dt);
    // The direction record last looked up in a pass over many objects, with
    // what it was looked up for: objects that share a sprite, animation and
    // facing angle share it (the look-up depends on nothing else).
    struct DirectionMemo {
        const Sprite*          data = nullptr;
        int32_t                animation = 0;
        uint32_t               angleBits = 0;
        const SpriteDirection* direction = nullptr;
    };
    // The manager's per-object step of its 2D pass: Advance, the collision
    // marking, then the lifetime countdown. The memo lives for one pass.
    void AdvanceInPass(float dt, DirectionMemo* memo);
    // Lifetime countdown (only while positive).
    void AdvanceFade(float dt) {
        if (lifetime > 0.0f) lifetime -= dt;
    }
    // Submits the object's quad, opaque white, to the renderer (nothing
    // without one, for a mirrored or hidden object, without sprite or frame).
    void Render(SpriteRenderer* renderer);

    // ---- Sprite and animation ----
    // The registered sprite's data; null without a sprite or while unloaded.
    const Sprite* GetSpriteData() const;
    // Takes registry entry index of the current name registry (the same
    // index again changes nothing).
    void SetSpriteEntry(uint32_t index);
    // Looks the name up as a sprite in the current registry; false when it
    // is not registered (the object keeps its sprite).
    bool SetSpriteByName(const char* name);
    // Unknown names, or no sprite, are ignored.
    void SetAnimationByName(const char* name);
    void UpdateFrame();
    void PlayAnimation(bool loop);
    void StopAnimation();
    void SetAnimPlaybackRate(float rate);
    // The current animation's direction record for the facing angle; null
    // without loaded sprite data or valid animation.
    const SpriteDirection* GetCurrentDirection() const;
    float GetAnimDuration() const;
    // False (no result) without a direction record.
    bool GetAnimProportion(float* proportion) const;
    void SetAnimProportion(float proportion);
    // The animation step of the per-frame step.
    void AdvanceAnimation(float dt);
    // The angle is already in (-pi, pi].
    void SetFacingAngle(float angle);

    // ---- Drawing state ----
    void SetScaleBoth(float s);
    void SetScaleX(float s);
    void SetScaleY(float s);
    void SetFlipH(bool flip);
    void SetFlipV(bool flip);
    void SetZDepth(float depth);
    // Packed colour; the object keeps its alpha.
    void SetColour(f3dColour c);
    void SetColour(float r, float g, float b);
    void GetColour(float* r, float* g, float* b) const;
    float GetAlpha() const;
    void SetAlpha(float a);
    void SetFadeRate(float rate);
    void SetLifetime(float t) { lifetime = t; }
    // The fade step of the per-frame step.
    void AdvanceFadeRate(float dt);
    void SetLight(float radius, f3dColour c);
    void SetLight(float radius, float r, float g, float b, float a);
    // Corners of the drawn quad, z and w 0; all the position without frame.
    void GetQuadCorners(Vector4* tl, Vector4* tr, Vector4* bl, Vector4* br) const;
    // Frame world size times the scales (signs kept); (0, 0) without frame.
    void GetSize(Vector4* size) const;

    // Glow colours of players 1 to 4 (slot of player 1 for any other
    // player), each factor clamped to [0, 1].
    static void SetGlowColours(int32_t player, float r, float g, float b, float a);
    // Players 1 to 4 back to (1, 1, 1, 0); takes the "LGO2DGlow" texture
    // once, when it is loaded.
    static void InitGlowLight();
    static f3dColour glowColours[4];
    static const TextureHeader* glowTexture;

    // ---- Movement ----
    void AddWaypoint(const Vector4& p);
    // Node index (below 0: the first); appends past the end. False when the
    // stored point already has p's x and y.
    bool UpdateWaypoint(int32_t index, const Vector4& p);
    // The first waypoint in world coordinates; the list must not be empty.
    Vector4 GetFirstWaypoint() const;
    void DropFirstWaypoint() { waypoints.DropFirst(); }
    void CycleFirstWaypoint() { waypoints.CycleFirst(); }
    void ConvertWaypoints(bool toScreen);
    void EmptyWaypointList() { waypoints.Clear(); }
    // Steering set-up after the velocity, position or waypoints change.
    void Steer();
    void SetPosition(float x, float y);
    void SetVelocity(float x, float y);
    void SetAcceleration(float x, float y);
    void SetMinTurnRate(float r) { minTurnRate = r; }
    void SetMaxTurnRate(float r) { maxTurnRate = r; }
    void SetAutoMovement(bool on);
    // Type, looping and screen-relative flags (the caller has read them).
    void SetMovementType(int32_t type, bool looping, bool screenRelative);
    // The movement half of the per-frame step.
    void AdvanceMovement(float dt);

    // Marks a collidable object for re-registration in the grid.
    void MarkIfCollidable();
    // Marks a collidable object that moves or animates.
    void MarkIfMovingAndCollidable() {
        const bool moving = velocity.x != 0.0f || velocity.y != 0.0f || animPlaying;
        if (moving && (flags2D & kCollidable)) {
            participant.needsUpdate = 1;
            gSpriteCollisionsPending = true;
        }
    }

    // ---- Collision tests (the current frame's hitboxes) ----
    // The graphics angle when the sprite's shapes turn, else 0.
    float CollisionAngle() const;
    bool CanCollideWith(const LuaGameObject2D* other) const;
    // q is the point relative to the object's position.
    static bool PointInHitbox(const SpriteShape& hitbox, const Vector4& scale, float angle, bool flipH, bool flipV,
                              const Vector4& q);
    bool ContainsPoint(const Vector4& point, const LuaGameObject2D* filter) const;
    // The line origin + t x direction: the smallest t >= 0 that reaches the
    // hitbox, 0 from inside, -1 (or a circle's negative t) when it misses.
    static float LineHitboxDistance(const Vector4& origin, const Vector4& direction, const SpriteShape& hitbox,
                                    const Vector4& position, const Vector4& scale, float angle, bool flipH,
                                    bool flipV);
    // -1 when nothing is hit; records the hit hitbox's id.
    float LineHitDistance(const Vector4& origin, const Vector4& direction, const LuaGameObject2D* filter);
    float DistanceToPoint(const Vector4& point) const;
    static bool HitboxesOverlap(const SpriteShape& a, const SpriteShape& b, const LuaGameObject2D* objectA,
                                const LuaGameObject2D* objectB);
    // The id of other's hitbox overlapping one of this object's, or -1;
    // records the pair's ids on both objects.
    int32_t FindCollidingHitbox(LuaGameObject2D* other);
    // The first object of the current manager's grid containing the point.
    static LuaGameObject2D* FindObjectAtPoint(const Vector4& point, const LuaGameObject2D* filter);
    // The nearest object on the line among the current manager's 2D objects
    // with minDistance <= distance < maxDistance (a negative maximum: no
    // limit), skipping the handles of the exclusions; the hit point too.
    static void FindFirstOnLine(const Vector4& origin, const Vector4& direction, float minDistance, float maxDistance,
                                const LuaGameObject2D* filter, const LuaGameObject2D* const* exclusions,
                                uint32_t exclusionCount, LuaGameObject2D** object, Vector4* point);
    // The hotpoint's offset from the position (scaled, flipped, turned by
    // the graphics angle); (0, 0) without a frame. The index must be valid.
    void GetHotpointOffset(Vector4* offset, int32_t index) const;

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
    fResHandle*                sprite = nullptr;  // the name registry's entry
    uint32_t                   spriteIndex = 0;
    int32_t                    animIndex = -1;
    int32_t                    collidingHitbox = 0;
    SpriteCollisionParticipant participant;

private:
    // The frame of direction d (of the current animation at the facing
    // angle) at the animation time, with the first-frame fallback.
    void ShowFrameOf(const Sprite* data, const SpriteDirection* d);
    // The per-frame step's parts; the memo may be null.
    void AdvanceWith(float dt, DirectionMemo* memo);
    void AdvanceAnimationWith(float dt, DirectionMemo* memo);
    // Arc centre for the first waypoint w from the position: the heading is
    // turned off the waypoint's line first; the turn-rate limits optionally.
    void FormArc(const Vector4& w, bool limitByTurnRates);
    // The movement step with at least one waypoint.
    void AdvanceAlongWaypoints(float dt);
};
