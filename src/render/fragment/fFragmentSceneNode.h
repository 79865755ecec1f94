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

// How a shadow set is laid out: layout 0-3 gives 1-4 cascade tiles of
// mapSize texels in an atlas of 1 x 1, 2 x 1, 3 x 1 or 2 x 2 tiles.
struct fFragmentShadowMapSettings {
    int32_t layout;
    uint32_t mapSize;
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

    // Shadow sets: one shadow-map node per cascade, drawing the layer's
    // shadow group into one R32f atlas, chained and run before this node
    // and every receiver. The first set also makes the shadow renderer.
    // False (with a report) for a layout outside 0-3 or a zero map size.
    bool AddShadowMaps(void* owner, const fFragmentShadowMapSettings& settings);
    // The same for a directional light, whose entry joins the directional
    // list; a tile of 22 texels or less is refused.
    bool AddShadowMaps(fFragmentDirectionalShadowRecord* light, const fFragmentShadowMapSettings& settings);
    bool AddDefaultShadowMaps(void* owner) { return AddShadowMaps(owner, {3, 1024}); }
    // Deletes the owner's set (and its directional entry); the last set
    // takes its place. The shadow renderer goes with the last set.
    void RemoveShadowMaps(void* owner);
    // A node that must run after every shadow set and spot shadow.
    bool AddShadowReceiver(fFragmentNode* node, uint32_t word);
    // A spot light's shadow, drawn by node (which the scene node then owns),
    // chained after the previous spot node.
    bool AddSpotShadow(fFragmentSpotShadowRecord* light, fFragmentSceneNode* node);
    // Deletes the spot light's node and entry; its neighbours are relinked.
    void RemoveSpotShadow(fFragmentSpotShadowRecord* light);
    // An overhead view of divisor texels across its radius, drawn by node
    // (not owned). A divisor below 1 is refused.
    bool AddOverheadView(fFragmentOverheadViewRecord* light, fFragmentSceneNode* node, int32_t divisor);

    // The per-frame fittings and the hand-over of the frame's textures.
    void SetupDirectionalShadows(float nearDistance, float farDistance, f3dxCamera& viewCamera,
                                 f3dxCamera& fitCamera);
    void SetupSpotShadows(f3dxCamera& viewCamera);
    void SetupOverheadViews(f3dxCamera& viewCamera);
    void PublishShadowTextures();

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
    // Set by a fitting for a shadow-map node with nothing to draw this
    // frame (an empty cascade, a spot light without a tile): it skips its
    // targets, clear and draw.
    uint8_t shadowIdle = 0;

private:
    void Attach(fFragmentView* view, uint32_t groupIndex);
    // The destructor's part for the shadow-map and spot nodes it owns.
    void DeleteShadowNodes();
};
