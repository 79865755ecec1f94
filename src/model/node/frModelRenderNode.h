// frModelRenderNode: the render node that collects the frame's model
// instances. Drawing code submits each instance per render item and view;
// the node links the instances' pose sources and skin states into its frame
// lists, attaches instances to bones of their parents and, through its
// render-node operations, posts the pose requests and builds the frame's
// visibility tables. Skinning, cloth and drawing are the derived mesh
// node's (their steps here are hooks). Main thread only.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/cont/fSentinelList.h"
#include "core/math/Vector4.h"
#include "render/fragment/fRenderCommand.h"
#include "render/fragment/fRenderNode.h"
#include "render/fragment/fRenderPassDescriptor.h"
#include "render/fragment/fRenderSortRecord.h"
#include "render/fragment/fRenderViewBinding.h"

class f3dDevice;
class f3dVertexBuffer;
struct Matrix44;
class f3dVertexStreamFormat;
class frModelInstance;
struct frModelRenderItem;
struct frModelSkinState;
struct frClothInstance;
struct frMeshDrawItem;
struct fRenderEffect;
struct fRenderTechnique;
struct FragmentMaterial;
class frModelMaterial;

// The effects (one per sort layer) and techniques (sort layer x technique
// number) of one pass index, made with the node's own pass descriptor.
struct frModelPassTable {
    uint32_t layers = 0;
    uint32_t numbers = 0;
    fRenderEffect* effects = nullptr;
    fRenderTechnique* techniques = nullptr;
};

// One CPU-skinned mesh of the frame, sorted by its key: mode-2 meshes
// first, grouped by vertex format.
struct frModelSkinRecord : fRenderSortRecord {
    frModelSkinState* state;
    uint32_t mesh;
};

// One submission: the instance, its render item and the pass mask.
struct frModelDrawRecord {
    frModelInstance* instance;
    const frModelRenderItem* item;
    uint32_t passMask;
};

// The node's binding for one view (render context): the frame's draw records.
class frModelLayerBinding : public fRenderViewBinding {
public:
    frModelLayerBinding(fRenderNode* node, fRenderView* view, uint32_t frame)
        : fRenderViewBinding(node, view), link(this), lastDrawn(frame - 1) {}

    fListNode link;
    fShortArray<frModelDrawRecord> records;
    uint32_t lastDrawn;  // frame last drawn
};

// The node's binding in one pass group's node table.
struct frModelGroupBinding {
    explicit frModelGroupBinding(fRenderNode* n, fRenderPassGroup* g) : link(this), node(n), group(g) {}
    fListNode link;
    fRenderNode* node;
    fRenderPassGroup* group;
    const fRenderPassDescriptor* descriptor = nullptr;  // the pass the group draws; null: no batches
};

class frModelRenderNode : public fRenderNode {
public:
    static constexpr uint32_t kClothVertexBytes = 24;

    // Registers in the layer, catches up with its groups and views (which
    // makes the bindings), takes a reference on the device, counts itself
    // in *counter and makes the cloth stream format.
    frModelRenderNode(fRenderLayerBase* layer, f3dDevice* device, uint32_t* counter);
    // Flushes, then releases the bindings, the device, the stream format and
    // the arrays.
    ~frModelRenderNode() override;

    // Slot 0: flushes first when the last frame was not flushed.
    void Prepare() override { BeginFrame(); }
    // Slot 1.
    void Finish() override { PrepareFrame(); }
    // Slot 2.
    void FlushSubmissions() override { FlushFrame(); }
    // Slot 4: the pose and skinning update.
    void OnFrameBegin() override { Update(); }
    // Slot 5.
    void OnFrameEnd() override { FinishSkinning(); }
    // Slot 6: the draw batches of the pass.
    void BeginPass(fRenderView* view, fRenderPassGroup* group) override {
        BuildPassBatches(view, group);
        QueueEffectEntries(group);
    }
    // Slots 9, 10 and 13.
    void OnGroupAdded(fRenderPassGroup* group) override { CreateGroupBinding(group); }
    void OnGroupRemoved(fRenderPassGroup* group) override { DestroyGroupBinding(group); }
    void OnViewAdded(fRenderView* view) override { CreateLayerBinding(view); }
    void OnViewRemoved(fRenderView* view) override;

    void BeginFrame();
    void PrepareFrame();
    void FlushFrame();
    virtual void Update();
    void FinishSkinning();

    // One render item of an instance for a view this frame. Items of a part
    // that is not loaded are not submitted (false), nor are items past the
    // model's count or views the node has no binding for.
    bool SubmitInstance(fRenderView* view, frModelInstance* instance, uint32_t item, uint32_t passMask);
    // Finishes the instances waiting for a posed parent's bone.
    void UpdateAttachedInstances();
    // Each skin state with visibility from its pose gets this frame's table.
    void BuildVisibilityTables();

