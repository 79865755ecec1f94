/*
 * A node registers with its layer at construction and unregisters at destruction only if it won a
 * slot; OwnViewBinding reads the view's table at that slot.
 */
#include "render/fragment/fRenderNode.h"

#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderView.h"
#include "render/fragment/fRenderViewBinding.h"

fRenderNode::fRenderNode(fRenderLayerBase* owner, const char* name) : layer(owner), slot(-1) {
    (void)name;
    layer->RegisterNode(this);
}

fRenderNode::~fRenderNode() {
    if (slot >= 0) layer->UnregisterNode(this);
}

fRenderViewBinding* fRenderNode::OwnViewBinding(const fRenderView* view) const {
    if (slot < 0 || !view || !view->bindings) return nullptr;
    fRenderViewBinding* binding = view->bindings[slot];
    // A binding in this slot may belong to another node, so the node pointer must match this one.
    return binding && binding->node == this ? binding : nullptr;
}
