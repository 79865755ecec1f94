// fFragmentRenderLayer: the one 3D render layer of the application. It is
// a render layer with four node slots and the five fragment pass groups,
// and owns the screen-quad drawer every full-screen pass draws through and
// the post-effect pipelines (the first made with the layer). The
// application's client culls and submits the scene for each view.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "render/fragment/fFragmentPassGroupSet.h"
#include "render/fragment/fRenderLayerBase.h"

class f3dDevice;
class f3dxEffectPool;
class fFragmentLayerClient;
class fFragmentPipeline;
class fFragmentScreenQuad;

class fFragmentRenderLayer : public fRenderLayerBase, public fFragmentPassGroupSet {
public:
    static constexpr uint32_t kNodeCapacity = 4;
    static constexpr uint32_t kGroupCapacity = fFragmentPassGroupSet::kGroupCount;

    // The layer base and its pass groups, the screen-quad drawer, and the
    // first pipeline with the client.
    fFragmentRenderLayer(fFragmentLayerClient* client, f3dDevice* device, f3dxEffectPool* pool);
    // Releases the drawer and destroys every pipeline, then the groups and
    // the layer base.
    ~fFragmentRenderLayer() override;

    fFragmentLayerClient* client;
    f3dDevice*            device;
    f3dxEffectPool*       effectPool;
    fFragmentScreenQuad*  screenQuad = nullptr;
    fShortArray<fFragmentPipeline*> pipelines;
};
