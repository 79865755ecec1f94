/*
 * A dying binding is handed to the layer's UnbindLayerNode.
 */
#include "render/fragment/fRenderViewBinding.h"

#include "render/fragment/fRenderLayerBase.h"

fRenderViewBinding::~fRenderViewBinding() { fRenderLayerBase::UnbindLayerNode(this); }
