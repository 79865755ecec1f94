// fRenderLayerBase: the scene database every 3D drawing goes through. It
// keeps the render nodes, the pass groups with their passes, and the views,
// tells every node when a group, pass or view comes or goes, and drives the
// frame: items are submitted per view, then for every (view, pass group)
// the nodes turn their visible items into sorted draw commands that run
// through handler functions. Short-lived memory comes from the layer's
// arena, which is rewound between passes and frames, never freed.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "render/fragment/fRenderArena.h"
#include "render/fragment/fRenderLimits.h"
#include "render/fragment/fRenderSortRecord.h"

class fRenderNode;
class fRenderNodeBinding;
class fRenderPass;
class fRenderPassGroup;
class fRenderView;
class fRenderViewBinding;
struct f3dxCamera;
struct fRenderCommand;

class fRenderLayerBase {
public:
    // Zero-filled tables of the given capacities, room for 16 views, and
    // when arenaReserve is not 0 that many bytes taken from the arena once.
    fRenderLayerBase(uint32_t nodeCapacity, uint32_t groupCapacity, uint32_t arenaReserve);
    // Frees every arena chunk, both tables and the view array; views still
    // added lose their binding tables and their layer. Nodes must be gone.
    virtual ~fRenderLayerBase();
    fRenderLayerBase(const fRenderLayerBase&) = delete;
    fRenderLayerBase& operator=(const fRenderLayerBase&) = delete;

    // Nodes: the first free slot; false when the table is full.
    bool RegisterNode(fRenderNode* node);
    void UnregisterNode(fRenderNode* node);

    // Pass groups (called by the group's constructor and destructor): the
    // group goes to its index and every node hears of it; removal also
    // clears the group's bit in every view's mask. False, with a report,
    // when the index is out of range or taken.
    bool AddPassGroup(fRenderPassGroup* group);
    void RemovePassGroup(fRenderPassGroup* group);

    // Views: the view gets a zeroed binding table, an empty group mask and
    // the lowest free view bit, then every node hears of it. With all 32
    // bits taken the view is refused (false, reported) and stays out.
    bool AddView(fRenderView* view);
    // Every node hears first; the view then leaves the list, gives back its
    // bit and frees its binding table.
    void RemoveView(fRenderView* view);
    // The group draws the view.
    static void SetViewGroup(fRenderView* view, const fRenderPassGroup* group);

    // Per-view node bindings: set the entry at the binding's node slot only
    // when it is empty; clear it only when it holds this binding.
    static bool BindLayerNode(fRenderViewBinding* binding);
    static void UnbindLayerNode(fRenderViewBinding* binding);
    // The same on a pass group's per-node table.
    static bool BindGroupNode(fRenderPassGroup* group, const fRenderNode* node, void* binding);
    static void UnbindGroupNode(fRenderPassGroup* group, const fRenderNode* node, void* binding);

    // Catch-up for a node made after groups, passes and views exist: each
    // group with its passes right after it, then every view.
    void VisitNodeGroups(fRenderNode* visitor);
    // The reverse, for a node that detaches before it dies: every view, then
    // per group its passes and the group.
    void VisitNodes(fRenderNode* visitor);

    // Culling code submits a visible item for a view: the pair goes to the
    // item's geometry node's binding for that view. False when the node has
    // no binding for the view or memory runs out.
    static bool AddLayerPair(fRenderView* view, fRenderNodeBinding* item, uint32_t groupMask);

    // The command's depth key from the camera and the item's sphere: nearer
    // items get larger keys (0 .. 4095, plus baseKey, clamped), so an
    // ascending sort draws far to near. The camera's projection and view
    // are brought up to date first when dirty.
    static void PrepareCamera(fRenderCommand* command, f3dxCamera* camera, uint32_t baseKey);
    // The depth key itself for a sphere (centre x, y, z and radius) with a
    // signed priority added: clamp(priority + 4095 - 4095 * (max(d - r,
    // near) - near) / (far - near), 0, 4095), d the centre's view depth.
    // Without a camera the priority alone, clamped.
    static uint32_t DepthSortKey(f3dxCamera* camera, int32_t priority, const float* centre, float radius);

    // Radix sort of a list linked through fRenderSortRecord::next by the
    // low bits of the key, six bits a pass, stable.
    static fRenderSortRecord* Sort(fRenderSortRecord* list, uint32_t bits);
    // Continues a sort whose first distribution (bits 0-5) the caller made:
    // concatenates the buckets, then sorts the remaining bits.
    static fRenderSortRecord* SortContinue(fRenderSortBuckets& buckets);

    // The frame (see fRenderLayerFrame.cpp).
    void BeginFrame();
    void BeginPass(fRenderView* view, fRenderPassGroup* group);
    void ExecutePass(fRenderPass* pass);
    void EndPass();
    void EndFrame();

    // Calls f on every registered node in slot order.
    template <class F>
    void ForEachNode(F f) {
        for (uint32_t i = 0; i < nodeCapacity; ++i)
            if (nodes[i]) f(nodes[i]);
    }

    fRenderArena& Arena() { return arena; }
    uint32_t GetViewCount() const { return views.Count(); }
    fRenderView* GetView(uint32_t i) const { return views[i]; }

    uint32_t nodeCapacity;
    uint32_t groupCapacity;
    uint32_t groupCount;
    fRenderNode** nodes;        // nodeCapacity entries, null where free
    fRenderPassGroup** groups;  // groupCapacity entries, by group index
    fShortArray<fRenderView*> views;
    fRenderArena arena;
    fRenderArena::Position frameMark;
    uint32_t frameNumber;  // starts at 1, never 0
    fRenderView* currentView;
    fRenderPassGroup* currentGroup;
    fRenderPass* currentPass;
    uint32_t viewMask;  // bits of every registered view
};
