// AppGuiNode: the last node of the application's pipeline. It draws into
// the back buffer at its full size: binds its targets, then runs the
// subgame's post-effect callbacks and the application's GUI pass.
#pragma once
#include <cstdint>

#include "render/fragment/fFragmentNode.h"

class App;

class AppGuiNode : public fFragmentNode {
public:
    AppGuiNode(fFragmentPipeline* pipeline, App* app, uint32_t width, uint32_t height, uint32_t format);
    void Execute() override;

    App* app;
};
