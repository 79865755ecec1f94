/*
 * Keeps the installed scene in one file-level pointer, which Install overwrites and Get returns
 * unchanged.
 */
#include "render/scene/SceneRenderContext.h"

namespace {
SceneRenderContext* g_sceneRenderContext = nullptr;
}  // namespace

SceneRenderContext* SceneRenderContext::Get() { return g_sceneRenderContext; }
void SceneRenderContext::Install(SceneRenderContext* scene) { g_sceneRenderContext = scene; }
