// fGeometryNode: the render node whose items are submitted per view and
// drawn per pass group in key order (pass, material, pass state). Its
// BeginPass sorts the view's submitted items of the group and turns those
// of the depth-sorted passes into depth-keyed commands; the derived kind
// draws the other passes from the resume point in its ExecutePass and
// supplies the command handler.
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "render/fragment/fRenderCommand.h"
#include "render/fragment/fRenderNode.h"

class f3dDevice;
class fGeometryViewBinding;
class fRenderNodeBinding;

class fGeometryNode : public fRenderNode {
public:
    // Takes a reference on the owner (may be null), then catches up with the
    // layer's groups, passes and views.
    fGeometryNode(fRenderLayerBase* layer, f3dDevice* owner);
    // Flushes, releases the owner, detaches from the layer's views.
    ~fGeometryNode() override;

    void Prepare() override;
    void Finish() override;
    // Once until the next Prepare: every binding's submissions go.
    void FlushSubmissions() override;
    void BeginPass(fRenderView* view, fRenderPassGroup* group) override;
    void OnViewAdded(fRenderView* view) override;
    void OnViewRemoved(fRenderView* view) override;

    // This node's binding for the view, or null.
    fGeometryViewBinding* GetViewBinding(const fRenderView* view) const;
    void SetCommandHandler(void* context, fRenderCommandFunction function) {
        handler.context = context;
        handler.function = function;
    }

    f3dDevice* owner;
    fSentinelList viewBindings;
    uint8_t inFrame;
    uint8_t flushed;
    uint32_t flushCounter;
    uint32_t groupIndex;          // of the current pass
    fRenderNodeBinding* resume;   // first sorted item not drawn by commands
    uint32_t sortStamp = 0;       // counts the sorts; an item holding the current one is already listed
    fRenderCommandHandler handler;
    fRenderView* view;
};
