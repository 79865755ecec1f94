// fFragmentMaterialNode: the geometry node through which every item with a
// material is drawn. It draws the sorted items of a pass in runs of one pass
// number, setting the object lighting when the material changes and
// committing the pass state's effect only when the state or the material
// changes, so items that share both are drawn back to back. Items of the
// depth-sorted passes come to it as commands, in depth order.
#pragma once
#include <cstdint>

#include "render/fragment/fGeometryNode.h"

class fFragmentPassState;
class fFragmentRenderLayer;

class fFragmentMaterialNode : public fGeometryNode {
public:
    // A geometry node of the layer whose items draw with the layer's device.
    explicit fFragmentMaterialNode(fFragmentRenderLayer* layer);

    // Every frame the node's commands come back to DrawCommands.
    void OnFrameBegin() override;
    // Draws the run of the pass's number from the resume point.
    void ExecutePass(fRenderView* view, fRenderPassGroup* group, fRenderPass* pass) override;

    // The command handler: draws the run of consecutive commands of this
    // node as one run of items; answers the first command of another handler.
    static fRenderCommand* DrawCommands(void* node, fRenderCommand* command);
    // Draws the items of first's pass number from first on; answers the
    // first item of another pass number (null at the end).
    fRenderNodeBinding* DrawRun(fRenderNodeBinding* first);

    fRenderView* currentView = nullptr;
    fFragmentRenderLayer* renderLayer;
    fFragmentPassState* currentState = nullptr;

private:
    // Selects effect pass p of the state's technique and commits it.
    bool CommitPass(const fFragmentPassState* state, uint32_t p);
};
