/*
 * Keeps the hooks behind Object3DModelSystem, LevelLighting and SceneLights as file-level pointers
 * with Get and Install. It also implements the default model system over whatever
 * SceneRenderContext is current. The model system pointer falls back to a static default, so Get
 * always yields a usable reference. The level and lights pointers start null and stay null until
 * installed. Installed objects are not owned and must outlive their installation.
 */
#include "objects/model3d/Object3DServices.h"

#include "core/res/fGameResourceScope.h"
#include "model/instance/frModelInstance.h"
#include "model/node/frModelRenderNode.h"
#include "render/f3d/f3dDevice.h"
#include "render/scene/SceneRenderContext.h"

namespace {

Object3DModelSystem g_defaultModels;
Object3DModelSystem* g_models = &g_defaultModels;
LevelLighting* g_level = nullptr;

frModelRenderNode* SceneModelNode() {
    SceneRenderContext* scene = SceneRenderContext::Get();
    // dynamic_cast gives null when the scene's model layer is not a model render node, so
    // CreateInstance then makes nothing.
    return scene ? dynamic_cast<frModelRenderNode*>(scene->GetModelLayer()) : nullptr;
}

}  // namespace

frModelInstance* Object3DModelSystem::CreateInstance(const frModelData* model, frAnimPoseSource* root,
                                                     fFragmentMaterialParams* params, StringTreeMap* substitutions) {
    frModelRenderNode* node = SceneModelNode();
    if (!node || !model) return nullptr;
    frModelMaterialOptions options;
    options.params = params;
    options.substitutions = substitutions;
    // The instance is made with new and freed with delete in DeleteInstance, so creation and
    // deletion should go through the same system.
    return new frModelInstance(node, GetGameResourceScope(), model, root, 1, options);
}

void Object3DModelSystem::PrepareForModel(frModelInstance* instance) {
    if (SceneRenderContext* scene = SceneRenderContext::Get()) scene->PrepareForModel(instance);
}

void Object3DModelSystem::BindMaterials(frModelInstance* instance, StringTreeMap* substitutions,
                                        fFragmentMaterialParams* params) {
    frModelMaterialOptions options;
    options.params = params;
    options.substitutions = substitutions;
    instance->BindMaterials(GetGameResourceScope(), options);
}

void Object3DModelSystem::DeleteInstance(frModelInstance* instance) { delete instance; }

bool Object3DModelSystem::SubmitInstance(fRenderView* view, frModelInstance* instance, uint32_t item,
                                         uint32_t passMask) {
    // An instance with no render node reports false instead of submitting.
    return instance->node && instance->node->SubmitInstance(view, instance, item, passMask);
}

f3dObjectTable* Object3DModelSystem::GetObjectTable() {
    SceneRenderContext* scene = SceneRenderContext::Get();
    f3dDevice* device = scene ? scene->GetDevice() : nullptr;
    return device ? &device->GetObjectTable() : nullptr;
}

Object3DModelSystem& Object3DModelSystem::Get() { return *g_models; }
// A null argument restores the static default, so Get never dereferences null.
void Object3DModelSystem::Install(Object3DModelSystem* system) { g_models = system ? system : &g_defaultModels; }

LevelLighting* LevelLighting::Get() { return g_level; }
void LevelLighting::Install(LevelLighting* level) { g_level = level; }

namespace {
SceneLights* g_sceneLights = nullptr;
}  // namespace

SceneLights* SceneLights::Get() { return g_sceneLights; }
void SceneLights::Install(SceneLights* lights) { g_sceneLights = lights; }
