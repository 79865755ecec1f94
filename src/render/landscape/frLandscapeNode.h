// The landscape render node of the fragment render layer. The portal node
// base keeps the per-view bindings, the three vertex stream formats, the
// node's own effect (compiled into the program) and the three draw lists
// of the current pass; the landscape node selects tile and prop levels at
// frame begin, culls their trees in jobs on the layer's job queue, gathers
// the visible pieces into sorted lists at each pass group and draws tiles,
// props (instanced when several share a mesh and state) and occlusion
// hulls.
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "render/fragment/fRenderNode.h"
#include "render/fragment/fRenderSortRecord.h"

class f3dDevice;
class f3dQuery;
class f3dVertexStreamFormat;
class f3dxEffect;
class f3dxEffectPool;
class fFragmentRenderLayer;
class fRenderMaterial;
class fRenderPassState;
class frLandscapeInstance;
class frLandscapeViewBinding;
struct f3dxFrustum;
struct f3dxParameter;
struct frLandscapeChunk;
struct frLandscapeCullResult;
struct frLandscapeProp;
struct frLandscapePropSubMesh;
struct frLandscapeTileSubMesh;

// Draw items, from the layer arena in chunks of 64; link and key first.
struct frLandscapeTileItem : fRenderSortRecord {
    frLandscapeInstance* instance;
    fRenderPassState* state;
    fRenderMaterial* material;
    const frLandscapeCullResult* result;  // the sub-mesh's sub-tree
    const frLandscapeChunk* chunk;
    const frLandscapeTileSubMesh* subMesh;
    uint32_t pass;
    uint16_t tile;
    uint16_t level;
    uint16_t subMeshIndex;
};
struct frLandscapePropItem : fRenderSortRecord {
    frLandscapeInstance* instance;
    const frLandscapeProp* prop;
    fRenderPassState* state;
    fRenderMaterial* material;
    const frLandscapeChunk* chunk;
    const frLandscapePropSubMesh* subMesh;
    uint32_t pass;
    uint16_t level;
    uint16_t subMeshIndex;
};
struct frLandscapeHullItem : fRenderSortRecord {
    frLandscapeInstance* instance;
    f3dQuery* query;
    uint32_t hull;
    uint32_t pass;
};

class frLandscapePortalNode : public fRenderNode {
public:
    // Registers with the layer, makes the stream formats and loads the
    // effect into the pool, then catches up with the layer's groups,
    // passes and views.
    frLandscapePortalNode(fFragmentRenderLayer* layer, f3dDevice* device, f3dxEffectPool* pool);
    ~frLandscapePortalNode() override;

    void Prepare() override;
    void Finish() override;
    // Once until the next Prepare: every binding's submissions go.
    void FlushSubmissions() override;
    void OnFrameEnd() override;
    void EndPass(fRenderView* view, fRenderPassGroup* group) override;
    void OnViewAdded(fRenderView* view) override;
    void OnViewRemoved(fRenderView* view) override;

    // This node's binding for the view, or null.
    frLandscapeViewBinding* GetViewBinding(const fRenderView* view) const;

    static constexpr uint32_t kTechniqueCount = 3;
    static const char* const kTechniqueNames[kTechniqueCount];
    enum Technique : uint32_t { kPortal, kPortalDebug, kExtrudedHullDebug };

    fSentinelList bindings;
    f3dDevice* device;
    f3dVertexStreamFormat* instanceFormat = nullptr;
    f3dVertexStreamFormat* hullFormat = nullptr;
    f3dVertexStreamFormat* extrudedHullFormat = nullptr;
    f3dxEffect* effect = nullptr;
    const f3dxParameter* objectToClipMatrix = nullptr;  // parameter handles of the effect
    const f3dxParameter* extrusion = nullptr;
    fRenderSortRecord* tileList = nullptr;
    fRenderSortRecord* propList = nullptr;
    fRenderSortRecord* hullList = nullptr;
    int32_t techniques[kTechniqueCount] = {-1, -1, -1};
    uint8_t inFrame = 0;
    uint8_t flushed = 0;
    fFragmentRenderLayer* fragmentLayer;
};

class frLandscapeNode : public frLandscapePortalNode {
public:
    enum DirtyBit : uint32_t { kDirtyMaterial = 1, kDirtyVertexCount = 2, kDirtyPassState = 4, kDirtyAll = 7 };
    // The f32 with bits 0x40008102 (255 / 127): the scale of packed values.
    static const float kDecodeScale;

    explicit frLandscapeNode(fFragmentRenderLayer* layer);

    void OnFrameBegin() override;
    void BeginPass(fRenderView* view, fRenderPassGroup* group) override;
    void ExecutePass(fRenderView* view, fRenderPassGroup* group, fRenderPass* pass) override;

    // Material and pass state of the next item; marks what changed.
    void TrackState(fRenderMaterial* material, fRenderPassState* state);
    // Sets what is dirty; false when the pass state's commit fails (the
    // item is then not drawn and the state stays dirty).
    bool ApplyDrawState();
    // The items of the pass from the front of each list are drawn; the
    // rest of the list is returned.
    fRenderSortRecord* DrawTiles(fRenderSortRecord* list, fRenderPass* pass);
    fRenderSortRecord* DrawProps(fRenderSortRecord* list, fRenderPass* pass);
    fRenderSortRecord* DrawHulls(fRenderSortRecord* list, fRenderView* view, fRenderPass* pass);

    fRenderMaterial* currentMaterial = nullptr;
    fRenderPassState* currentState = nullptr;
    uint32_t effectPass = 0;
    uint32_t vertexCount = 0;
    uint32_t dirty = kDirtyAll;

private:
    // Tiles wholly outside casterVolume (when given) are left out.
    fRenderSortRecord* GatherTiles(frLandscapeViewBinding* binding, fRenderPassGroup* group,
                                   const f3dxFrustum* casterVolume);
    fRenderSortRecord* GatherProps(frLandscapeViewBinding* binding, fRenderPassGroup* group);
    fRenderSortRecord* GatherHulls(frLandscapeViewBinding* binding, fRenderPassGroup* group);
    // The view rows' packed-value scale and offset: (255/127, -1) while a
    // list draws, (1, 0) after it.
    void SetDecode(bool packed);
};
