// fFragmentSceneNode: the pipeline node that draws one pass group of the
// render layer for one view into its targets. It draws a contiguous range
// of the group's passes between its hooks, gives its depth to sampling
// nodes through a depth node (a second scene node drawing the same view
// into a single-channel float target, made on the first such link), and
// keeps the light lists whose shadow views it fits every frame.
//
// The node is also a scene hook: it lists itself in its own run-hook list,
// and the shadow-map nodes it makes list it among their hooks.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fFragmentNode.h"
#include "render/fragment/fFragmentSceneHook.h"
#include "render/fragment/fFragmentShadowLists.h"

class fFragmentPassGroup;
class fFragmentView;

// A node that must run after every shadow set, with its word.
struct fFragmentShadowReceiver {
    fFragmentNode* node;
    uint32_t word;
};

// One shadow set: the owner it was added for and its shadow-map nodes.
struct fFragmentShadowSet {
    void* owner;
    fFragmentSceneNode* nodes[4];
    uint32_t count;
};

class fFragmentSceneNode : public fFragmentNode, public fFragmentSceneHook {
public:
    static constexpr uint32_t kDefaultPassCount = 22;
    static constexpr float kDefaultShadowDistance = 1000.0f;
    static constexpr float kDefaultMinShadowFieldOfView = 1.5707964f;

    // Draws the group of that index of the pipeline's layer for the view
    // (which the caller has added to the layer).
    fFragmentSceneNode(fFragmentPipeline* pipeline, fFragmentView* view, uint32_t groupIndex);
    // The same for a view of its own ("Unknown"), added to the layer.
    fFragmentSceneNode(fFragmentPipeline* pipeline, uint32_t groupIndex);
    // Deletes the depth node, the shadow renderer and an owned view.
    ~fFragmentSceneNode() override;

    // Once per frame: prepares the shadow views.
    void Update() override { PrepareShadowViews(); }
    // Binds the targets, runs the hooks around the pass range.
    void Execute() override;
    // Depth (output 0) linked to a texture input makes the depth node;
    // unlinking it gives it back.
    void OnOutputLinked(uint32_t output, fFragmentNode* target, uint32_t input) override;
    void OnOutputUnlinked(uint32_t output, fFragmentNode* target, uint32_t input) override;
    const void* GetViewGroup() const override { return view; }
    // The depth node's copy texture, else its colour texture; null without
    // a depth node.
    f3dTexture* GetDepthTexture() const override;

    // The common tail of both constructors: defaults, the view's flags from
    // the group's kind, the node's flags, its own run hook and the group's
    // bit in the view's mask.
    void AttachView(fFragmentView* view, fFragmentPassGroup* group);
    // Marks the view prepared and sets up the fitting camera of the frame's
    // shadow views.
    void PrepareShadowViews();
    // Draws the pass range of the group for the view.
    void DrawPassRange();

    void AcquireDepthNode();
    void ReleaseDepthNode();
    // Removes the first match from the hooks, then gives back the depth
    // node the hook held.
    void RemoveHook(fFragmentSceneHook* hook);

    uint32_t firstPass = 0;
    uint32_t passCount = kDefaultPassCount;
    uint32_t shadowRole = 0;  // 0 a scene node, 2 a shadow-map node
    uint32_t shadowSetIndex = 0;
    uint32_t cascadeIndex = 0;
    uint8_t ownsView = 0;
    uint32_t depthNodeCount = 0;
    float shadowDistance = kDefaultShadowDistance;
    float nearBias = 0.0f;
    uint32_t shadowFilter = 5;  // the shadow renderer's settings
    uint8_t shadowFlag = 1;
    float shadowScale = 1.0f;
    uint8_t snapShadowsToTexels = 1;
    uint8_t widenShadowFieldOfView = 0;
    float minShadowFieldOfView = kDefaultMinShadowFieldOfView;
    fFragmentView* view = nullptr;
    fFragmentPassGroup* group = nullptr;
    fFragmentSceneNode* depthNode = nullptr;
    fFragmentSceneHook* shadowRenderer = nullptr;
    fShortArray<fFragmentShadowReceiver> shadowReceivers;
    fShortArray<fFragmentShadowSet> shadowSets;
    fShortArray<fFragmentSceneHook*> hooks;  // run around the group draw; not owned
    fShortArray<fFragmentDirectionalShadowEntry> directionalShadows;
    fShortArray<fFragmentSpotShadowEntry> spotShadows;
    fShortArray<fFragmentOverheadViewEntry> overheadViews;
    // The view camera as the shadow views are fitted to it this frame.
    f3dxCamera fitCamera;

private:
    void Attach(fFragmentView* view, uint32_t groupIndex);
};
