/*
 * Builds the pipeline's final node at the given back-buffer size; running it binds its targets,
 * then runs the post-effect callbacks and the GUI pass.
 */
#include "game/app/AppGuiNode.h"

#include "game/app/App.h"
#include "render/fragment/fFragmentPipeline.h"

AppGuiNode::AppGuiNode(fFragmentPipeline* pipeline_, App* app_, uint32_t width, uint32_t height, uint32_t format)
    : fFragmentNode(pipeline_), app(app_) {
    Init();
    SetTargetFormat(width, height, format, 0);
}

void AppGuiNode::Execute() {
    pipeline->BindNodeTargets(this, nullptr);
    if (!app) return;
    app->RunPostEffectCallbacks();
    app->RunGuiPass();
}
