// LuaTextureTrail2D: a textured ribbon in the 2D world that follows a point
// the script moves. Each new point becomes a node at the head of a ring of
// at most 80 nodes; old nodes fall off the tail by accumulated length
// (distance mode) or by age (time-like mode). Every render rebuilds the
// trail's strip in the process-wide strip queue. Made, advanced, drawn and
// destroyed by the game-object manager (kind 7).
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "core/res/fResHandle.h"
#include "objects/core/GameObjectList.h"
#include "objects/core/LuaGameObject.h"

struct lua_State;
class TrailStrip;

// One node of the ribbon.
struct TrailNode2D {
    float x, y;
    // Time-like mode: the node's age. Distance mode: its length.
    float measure;
    // Distance to the point that was the newest node when this one was written.
    float length;
};
static_assert(sizeof(TrailNode2D) == 16);

class LuaTextureTrail2D : public LuaGameObject {
public:
    static constexpr uint8_t kMaxNodes = 80;
    static constexpr uint8_t kRingGrowth = 8;
    static constexpr uint32_t kColour = 0xFFFFFFFFu;  // every vertex is opaque white

    LuaTextureTrail2D(uint32_t handle, int32_t type, bool mirrored, bool delayCreationMessage);
    // Destroys the strip, frees the ring and releases the texture.
    ~LuaTextureTrail2D() override;

    int32_t KindValue(int32_t) override { return 0; }
    bool KindTest(int32_t) override { return true; }

    // Ages the nodes in time-like mode, with unpausedDt when advancing while
    // paused; the node that reaches the duration is the last one kept.
    void Advance(float dt, float unpausedDt);
    // Refills the strip (made on first need) from the live nodes; leaves it
    // empty without a loaded texture or with fewer than two nodes.
    void Render();
    // Adds x and y of the point at the head, or moves the newest node when
    // the point turns back along the last segment.
    void AddNode(const Vector4& position);
    // Entry id of the current name registry becomes the texture; the strip
    // is destroyed so that the next render makes one on the new texture.
    void SetTextureId(uint32_t id);
    // The node of global number g (firstActive is the oldest live one);
    // (0, 0) and nothing written outside the live numbers.
    Vector4 GetNodePos(uint32_t g) const;
    void SetNodePos(uint32_t g, const Vector4& position);
    // Empties the ring; nodesAdded and firstActive keep their values.
    void Reset();
    // A change of mode empties the ring (head, nodesAdded and firstActive stay).
    void SetTimelike(bool on);

    // Ring index of node k places older than the newest.
    uint32_t RingIndex(uint32_t k) const { return (head + k) % capacity; }
    const TrailNode2D& Node(uint32_t k) const { return nodes[RingIndex(k)]; }

    // The script class "LuaTextureTrail2D" (wrap_LuaTextureTrail2D.cpp).
    static void Register(lua_State* L);
    static int luaopen(lua_State* L);

    GameObjectListNode listNode;
    uint32_t           textureId = 0;  // 1-based registry id; 0 none
    fResHandle         texture;
    TrailStrip*        strip = nullptr;
    float              depth = 1.0f;  // larger is drawn first
    float              width = 0.0f;
    TrailNode2D*       nodes = nullptr;
    uint8_t            count = 0;
    uint8_t            head = 7;
    uint8_t            capacity = kRingGrowth;
    uint8_t            timelike = 0;
    float              duration = 0.0f;
    float              tailLength = 0.0f;
    uint16_t           nodesAdded = 0;
    uint16_t           firstActive = 0;
    uint8_t            advanceWhenPaused = 0;

private:
    // capacity + 8 nodes, the newest at the new head; false (ring kept)
    // when no memory is left.
    bool GrowRing();
};
