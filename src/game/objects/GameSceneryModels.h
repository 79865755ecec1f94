// The scenery's model system over the model instances: models are the
// loaded "mdl2" records of the scope, and instances are made, rebound,
// submitted and deleted through the 3D objects' model system, on the
// scene's model render node.
#pragma once
#include "lualib/world/SceneryInstances.h"
#include "objects/model3d/Object3DServices.h"

class GameSceneryModelSystem : public SceneryModelSystem {
public:
    SceneryModel* FindLoadedModel(fResScope* scope, const char* name) override;
    void GetBounds(SceneryModel* model, Vector4* centre, float* radius) override;
    const frSkeletonData* GetSkeleton(SceneryModel* model) override;
    uint32_t BoneCount(SceneryModel* model) override;
    // Null when there is no scene to draw in.
    SceneryModelInstance* CreateInstance(fResScope* scope, SceneryModel* model, SceneryAnimRoot* root,
                                         const StringTreeMap& overrides) override;
    void SetTransform(SceneryModelInstance* instance, const Matrix44& transform) override;
    void BindMaterials(SceneryModelInstance* instance, fResScope* scope, const StringTreeMap& overrides) override;
    // Render item meshSet for the view, in every pass of the sort key.
    void QueueForView(SceneryModelInstance* instance, fRenderView* view, uint32_t meshSet, uint32_t sortKey) override;
    void DeleteInstance(SceneryModelInstance* instance) override;

    static GameSceneryModelSystem& Instance();
};

// The bloom models' lights over the scene's light table (the table made
// last); nothing is live while there is none.
class GameSceneLights : public SceneLights {
public:
    bool IsLive() override;
    uint32_t Create(const char* name) override;
    bool SetActive(uint32_t handle, bool on, uint32_t mode) override;
    bool SetUserValue(uint32_t handle, uint32_t mode) override;
    void Destroy(uint32_t handle) override;
    bool SetPosition(uint32_t handle, const Vector4& position) override;
    bool SetColour(uint32_t handle, const Vector4& colour) override;
    bool SetRanges(uint32_t handle, float range, float falloffStart) override;

    static GameSceneLights& Instance();
};
