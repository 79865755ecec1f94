// The scenery's model system over the model instances: models are the
// loaded "mdl2" records of the scope, and instances are made, rebound,
// submitted and deleted through the 3D objects' model system, on the
// scene's model render node.
#pragma once
#include "lualib/world/SceneryInstances.h"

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
