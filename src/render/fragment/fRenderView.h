// fRenderView: the layer-facing part of a view that a render layer is drawn
// from. The view carries the camera it is drawn with; the layer gives it a
// view bit, a table of the nodes' bindings for it and the mask of the pass
// groups that draw it, and keeps last frame's view matrix and camera
// position at the end of every frame.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"

struct f3dxCamera;
struct f3dxFrustum;
class fRenderLayerBase;
class fRenderViewBinding;

class alignas(16) fRenderView {
public:
    explicit fRenderView(f3dxCamera* camera);
    // Leaves the layer when still in one.
    virtual ~fRenderView();
    fRenderView(const fRenderView&) = delete;
    fRenderView& operator=(const fRenderView&) = delete;

    Matrix44 previousView;
    Vector4 previousPosition;
    fRenderLayerBase* layer;
    uint32_t groupMask;             // bit n: group n draws this view
    fRenderViewBinding** bindings;  // the layer's node capacity, by node slot
    uint32_t viewBit;
    f3dxCamera* camera;
    // A shadow-map view draws no submissions of its own: the nodes draw
    // into it, as casters, what was submitted for this view (the view of
    // the scene that receives the shadow). Not owned.
    fRenderView* casterSource = nullptr;
    // With a caster source: the volume that holds everything able to cast
    // a shadow into this view's map (its planes in world space). Nodes
    // leave out the submissions that lie wholly outside it; null, or a
    // volume without planes, keeps them all. Not owned.
    const f3dxFrustum* casterVolume = nullptr;
};
