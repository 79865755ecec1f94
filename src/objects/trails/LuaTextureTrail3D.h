// LuaTextureTrail3D: a ribbon in the 3D scene spanned between two points
// that the script moves together. Each new pair of points becomes a node at
// the head of a ring of at most 128 nodes; old nodes fall off by age
// (time-like mode) or by length (distance mode). The ribbon is drawn with a
// material through a render item made by the first SetTexture.
//
// Records are not game objects: a fixed pool of 25 (TrailPool3D.h) hands
// them out to the current manager's list of 3D trails, whose Render3D pass
// queues them, and takes them back. A record given back keeps its mode,
// duration, material and render item; only its nodes are gone.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/math/Vector4.h"
#include "core/res/fResRef.h"
#include "objects/core/GameObjectList.h"
#include "render/fragment/fFragmentHelperObject.h"

struct lua_State;
class f3dDevice;
class fResScope;
class LuaGameObjectManager;
struct FragmentMaterial;
struct TrailVertexBufferNode;

// One node of the ribbon: its two points (w unused).
struct TrailNode3D {
    Vector4 a;
    Vector4 b;
    // Time-like mode: the node's age. Distance mode: its length.
    float measure;
    // Distance between this node's midpoint and that of the node that was
    // newest when this one was written; 0 for the first node.
    float length;
};

// The trail vertex: position and texture coordinate (20 bytes).
struct TrailVertex3D {
    float x, y, z;
    float u, v;
};
static_assert(sizeof(TrailVertex3D) == 20, "the trail stream format is 20 bytes");

// The item that draws one record's ribbon through the pool's shared index
// buffer and a vertex buffer taken from the pool on first need.
class TrailRenderItem : public fFragmentHelperObject {
public:
    // Made in the layer (null: no layer, never drawn) with the material.
    TrailRenderItem(fGeometryNode* layer, FragmentMaterial* material);
    // Gives the vertex buffer back to the end of the pool.
    ~TrailRenderItem() override;

    // The shared index buffer and the item's buffer on stream 0.
    void BeginDraw(f3dDevice* device) override;
    // indexCount / 3 triangles over vertexCount vertices.
    void Draw(f3dDevice* device) override;

    TrailVertexBufferNode* vertexBuffer = nullptr;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
};

class LuaTextureTrail3D {
public:
    static constexpr uint16_t kInitialNodes = 64;
    static constexpr uint16_t kMaxNodes = 128;
    static constexpr uint32_t kBufferVertices = 3 * kMaxNodes;
    static constexpr float kTextureSpan = 0.0625f;  // the first sixteenth of the texture

    // Time-like, duration 0, no material, no render item, room for 64 nodes.
    LuaTextureTrail3D();
    // Deletes the render item.
    ~LuaTextureTrail3D();
    LuaTextureTrail3D(const LuaTextureTrail3D&) = delete;
    LuaTextureTrail3D& operator=(const LuaTextureTrail3D&) = delete;

    // Adds a node holding both points (all four components). In distance
    // mode a pair repeating either end of the newest node exactly adds
    // nothing, and the nodes beyond the duration's length are dropped.
    void AddNode(const Vector4& a, const Vector4& b);
    // Time-like mode only: ages the nodes; the first whose age reaches the
    // duration is the last one kept.
    void Advance(float dt);
    // The material of the pool's table entry of that name (any letter
    // case), else the FragmentMaterial of that name in the game's scope; the
    // render item is made on first need. Null does nothing.
    void SetTexture(const char* name);
    // Fills the render item's vertex buffer from the live nodes; false
    // without a render item, with fewer than two nodes or when no buffer
    // can be had.
    bool BuildVertices();
    // With a render item and the flag set: builds the vertices and queues
    // the item for the view on its layer.
    void Render(void* view, bool flag);
    // Empties the ring.
    void Reset() {
        start = 0;
        count = 0;
    }
    // Sets the mode and empties the ring, also when the mode stays.
    void SetTimelike(bool on) {
        timelike = on ? 1 : 0;
        Reset();
    }

    uint16_t Capacity() const { return static_cast<uint16_t>(nodes.Count()); }
    // The node k places older than the newest.
    const TrailNode3D& Node(uint32_t k) const { return nodes[(start + k) & (nodes.Count() - 1)]; }

    // ---- The pool (TrailPool3D.cpp) ----------------------------------------
    // Vertex declaration, shared index buffer, 25 vertex buffers, 25
    // records on the free list and the named materials.
    static void CreatePool(f3dDevice* device, fResScope* scope);
    // The shared index buffer of n segments (9 indices each).
    static void BuildIndexBuffer(f3dDevice* device, uint32_t n);
    // The first free record, appended to the manager's list of 3D trails;
    // null when none is free or there is no manager. Its fields stay.
    static LuaTextureTrail3D* Create(LuaGameObjectManager* manager);
    // Empties the ring, takes the record out of its list and appends it to
    // the free list.
    static void Release(LuaTextureTrail3D* record);
    // Gives back every record on the manager's list of 3D trails.
    static void ReleaseAll(LuaGameObjectManager* manager);
    // Frees every record, handed out or not (taken out of its list first),
    // the vertex buffers, the index buffer, the declaration and the
    // material table.
    static void DestroyPool();

    // ---- The script class "LuaTextureTrail3D" (wrap_LuaTextureTrail3D.cpp)
    static void Register(lua_State* L);
    static int luaopen(lua_State* L);

    GameObjectListNode listNode;
    fResRef<FragmentMaterial> material;
    fArray<TrailNode3D> nodes;  // the ring; its count is the capacity (64 or 128)
    uint16_t start = 0;         // ring index of the newest node
    uint16_t count = 0;
    uint8_t timelike = 1;
    float duration = 0.0f;
    TrailRenderItem* renderItem = nullptr;

private:
    // Doubles the ring, copying the nodes newest first into the new half.
    bool GrowRing();
    // A render item bound to the material, registered with the scene.
    void MakeRenderItem(const fResRef<FragmentMaterial>& bound);
};

// The object every "LuaFakeTextureTrail3D" instance names: only its
// address is used.
struct LuaFakeTextureTrail3D {
    uint32_t unused;

    static LuaFakeTextureTrail3D* Get();
    // The script class "LuaFakeTextureTrail3D": seven methods that do nothing.
    static void Register(lua_State* L);
    static int luaopen(lua_State* L);
};
