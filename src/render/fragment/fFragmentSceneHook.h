// fFragmentSceneHook: what a scene node calls around drawing its pass
// range. Besides the run-hook operations (around the node's execution) a
// scene hook hears, in draw order: BeforeDraw with the node's bound colour
// and depth-stencil surfaces, BeginScene with the layer, the group draw,
// EndScene, then AfterDraw. Every operation does nothing by default.
#pragma once

#include "render/fragment/fFragmentNodeHook.h"

class f3dSurface;
class fFragmentRenderLayer;
class fFragmentSceneNode;

// The surfaces bound while a scene node draws: colour, depth-stencil.
struct fFragmentSceneTargets {
    f3dSurface* colour;
    f3dSurface* depth;
};

class fFragmentSceneHook : public fFragmentNodeHook {
public:
    virtual ~fFragmentSceneHook() = default;
    void BeforeExecute(fFragmentNode* /*node*/) override {}
    void AfterExecute(fFragmentNode* /*node*/) override {}
    virtual void BeginScene(fFragmentRenderLayer* /*layer*/) {}
    virtual void EndScene(fFragmentRenderLayer* /*layer*/) {}
    virtual void BeforeDraw(fFragmentSceneNode* /*node*/, const fFragmentSceneTargets& /*targets*/) {}
    virtual void AfterDraw(fFragmentSceneNode* /*node*/, const fFragmentSceneTargets& /*targets*/) {}
};
