/*
 * Adapts the scenery's opaque animation handles to the animation library. Each clip, root and leaf
 * pointer handed out here is really an fResHandle, frAnimManagerRoot or frAnimLeaf, and it is cast
 * back on every call, so only pointers made by this system (or leaves held in its cells) may be
 * passed in. Clips come from AcquireClip and roots from CreateRoot. AddAnimation plays a clip's
 * data on a root into a cell, and ClearCell, RemoveAllAnimations and DeleteRoot undo that.
 */
#include "game/objects/GameSceneryAnim.h"

#include <new>

#include "anim/root/frAnimLeaf.h"
#include "anim/root/frAnimManagerRoot.h"
#include "anim/track/frAnimDeferredFree.h"
#include "core/res/fResHandle.h"
#include "core/str/fString.h"

namespace {

fResHandle* SceneryClipHandle(SceneryAnimClip* clip) { return reinterpret_cast<fResHandle*>(clip); }
frAnimManagerRoot* SceneryRoot(SceneryAnimRoot* root) { return reinterpret_cast<frAnimManagerRoot*>(root); }
frAnimLeaf* SceneryLeaf(SceneryAnimLeaf* leaf) { return reinterpret_cast<frAnimLeaf*>(leaf); }

}  // namespace

// One shared instance, built on the first call.
GameSceneryAnimSystem& GameSceneryAnimSystem::Instance() {
    static GameSceneryAnimSystem system;
    return system;
}

// The reference is the name plus ":mani", so "walk" becomes "walk:mani", looked up in the given
// scope. The result is null for a null name or when the handle cannot be allocated; release it
// with ReleaseClip.
SceneryAnimClip* GameSceneryAnimSystem::AcquireClip(fResScope* scope, const char* name) {
    if (!name) return nullptr;
    fString reference(name);
    reference.AppendCStr(":mani");
    return reinterpret_cast<SceneryAnimClip*>(new (std::nothrow) fResHandle(reference, scope));
}

bool GameSceneryAnimSystem::IsLoaded(SceneryAnimClip* clip) {
    // A handle that reports loaded but has no data still counts as not loaded.
    return clip && SceneryClipHandle(clip)->IsLoaded() && SceneryClipHandle(clip)->GetData();
}

void GameSceneryAnimSystem::ReleaseClip(SceneryAnimClip* clip) { delete SceneryClipHandle(clip); }

SceneryAnimRoot* GameSceneryAnimSystem::CreateRoot(const frSkeletonData* skeleton) {
    if (!skeleton) return nullptr;
    return reinterpret_cast<SceneryAnimRoot*>(new frAnimManagerRoot(skeleton));
}

void GameSceneryAnimSystem::DeleteRoot(SceneryAnimRoot* root) { delete SceneryRoot(root); }

void GameSceneryAnimSystem::AddAnimation(SceneryAnimRoot* root, SceneryAnimLeaf** cell, SceneryAnimClip* clip,
                                         float startTime) {
    // The clip's data is played looping and forwards from startTime; the other fields are passed
    // as fixed values.
    const frAnimPlayParams params = {kAnimPlayLoop | kAnimPlayForwards, startTime, 1.0f, 1, 1.0f, 0.0f};
    SceneryRoot(root)->AddAnimation(reinterpret_cast<frAnimLeaf**>(cell),
                                    static_cast<Animation*>(SceneryClipHandle(clip)->GetData()), &params, nullptr);
}

void GameSceneryAnimSystem::ClearCell(SceneryAnimLeaf** cell) {
    frAnimLeaf** slot = reinterpret_cast<frAnimLeaf**>(cell);
    if (*slot) (*slot)->Release();  // finished; its holder slots (the cell) are nulled
    *slot = nullptr;
}

float GameSceneryAnimSystem::GetLeafTime(SceneryAnimLeaf* leaf) { return SceneryLeaf(leaf)->cursor.position; }
void GameSceneryAnimSystem::SetLeafRate(SceneryAnimLeaf* leaf, float rate) { SceneryLeaf(leaf)->rate = rate; }
void GameSceneryAnimSystem::SetLeafWeight(SceneryAnimLeaf* leaf, float weight) { SceneryLeaf(leaf)->weight = weight; }
// Clears only the fading flag of the leaf's cursor and leaves its other flags set.
void GameSceneryAnimSystem::ClearLeafFade(SceneryAnimLeaf* leaf) { SceneryLeaf(leaf)->cursor.flags &= ~kAnimLeafFading; }

void GameSceneryAnimSystem::InvalidateCaches(SceneryAnimRoot* root) {
    SceneryRoot(root)->InvalidateCaches();
}

void GameSceneryAnimSystem::RemoveAllAnimations(SceneryAnimRoot* root) { SceneryRoot(root)->RemoveAllAnimations(); }

void GameSceneryAnimSystem::ResetBlendTree(SceneryAnimRoot* root, int32_t flag) {
    // Any nonzero flag resets with true, so 2 behaves like 1.
    SceneryRoot(root)->ResetBlendTree(flag != 0);
}

uint32_t GameSceneryAnimSystem::GetRootFlags(SceneryAnimRoot* root) { return SceneryRoot(root)->flags; }
void GameSceneryAnimSystem::SourceAdvance(SceneryAnimRoot* root, float dt) { SceneryRoot(root)->SourceAdvance(dt); }
void GameSceneryAnimSystem::RequestAnimate(SceneryAnimRoot* root) { SceneryRoot(root)->RequestAnimate(nullptr); }

void GameSceneryAnimSystem::RequestFullPose(SceneryAnimRoot* root, uint32_t boneCount) {
    frAnimBoneMask mask{};
    // Bone counts above the mask's capacity are cut down to it, so bones past the capacity are not
    // requested. For 3 bones, bits 0, 1 and 2 are set.
    mask.count = boneCount < frAnimBoneMask::kCapacity ? boneCount : frAnimBoneMask::kCapacity;
    for (uint32_t bone = 0; bone < mask.count; ++bone) frAnimBoneMask::Set(&mask, bone);
    SceneryRoot(root)->RequestPose(&mask);
}

void GameSceneryAnimSystem::FlushDeferredFrees() {
    // Does nothing while no deferred-free list exists.
    if (frAnimDeferredFree* frees = frAnimDeferredFree::Get()) frees->Flush();
}
