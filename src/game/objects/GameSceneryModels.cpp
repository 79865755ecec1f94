/*
 * Adapts the scenery's opaque model and instance pointers, and its light calls, to the engine. A
 * SceneryModel is really frModelData and an instance is an frModelInstance; the casts here go both
 * ways, so only pointers from this system may be passed in. Models are found by name, while
 * instances are made through the 3D objects' model system over an animation root and are then
 * positioned, rebound and queued per view. Each light call fetches the current light table and
 * does nothing, returning false or 0, while there is none.
 */
#include "game/objects/GameSceneryModels.h"

#include "anim/root/frAnimManagerRoot.h"
#include "core/res/fResHandle.h"
#include "core/str/fString.h"
#include "game/light/LightTable.h"
#include "render/fragment/fRenderLightSources.h"
#include "model/instance/frModelInstance.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "objects/model3d/LuaGameObject3D.h"
#include "objects/model3d/Object3DServices.h"

namespace {

frModelData* SceneryModelData(SceneryModel* model) { return reinterpret_cast<frModelData*>(model); }
frModelInstance* SceneryModelOf(SceneryModelInstance* instance) { return reinterpret_cast<frModelInstance*>(instance); }

}  // namespace

GameSceneryModelSystem& GameSceneryModelSystem::Instance() {
    static GameSceneryModelSystem system;
    return system;
}

SceneryModel* GameSceneryModelSystem::FindLoadedModel(fResScope* scope, const char* name) {
    if (!name) return nullptr;
    fString reference(name);
    reference.AppendCStr(":mdl2");
    // The handle exists only for this call. The result is the data it reports at that moment, null
    // when "rock" (looked up as "rock:mdl2") has none.
    const fResHandle handle(reference, scope);
    return static_cast<SceneryModel*>(handle.GetData());
}

void GameSceneryModelSystem::GetBounds(SceneryModel* model, Vector4* centre, float* radius) {
    // The model's sphere holds the centre in its first three values and the radius in the fourth;
    // a null model gives the origin and radius 0.
    const frModelData* data = SceneryModelData(model);
    *centre = data ? Vector4(data->sphere[0], data->sphere[1], data->sphere[2], 0.0f) : Vector4();
    *radius = data ? data->sphere[3] : 0.0f;
}

const frSkeletonData* GameSceneryModelSystem::GetSkeleton(SceneryModel* model) {
    const frModelData* data = SceneryModelData(model);
    return data ? data->skeleton.Get() : nullptr;
}

uint32_t GameSceneryModelSystem::BoneCount(SceneryModel* model) {
    const frSkeletonData* skeleton = GetSkeleton(model);
    // Zero when the model or its skeleton is missing.
    return skeleton ? skeleton->boneCount : 0;
}

SceneryModelInstance* GameSceneryModelSystem::CreateInstance(fResScope*, SceneryModel* model, SceneryAnimRoot* root,
                                                             const StringTreeMap& overrides) {
    Object3DModelSystem& models = Object3DModelSystem::Get();
    // The instance only reads the map.
    frModelInstance* instance = models.CreateInstance(SceneryModelData(model), reinterpret_cast<frAnimManagerRoot*>(root),
                                                      nullptr, const_cast<StringTreeMap*>(&overrides));
    // Preparation runs only for an instance that was actually made; the scope argument is not
    // used.
    if (instance) models.PrepareForModel(instance);
    return reinterpret_cast<SceneryModelInstance*>(instance);
}

void GameSceneryModelSystem::SetTransform(SceneryModelInstance* instance, const Matrix44& transform) {
    LuaGameObject3D::SetTransform(SceneryModelOf(instance), transform.row);
}

// The scope argument is not used here either.
void GameSceneryModelSystem::BindMaterials(SceneryModelInstance* instance, fResScope*, const StringTreeMap& overrides) {
    Object3DModelSystem::Get().BindMaterials(SceneryModelOf(instance), const_cast<StringTreeMap*>(&overrides),
                                             nullptr);
}

void GameSceneryModelSystem::QueueForView(SceneryModelInstance* instance, fRenderView* view, uint32_t meshSet,
                                          uint32_t sortKey) {
    Object3DModelSystem::Get().SubmitInstance(view, SceneryModelOf(instance), meshSet, sortKey);
}

void GameSceneryModelSystem::DeleteInstance(SceneryModelInstance* instance) {
    Object3DModelSystem::Get().DeleteInstance(SceneryModelOf(instance));
}

// Built on the first call and shared by every caller.
GameSceneLights& GameSceneLights::Instance() {
    static GameSceneLights lights;
    return lights;
}

bool GameSceneLights::IsLive() {
    const LightTable* table = LightTable::Get();
    return table && table->IsLive();
}

uint32_t GameSceneLights::Create(const char* name) {
    LightTable* table = LightTable::Get();
    // Returns handle 0 when no light table exists.
    return table ? table->Create(name, 0) : 0;
}

bool GameSceneLights::SetActive(uint32_t handle, bool on, uint32_t mode) {
    LightTable* table = LightTable::Get();
    // False without a table; otherwise the table's own answer.
    return table && table->SetActive(handle, on, mode);
}

bool GameSceneLights::SetUserValue(uint32_t handle, uint32_t mode) {
    LightTable* table = LightTable::Get();
    return table && table->SetUserValue(handle, mode);
}

void GameSceneLights::Destroy(uint32_t handle) {
    if (LightTable* table = LightTable::Get()) table->Destroy(handle);
}

bool GameSceneLights::SetPosition(uint32_t handle, const Vector4& position) {
    LightTable* table = LightTable::Get();
    // An unknown handle and a missing table both give null and so a false result, with nothing
    // written.
    fRenderPointLight* light = table ? table->Get(handle) : nullptr;
    if (light) light->position = position;
    return light != nullptr;
}

bool GameSceneLights::SetColour(uint32_t handle, const Vector4& colour) {
    LightTable* table = LightTable::Get();
    fRenderPointLight* light = table ? table->Get(handle) : nullptr;
    if (light) light->colour = colour;
    return light != nullptr;
}

bool GameSceneLights::SetRanges(uint32_t handle, float range, float falloffStart) {
    LightTable* table = LightTable::Get();
    fRenderPointLight* light = table ? table->Get(handle) : nullptr;
    // Both ranges are written together, or neither when the light is not found.
    if (!light) return false;
    light->range = range;
    light->falloffStart = falloffStart;
    return true;
}
