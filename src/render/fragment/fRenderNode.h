// fRenderNode: one kind of drawable in a render layer (the geometry node of
// the fragment pipeline, model mesh, landscape and portal nodes). A node
// registers itself in a slot of its layer's node table and hears when pass
// groups, passes and views come and go.
#pragma once
#include <cstdint>

class fRenderLayerBase;
class fRenderPass;
class fRenderPassGroup;
class fRenderView;
class fRenderViewBinding;

class fRenderNode {
public:
    // Registers in the first free slot; with the table full the node stays
    // unregistered (slot -1) and the layer never calls it. The name is a
    // label and is not kept.
    fRenderNode(fRenderLayerBase* layer, const char* name);
    fRenderNode(const fRenderNode&) = delete;
    fRenderNode& operator=(const fRenderNode&) = delete;

    // Once per frame, before the frame's items are submitted.
    virtual void Prepare() = 0;
    // Once per frame, after the submissions and before the passes are drawn.
    virtual void Finish() = 0;
    virtual void FlushSubmissions() = 0;
    // Unregisters when registered.
    virtual ~fRenderNode();
    virtual void OnFrameBegin() {}
    virtual void OnFrameEnd() {}
    virtual void BeginPass(fRenderView* view, fRenderPassGroup* group) { (void)view, (void)group; }
    virtual void EndPass(fRenderView* view, fRenderPassGroup* group) { (void)view, (void)group; }
    virtual void ExecutePass(fRenderView* view, fRenderPassGroup* group, fRenderPass* pass) = 0;
    virtual void OnGroupAdded(fRenderPassGroup* group) { (void)group; }
    virtual void OnGroupRemoved(fRenderPassGroup* group) { (void)group; }
    virtual void OnPassAdded(fRenderPass* pass) { (void)pass; }
    virtual void OnPassRemoved(fRenderPass* pass) { (void)pass; }
    virtual void OnViewAdded(fRenderView* view) { (void)view; }
    virtual void OnViewRemoved(fRenderView* view) { (void)view; }

    bool IsRegistered() const { return slot >= 0; }
    // The view's binding in this node's slot when this node made it; null
    // otherwise (no view, no slot, another node's binding).
    fRenderViewBinding* OwnViewBinding(const fRenderView* view) const;

    fRenderLayerBase* layer;
    int32_t slot;  // index in the layer's node table, -1 while unregistered
};
