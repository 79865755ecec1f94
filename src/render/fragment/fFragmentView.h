// fFragmentView: a view of a fragment render layer that belongs to one
// pipeline. The scene node drawing it sets its flags from the pass groups
// it draws and marks it active (prepared) when it updates in the frame; the
// layer's preparation culls only active views, each for its own pipeline.
// A view made without a camera draws with a camera of its own.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fRenderView.h"

class fFragmentNode;
class fFragmentPipeline;

// View flags.
enum : uint32_t {
    kFragmentViewMainColour = 1,
    kFragmentViewDepth = 2,
    kFragmentViewVelocity = 4,
    kFragmentViewShadowCascade0 = 16,  // 16 << i for cascade i
    kFragmentViewShadowCascades = 0x3f0,
};

class fFragmentView : public fRenderView {
public:
    // A null camera stands for the view's own camera.
    fFragmentView(fFragmentPipeline* pipeline, f3dxCamera* camera, const char* name = "Unknown");

    fString name;
    fFragmentPipeline* pipeline;
    fFragmentNode* node = nullptr;  // the scene node owning the view, if any
    uint32_t flags = 0;
    uint8_t active = 0;             // prepared this frame; cleared by every preparation
    f3dxCamera ownCamera;
    // What a shadow fitting hands a shadow-map node's view: the second
    // camera, the volume its casters are culled against (at most 12 planes
    // and 18 points) and the two reference positions (the receiving view's
    // and the shadow camera's).
    f3dxCamera secondCamera;
    f3dxFrustum cullVolume;
    Vector4 cullPlanes[12];
    Vector4 cullCorners[18];
    Vector4 referencePositions[2];
};
