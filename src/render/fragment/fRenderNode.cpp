#include "render/fragment/fRenderNode.h"

#include "render/fragment/fRenderLayerBase.h"

fRenderNode::fRenderNode(fRenderLayerBase* owner, const char* name) : layer(owner), slot(-1) {
    (void)name;
    layer->RegisterNode(this);
}

fRenderNode::~fRenderNode() {
    if (slot >= 0) layer->UnregisterNode(this);
}
