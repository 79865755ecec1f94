// frLandscapeViewBinding: what the landscape node keeps for one view: the
// view's frustum of this frame, the instance, tile, prop and hull
// submissions (arrays reused every frame), the culling results and the
// ticket of this frame's culling jobs.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "core/cont/fSentinelList.h"
#include "render/f3dx/f3dxFrustum.h"
#include "render/fragment/fRenderViewBinding.h"

class f3dQuery;
class fJobQueue;
class fRenderArena;
class fRenderPass;
class frLandscapeInstance;
struct frLandscapeLevelDescriptor;
struct frLandscapeProp;
struct frLandscapePropLevelItem;
struct frLandscapeTile;
struct frLandscapeTileLevelItem;
struct frLandscapeTree;

// A growable array of plain records that keeps its storage between frames;
// it grows to max(needed, 1.5 x capacity).
template <class T>
class frLandscapeArray {
public:
    frLandscapeArray() = default;
    ~frLandscapeArray() { std::free(data); }
    frLandscapeArray(const frLandscapeArray&) = delete;
    frLandscapeArray& operator=(const frLandscapeArray&) = delete;

    bool Reserve(uint32_t needed) {
        if (needed <= capacity) return true;
        uint64_t grown = uint64_t(capacity) + capacity / 2;
        if (grown < needed) grown = needed;
        if (grown > 0x7FFFFFFFu / sizeof(T)) return false;
        T* moved = static_cast<T*>(std::realloc(data, size_t(grown) * sizeof(T)));
        if (!moved) return false;
        data = moved;
        capacity = uint32_t(grown);
        return true;
    }
    bool Push(const T& value) {
        if (count == capacity && !Reserve(count + 1)) return false;
        data[count++] = value;
        return true;
    }
    // The last record moves into the place of the removed one.
    void RemoveSwap(uint32_t i) { data[i] = data[--count]; }
    void Clear() { count = 0; }
    T& operator[](uint32_t i) { return data[i]; }
    const T& operator[](uint32_t i) const { return data[i]; }

    T* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
};

// The visible item ranges of one tree: each range's first item in the low
// 16 bits, its end (exclusive) in the high 16 bits.
struct frLandscapeCullResult {
    const uint32_t* ranges;
    uint32_t count;
};

struct frLandscapeInstanceSubmission {
    frLandscapeInstance* instance;
    frLandscapeCullResult* props;  // this frame's prop culling, or null
    f3dQuery* query;               // the occlusion query it depends on, or null
    uint32_t firstLevel;
    uint32_t groupMask;
};
struct frLandscapeTileSubmission {
    frLandscapeInstance* instance;
    const frLandscapeTileLevelItem* item;
    const frLandscapeLevelDescriptor* level;
    frLandscapeCullResult* results;  // one per sub-tree of the item's range, or null
    uint32_t tile;
    uint32_t groupMask;
};
struct frLandscapePropSubmission {
    frLandscapeInstance* instance;
    const frLandscapeProp* prop;
    const frLandscapePropLevelItem* item;
    const frLandscapeLevelDescriptor* level;
    uint32_t instanceSubmission;
    uint32_t groupMask;
};
struct frLandscapeHullSubmission {
    fRenderPass* pass;
    frLandscapeInstance* instance;
    f3dQuery* query;
    uint32_t hull;
    uint32_t groupMask;
};

class frLandscapeViewBinding : public fRenderViewBinding {
public:
    static constexpr uint32_t kPlaneCapacity = 12;
    static constexpr uint32_t kCornerCapacity = 18;

    frLandscapeViewBinding(fRenderNode* node, fRenderView* view);

    // Empties the four arrays and forgets the culling of the frame.
    void Flush();
    // Removes the instance submissions whose query was read with no pixel
    // counted; a query that cannot be read keeps its submission.
    void DropOccluded();
    // Chooses each visible tile's level by camera distance and appends the
    // tile submissions.
    void SelectTileLevels();
    // Copies the view's frustum, takes the culling results from the arena
    // and hands the trees to jobs on the queue; keeps the ticket.
    void StartCulling(fJobQueue* queue, fRenderArena& arena);
    // Chooses the level of every visible prop by camera distance and
    // appends the prop submissions (once per frame).
    void SelectPropLevels();
    // The camera position of the view (origin without a camera).
    Vector4 CameraPosition() const;

    fListNode link;
    f3dxFrustum frustum;
    Vector4 planes[kPlaneCapacity];
    Vector4 corners[kCornerCapacity];
    frLandscapeArray<frLandscapeInstanceSubmission> instances;
    frLandscapeArray<frLandscapeTileSubmission> tiles;
    frLandscapeArray<frLandscapePropSubmission> props;
    frLandscapeArray<frLandscapeHullSubmission> hulls;
    frLandscapeCullResult* results = nullptr;
    uint32_t resultCount = 0;
    uint32_t ticket = 0;
    uint32_t maxPropSubMeshes = 0;
    uint8_t propsSelected = 0;
};

// A tile's box as a transform whose rows 0-2 are the tile's axes in world
// space and whose row 3 is the instance's translation: the tile's lower and
// upper corners are given in that space.
Matrix44 frLandscapeTileBox(const frLandscapeInstance& instance, const frLandscapeTile& tile);
// kFrustumInside, kFrustumIntersecting or kFrustumOutside for the tile's
// box against a volume in world space.
int32_t frLandscapeTestTile(const frLandscapeInstance& instance, const frLandscapeTile& tile, const f3dxFrustum& volume);

// One tree of a culling job: the instance whose transform takes the
// frustum into the tree's space, the tree, and where its ranges go.
struct frLandscapeCullElement {
    const frLandscapeInstance* instance;
    const frLandscapeTree* tree;
    frLandscapeCullResult* result;
    uint32_t* output;
    uint16_t* stack;  // node count entries
    uint32_t capacity;
};

// Culls one tree against a frustum given in world space: the frustum is
// taken into the instance's space and the tree walked from node 0; visible
// item ranges are appended in visiting order, a range starting where the
// previous one ended merged into it, empty ones dropped. Never writes more
// than the element's capacity or follows a child entry that names no later
// node.
void frLandscapeCullTree(const f3dxFrustum& frustum, const frLandscapeCullElement& element);
