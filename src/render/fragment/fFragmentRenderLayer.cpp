#include "render/fragment/fFragmentRenderLayer.h"

#include <new>

#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentScreenQuad.h"

fFragmentRenderLayer::fFragmentRenderLayer(fFragmentLayerClient* client_, f3dDevice* device_, f3dxEffectPool* pool)
    : fRenderLayerBase(kNodeCapacity, kGroupCapacity, 0),
      fFragmentPassGroupSet(this),
      client(client_),
      device(device_),
      effectPool(pool) {
    screenQuad = new (std::nothrow) fFragmentScreenQuad(this, device, pool);
    fFragmentPipeline* first = new (std::nothrow) fFragmentPipeline(this);
    if (!first) return;
    first->client = client;
    if (!pipelines.PushBack(first)) delete first;
}

fFragmentRenderLayer::~fFragmentRenderLayer() {
    delete screenQuad;
    for (fFragmentPipeline* p : pipelines) delete p;
    pipelines.Clear();
}
