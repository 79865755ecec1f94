// fFragmentView: a view of a fragment render layer that belongs to one
// pipeline. A scene node of that pipeline marks it active when it draws it
// in the frame; the layer's preparation culls only active views, each for
// its own pipeline.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "render/fragment/fRenderView.h"

class fFragmentNode;
class fFragmentPipeline;

class fFragmentView : public fRenderView {
public:
    fFragmentView(fFragmentPipeline* pipeline, f3dxCamera* camera, const char* name = "Unknown");

    fString name;
    fFragmentPipeline* pipeline;
    fFragmentNode* node = nullptr;  // the scene node owning the view, if any
    uint8_t active = 0;             // cleared by every preparation
};
