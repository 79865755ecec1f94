// frMeshNode: the render node through which a render layer draws the meshes
// of every model instance placed in it. Each frame its update poses the
// instances, builds their palettes and starts the skinning jobs; the layer
// then draws it one pass at a time (items of the pass's sort layer, in
// runs of equal sort keys: even keys mesh runs, odd keys cloth runs) or
// hands it runs of its own draw entries. A run sets state only when it
// changes from the previous item and resets what it set when it ends.
// Main thread only.
#pragma once
#include <cstdint>

#include "model/node/frModelRenderNode.h"

class fFragmentGlobalConstants;
class fRenderPass;
class frModelMaterial;
struct frMeshDrawItem;
struct frModelMesh;
struct fRenderTechnique;

class frMeshNode : public frModelRenderNode {
public:
    static constexpr float kNormalDecodeScale = 255.0f / 127.0f;
    static constexpr float kNormalDecodeBias = -1.0f;
    static constexpr float kTint = 16.0f;
    enum : uint32_t { kFormatStrip = 0x20, kFormatSectionsByVisibility = 0x40, kFormatVariantRange = 0x100 };

    // The model node on the layer; the layer's scene constants (when it is
    // a fragment layer) take the draw constants.
    frMeshNode(fRenderLayerBase* layer, f3dDevice* device, uint32_t* counter);
    ~frMeshNode() override;

    // Slot 4: the node is active for the frame until a stage finds nothing.
    void Update() override;
    // The cloth pass: each cloth instance of the frame writes its vertices
    // into one range of the cloth buffer, used as a ring.
    void UpdateCloth() override;
    // Slot 6 builds the pass group's items and puts the cursor at their head.
    void BeginPass(fRenderView* view, fRenderPassGroup* group) override;
    // Slot 8.
    void ExecutePass(fRenderView* view, fRenderPassGroup* group, fRenderPass* pass) override {
        DrawPass(view, group, pass);
    }

    // Draws the items of the pass's number from the cursor on (the passes
    // of a frame go in increasing order); nothing while inactive.
    void DrawPass(fRenderView* view, fRenderPassGroup* group, fRenderPass* pass);
    // Takes the consecutive entries owned by this node from first on, draws
    // their items in entry order as runs and returns the first other entry.
    fRenderCommand* DrawEntries(fRenderCommand* first) override;
    // Each draws one run (the items up to the first of another sort key)
    // and returns the item after it.
    frMeshDrawItem* DrawMeshItems(frMeshDrawItem* first);
    frMeshDrawItem* DrawClothItems(frMeshDrawItem* first);

    // The packed-normal decode pair of the scene constants, committed.
    void SetNormalDecode(float scale, float bias);
    void ResetNormalDecode() { SetNormalDecode(1.0f, 0.0f); }

    fFragmentGlobalConstants* constants;  // the layer's, or null
    frModelMaterial* currentMaterial;
    uint32_t groupIndex;                  // of the pass group being drawn

protected:
    // The layer side of a draw item's state: the technique selected in the
    // scene constants, and the material applied (false: not drawn).
    virtual void SelectTechnique(const frMeshDrawItem* item);
    virtual bool ApplyMaterial(const frMeshDrawItem* item);
    // Bones one palette upload may carry.
    virtual uint32_t MaxBonesPerDraw() const;
    // The palette range [first, first + count) with the instance's world
    // matrices (through the mesh's bone remap table when given).
    virtual void UploadPalette(const frMeshDrawItem* item, const uint16_t* remap, uint32_t first, uint32_t count);
    // Locks count vertices of the cloth buffer from first in the lock mode.
    virtual void* LockClothRange(uint32_t first, uint32_t count, uint32_t mode);

private:
    struct RunState;
    // Technique and material for the item; false when its material did not apply.
    bool PrepareItem(RunState& run, const frMeshDrawItem* item);
    void SetTints(RunState& run);
    void SetHardSkinning(bool on);
    void SetWorld(const Matrix44& current, const Matrix44& previous);
    void EndRun();
    // Waits for the frame's skinning jobs and unlocks their output buffers.
    void WaitForSkinning();
    void DrawMesh(RunState& run, const frMeshDrawItem* item);
};