    // Turns the view's draw records into the pass's draw batches (nothing
    // without a pass descriptor on the group binding): the batches of
    // effects below the node's first sort layer go to their effects, the
    // rest become sortedBatches. Dominant view axes are stored for the
    // instances whose meshes need them.
    void BuildPassBatches(fRenderView* view, fRenderPassGroup* group);
    // The pass that the group draws, as this node orders its batches; false
    // when the node has no binding in the group.
    bool SetPassDescriptor(fRenderPassGroup* group, const fRenderPassDescriptor* descriptor);
    frModelGroupBinding* GetGroupBinding(const fRenderPassGroup* group) const;
    // The node's own descriptor of a pass group (frModelPassTechniques.cpp):
    // pass index = group index; false for a group past the pass indices.
    static bool DescribeGroup(const fRenderPassGroup* group, fRenderPassDescriptor* out);
    // Gives every group binding of the node its own descriptor and the
    // pass's effects and techniques; returns how many groups got one.
    uint32_t DescribeLayerGroups();
    // The technique of a sort layer and number in a pass, or null when the
    // pass has no table or either is out of its range.
    const fRenderTechnique* PassTechnique(uint32_t passIndex, uint32_t sortLayer, uint32_t number) const;
    fRenderEffect* PassEffect(uint32_t passIndex, uint32_t sortLayer) const;
    // Each described pass's technique of the material from the source's own
    // effect in that group: none when the source has no effect there.
    void ResolveTechniques(FragmentMaterial* source, frModelMaterial* material) const;
    // The depth-sorted passes' batches that BuildPassBatches handed to the
    // node's own effects go to their passes' command lists.
    void QueueEffectEntries(fRenderPassGroup* group);
    // The effects' entries of this node that follow first, drawn by the mesh
    // node; returns the first entry not taken. Here nothing is drawn.
    virtual fRenderCommand* DrawEntries(fRenderCommand* first);
    static fRenderCommand* DrawEntriesCallback(void* node, fRenderCommand* first);

    void CreateGroupBinding(fRenderPassGroup* group);
    void DestroyGroupBinding(fRenderPassGroup* group);
    frModelLayerBinding* CreateLayerBinding(fRenderView* view);
    // The node's binding for the view, or null.
    frModelLayerBinding* GetLayerBinding(const fRenderView* view) const;

    // An instance, skin state or cloth instance going away leaves every list
    // of the frame that holds it.
    void ForgetInstance(frModelInstance* instance);
    void ForgetSkinState(frModelSkinState* state);
    void ForgetCloth(frClothInstance* cloth);

    // The hook of the derived mesh node: the cloth pass.
    virtual void UpdateCloth() {}
    // Adds the frame's time to the accumulated time and takes the whole
    // fixed steps in it as this frame's cloth step count, at most
    // maxSubsteps; the rest is kept for the next frame, or dropped when the
    // cap is reached. Returns the step count.
    uint32_t AdvanceTime(float seconds);
    // Swaps the two palette buffers and writes every skinned state's palette
    // of the frame (frModelSkinning.cpp).
    virtual void BuildPalettes();
    // Gives each CPU-skinned (mode 2) and source-drawn (mode 3) mesh of the
    // frame its output range and posts the skinning jobs.
    virtual void QueueSkinning();
    // Sizes the two output buffers (0: mode 2 by the output stride, 1: mode 3
    // by the source stride) and hands out the ranges in record order.
    void PrepareOutputBuffers(frModelSkinRecord* records, uint32_t bytesMode2, uint32_t bytesMode3);
    // Copies the mode-3 meshes' source records into their ranges, then posts
    // one job per vertex batch of the mode-2 records; keeps the ticket.
    void PostSkinningJobs(frModelSkinRecord* records);

    f3dDevice* device;
    uint32_t* counter;
    fSentinelList layerBindings;
    fSentinelList groupBindings;
    uint8_t flushed;
    uint8_t active;
    uint8_t hasWork;
    uint8_t windSwitch;
    uint32_t modeFlags;  // bit 0: motion output
    uint32_t frame;
    uint32_t previousFrame;
    frMeshDrawItem* sortedBatches;   // the pass's batches the node draws itself
    fRenderCommandHandler drawCallback;  // {this, DrawEntriesCallback}
    fShortArray<frModelInstance*> attached;
    fSentinelList poseList;              // pose sources of the frame, through their pose link
    frModelSkinState* skinnedHead;       // skin states of the frame, through their frame link
    frModelSkinState* skinnedTail;
    frModelSkinState* skinStates;        // states kept by the node (not by a pose source)
    f3dVertexBuffer* outputBuffers[2];
    Matrix44* paletteBuffers[2];
    uint32_t paletteCapacity[2];
    uint32_t paletteNeed;
    uint32_t seven;
    fShortArray<frModelInstance*> frameInstances;
    fShortArray<frClothInstance*> frameCloths;
    Vector4 gravity;
    Vector4 windGust;
    Vector4 wind;
    f3dVertexStreamFormat* clothFormat;
    f3dVertexBuffer* clothBuffer;
    uint32_t clothOffset;
    uint32_t clothNextOffset;
    uint32_t skinningTicket;
    uint32_t secondTicket;
    float timeStep;
    float accumulatedTime;
    uint32_t maxSubsteps;
    uint32_t clothStepCount = 0;  // steps each cloth takes this frame
    fRenderPassDescriptor ownDescriptors[fRenderPassDescriptor::kMaxPassIndex + 1] = {};
    frModelPassTable passTables[fRenderPassDescriptor::kMaxPassIndex + 1];

private:
    void ReleasePassTables();
    // Brings the instance's matrices forward for the frame.
    void UpdateMatrices(frModelInstance* instance);
};
