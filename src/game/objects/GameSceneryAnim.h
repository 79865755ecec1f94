// The scenery's animation system over the animation roots: clips are
// resource references of kind "mani" in the given scope, a cell is a leaf
// holder slot, and a cleared cell releases its leaf.
#pragma once
#include "lualib/world/SceneryInstances.h"

class GameSceneryAnimSystem : public SceneryAnimSystem {
public:
    SceneryAnimClip* AcquireClip(fResScope* scope, const char* name) override;
    bool IsLoaded(SceneryAnimClip* clip) override;
    void ReleaseClip(SceneryAnimClip* clip) override;
    // Null without a skeleton.
    SceneryAnimRoot* CreateRoot(const frSkeletonData* skeleton) override;
    void DeleteRoot(SceneryAnimRoot* root) override;
    void AddAnimation(SceneryAnimRoot* root, SceneryAnimLeaf** cell, SceneryAnimClip* clip, float startTime) override;
    void ClearCell(SceneryAnimLeaf** cell) override;
    float GetLeafTime(SceneryAnimLeaf* leaf) override;
    void SetLeafRate(SceneryAnimLeaf* leaf, float rate) override;
    void SetLeafWeight(SceneryAnimLeaf* leaf, float weight) override;
    void ClearLeafFade(SceneryAnimLeaf* leaf) override;
    void InvalidateCaches(SceneryAnimRoot* root) override;
    void RemoveAllAnimations(SceneryAnimRoot* root) override;
    void ResetBlendTree(SceneryAnimRoot* root, int32_t flag) override;
    uint32_t GetRootFlags(SceneryAnimRoot* root) override;
    void SourceAdvance(SceneryAnimRoot* root, float dt) override;
    void RequestAnimate(SceneryAnimRoot* root) override;
    void RequestFullPose(SceneryAnimRoot* root, uint32_t boneCount) override;
    void FlushDeferredFrees() override;

    static GameSceneryAnimSystem& Instance();
};
