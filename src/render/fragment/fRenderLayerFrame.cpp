// The render layer's frame: BeginFrame resets the arena and renumbers what
// changed, every (view, pass group) that is drawn runs BeginPass, its
// passes and EndPass, and EndFrame keeps each view's matrix and position
// for the next frame.
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fRenderCommand.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderNode.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderView.h"

void fRenderLayerBase::BeginFrame() {
    // Wraps from the top straight to 1, so 0 is never a frame number.
    if (++frameNumber == 0) frameNumber = 1;
    // Rewound before any group or node takes frame memory.
    arena.Rewind();
    for (uint32_t g = 0; g < groupCapacity; ++g)
        if (groups[g]) groups[g]->Renumber();
    ForEachNode([](fRenderNode* n) { n->OnFrameBegin(); });
    // The mark is taken after the nodes' frame setup, so their memory survives every EndPass
    // rewind.
    frameMark = arena.Mark();
}

void fRenderLayerBase::BeginPass(fRenderView* view, fRenderPassGroup* group) {
    currentView = view;
    currentGroup = group;
    for (uint32_t p = 0; p < group->passCapacity; ++p)
        if (group->passes[p]) group->passes[p]->OpenCommands();
    ForEachNode([&](fRenderNode* n) { n->BeginPass(view, group); });
}

void fRenderLayerBase::ExecutePass(fRenderPass* pass) {
    currentPass = pass;
    pass->CloseCommands();
    ForEachNode([&](fRenderNode* n) { n->ExecutePass(currentView, currentGroup, pass); });
    if (!pass->commands) return;
    // Ascending on the 12-bit key, so with the keys PrepareCamera makes, far commands run before
    // near ones; equal keys keep their submission order.
    auto* command = static_cast<fRenderCommand*>(Sort(pass->commands, kRenderDepthKeyBits));
    pass->commands = command;
    while (command) command = command->handler->function(command->handler->context, command);
}

void fRenderLayerBase::EndPass() {
    ForEachNode([&](fRenderNode* n) { n->EndPass(currentView, currentGroup); });
    // Drops the pass's arena memory while keeping what the frame took before the mark.
    arena.RewindTo(frameMark);
    currentView = nullptr;
    currentGroup = nullptr;
    currentPass = nullptr;
}

void fRenderLayerBase::EndFrame() {
    ForEachNode([](fRenderNode* n) { n->OnFrameEnd(); });
    for (fRenderView* view : views) {
        f3dxCamera* camera = view->camera;
        if (!camera) continue;
        // The view matrix is refreshed first, so the kept matrix matches the camera's current
        // state.
        if (camera->dirty & kCameraDirtyView) camera->UpdateView();
        view->previousView = camera->view;
        view->previousPosition = camera->position;
    }
}

void fRenderLayerBase::PrepareCamera(fRenderCommand* command, f3dxCamera* camera, uint32_t baseKey) {
    command->zero[0] = 0;
    command->zero[1] = 0;
    // Values from 0x7FFFFFFF up are clamped so the priority stays a positive int32.
    const int32_t priority = baseKey < 0x7FFFFFFFu ? int32_t(baseKey) : 0x7FFFFFFF;
    const float* s = command->item ? command->item->sphere : nullptr;
    const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Without an item, the sphere is the origin with radius 0.
    if (!s) s = none;
    command->key = DepthSortKey(camera, priority, s, s[3]);
}

uint32_t fRenderLayerBase::DepthSortKey(f3dxCamera* camera, int32_t priority, const float* centre, float radius) {
    if (!camera) return priority <= 0 ? 0u : priority < int32_t(kRenderDepthKeyMax) ? uint32_t(priority) : kRenderDepthKeyMax;
    if (camera->dirty & kCameraDirtyProjection) camera->UpdateProjection();
    if (camera->dirty & kCameraDirtyView) camera->UpdateView();
    const Matrix44& v = camera->view;
    // The centre's view-space depth from the view matrix's z column, less the radius: the sphere's
    // nearest depth.
    float d = centre[0] * v.row[0].z + centre[1] * v.row[1].z + centre[2] * v.row[2].z + v.row[3].z - radius;
    const float nearDistance = camera->nearDistance;
    if (d < nearDistance) d = nearDistance;
    const float t = (d - nearDistance) / (camera->farDistance - nearDistance);
    // With near 1, far 101, d 51 and priority 0, t is 0.5 and the key 2047.5, returned as 2047.
    float key = float(priority) + 4095.0f - 4095.0f * t;
    if (!(key > 0.0f)) key = 0.0f;  // also a degenerate depth range
    if (key > 4095.0f) key = 4095.0f;
    return uint32_t(key);
}
