/*
 * A view starts outside any layer with an identity previous view, and on destruction it leaves its
 * layer if it has one.
 */
#include "render/fragment/fRenderView.h"

#include "render/fragment/fRenderLayerBase.h"

fRenderView::fRenderView(f3dxCamera* viewCamera)
    : previousView(Matrix44::Identity()), previousPosition(), layer(nullptr), groupMask(0), bindings(nullptr),
      viewBit(0), camera(viewCamera) {}

fRenderView::~fRenderView() {
    if (layer) layer->RemoveView(this);
}
