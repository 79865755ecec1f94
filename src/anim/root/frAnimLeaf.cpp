/*
 * Builds, fades and tears down playing leaves. Make allocates aligned memory and Create fills
 * every field in place: the cursor, the sampler (initialised through its table), the binding, and
 * cursor flags derived from the play parameters. Free runs Destroy, then frees the memory. Holder
 * slots form a doubly linked list, so Release and Destroy can null every outside pointer to the
 * leaf. Advance moves the cursor by time scaled by rate over the clip duration, and steps the
 * weight linearly toward its fade target.
 */
#include "anim/root/frAnimLeaf.h"

#include <atomic>
#include <new>

#include "anim/bind/frAnimBinding.h"
#include "anim/module/frAnimReport.h"
#include "anim/res/frAnimAnimation.h"
#include "core/mem/fMemory.h"
#include "model/skeleton/frSkeletonData.h"

namespace {

uint32_t DesignatedParent(const frSkeletonData* skeleton) {
    // 0xFF marks no designated parent, whether the skeleton or bone is missing or the bone index
    // is out of range.
    if (!skeleton || skeleton->designatedBone == frSkeletonData::kNoBone) return 0xFF;
    const uint8_t* parents = skeleton->Parents();
    if (!parents || skeleton->designatedBone >= skeleton->boneCount) return 0xFF;
    return parents[skeleton->designatedBone];
}

}  // namespace

frAnimLeaf* frAnimLeaf::Make(frAnimLeaf** holderSlot, Animation* clip, const frAnimPlayParams& params,
                             frSkeletonData* skeleton, const char* name) {
    // The memory is raw and no constructor runs on it; Create must set every field.
    void* memory = MemAllocAligned(16, sizeof(frAnimLeaf), 0);
    if (!memory) frAnimFatal("Out of memory for an animation leaf", "frAnimLeaf", __LINE__, "frAnimLeaf::Make");
    frAnimLeaf* leaf = static_cast<frAnimLeaf*>(memory);
    leaf->Create(holderSlot, clip, params, skeleton, name);
    return leaf;
}

void frAnimLeaf::Free(frAnimLeaf* leaf) {
    if (!leaf) return;
    leaf->Destroy();
    MemFree(leaf);
}

void frAnimLeaf::Create(frAnimLeaf** holderSlot, Animation* clip, const frAnimPlayParams& params,
                        frSkeletonData* skeleton_, const char* /*name*/) {
    holders = {nullptr, nullptr};
    cursor.Init(clip);
    sampler = {frAnimSamplersFor(clip), clip, 0.0f, 0, 0, nullptr, nullptr};
    sampler.table->init(&sampler);
    skeleton = skeleton_;
    animation = clip;
    binding = frAnimBinding::Get(clip, skeleton_);
    designatedParent = DesignatedParent(skeleton_);
    rate = params.rate;
    weight = 0.0f;
    fadeStart = 0.0f;
    priority = params.priority;
    fadeTarget = 1.0f;
    fadeDuration = 0.0f;
    // Play bits are inverted into cursor bits. Without kAnimPlayLoop the cursor clamps, and
    // without kAnimPlayForwards it plays backwards, so a zero flags word gives a clamped, backward
    // cursor.
    cursor.flags = ((params.flags & kAnimPlayLoop) ? 0u : kAnimCursorClamp) |
                   ((params.flags & kAnimPlayForwards) ? 0u : kAnimCursorBackwards) |
                   ((params.flags & kAnimPlayMirrored) ? kAnimCursorMirrored : 0u);
    // The flags must be set first, because the backward bit decides which frames the start
    // position maps to.
    cursor.SetPosition(params.startPosition);
    if (params.fadeTime > 0.0f) {
        // weight is still 0 here, so a fade requested at creation always starts from zero.
        fadeStart = weight;
        fadeTarget = params.weight;
        fadeDuration = params.fadeTime;
        cursor.flags |= kAnimLeafFading;
    } else {
        cursor.flags &= ~kAnimLeafFading;
        weight = params.weight;
    }
    if (!holderSlot) return;
    // If the slot already points at another leaf, that leaf drops its link, so it will not later
    // null a slot that now points here.
    if (frAnimLeaf* previous = *holderSlot) previous->RemoveHolder(holderSlot);
    auto* link = static_cast<frAnimHolderLink*>(frAnimAllocOrDie(sizeof(frAnimHolderLink), "frAnimLeaf::Create"));
    *link = {nullptr, holders.tail, holderSlot};
    if (holders.tail)
        holders.tail->next = link;
    else
        holders.head = link;
    holders.tail = link;
    *holderSlot = this;
}

void frAnimLeaf::UnlinkHolder(frAnimHolderLink* link) {
    if (link->previous)
        link->previous->next = link->next;
    else
        holders.head = link->next;
    if (link->next)
        link->next->previous = link->previous;
    else
        holders.tail = link->previous;
    MemFree(link);
}

void frAnimLeaf::ClearHolders() {
    for (frAnimHolderLink* link = holders.head; link;) {
        frAnimHolderLink* next = link->next;
        *link->slot = nullptr;
        MemFree(link);
        link = next;
    }
    holders = {nullptr, nullptr};
}

void frAnimLeaf::RemoveHolder(frAnimLeaf** slot) {
    if (!slot) return;
    for (frAnimHolderLink* link = holders.head; link; link = link->next) {
        if (link->slot != slot) continue;
        if (*slot) *slot = nullptr;
        UnlinkHolder(link);
        return;
    }
}

void frAnimLeaf::Destroy() {
    ClearHolders();
    frAnimBinding::Release(binding);
    binding = nullptr;
    animation = nullptr;
    if (sampler.table) sampler.table->release(&sampler);
    sampler.animation = nullptr;
    cursor.animation = nullptr;
}

void frAnimLeaf::Release() {
    // The leaf is not freed here; the root's next AdvanceLeaves sees kAnimLeafFinished and frees
    // it then.
    cursor.flags |= kAnimLeafFinished;
    ClearHolders();
}

void frAnimLeaf::SetFade(float targetWeight, float duration, bool releaseWhenDone) {
    cursor.flags &= ~kAnimLeafReleaseAtFadeEnd;
    if (!(duration > 0.0f)) {
        cursor.flags &= ~kAnimLeafFading;
        weight = targetWeight;
        if (releaseWhenDone) Release();
        return;
    }
    fadeStart = weight;
    cursor.flags |= kAnimLeafFading;
    fadeTarget = targetWeight;
    fadeDuration = duration;
    if (releaseWhenDone) cursor.flags |= kAnimLeafReleaseAtFadeEnd;
}

void frAnimLeaf::SetPropThrough(float position) { cursor.SetPosition(position); }

// The fade is at its target: a release asked for with it happens now, as an
// immediate one does (holders nulled, destroyed at the next advance).
void frAnimLeaf::FadeEnded() {
    if (!(cursor.flags & kAnimLeafReleaseAtFadeEnd)) return;
    cursor.flags &= ~kAnimLeafReleaseAtFadeEnd;
    Release();
}

void frAnimLeaf::Advance(float dt) {
    const float duration = animation ? animation->duration : 0.0f;
    // dp is a proportion of the clip: a 2-second clip at rate 1 with dt 0.5 moves 0.25. A missing
    // or zero-length clip does not move.
    const float dp = duration > 0.0f ? dt * rate / duration : 0.0f;
    cursor.Tick(dp);
    if (!(cursor.flags & kAnimLeafFading)) return;
    // The branch follows the fade's endpoints. When start equals target, the falling branch runs
    // and ends the fade at once, because the weight is not above the target.
    if (fadeTarget > fadeStart) {
        // This check before stepping ends a fade whose weight already met its target on an earlier
        // call.
        if (weight >= fadeTarget) {
            cursor.flags &= ~kAnimLeafFading;
            FadeEnded();
            return;
        }
        // The step is linear over the start-to-target span: from 0 to 1 over 0.5 s, each 0.1 s
        // tick adds 0.2.
        weight += (fadeTarget - fadeStart) * dt / fadeDuration;
        if (weight >= fadeTarget) {
            // Clamping lands exactly on the target, but the fading flag stays set until the next
            // Advance clears it in the check above. The second FadeEnded does nothing, because the
            // first cleared the release bit.
            weight = fadeTarget;
            FadeEnded();
        }
    } else {
        if (!(weight > fadeTarget)) {  // reached, or an unordered comparison
            cursor.flags &= ~kAnimLeafFading;
            FadeEnded();
            return;
        }
        weight -= (fadeStart - fadeTarget) * dt / fadeDuration;
        if (weight <= fadeTarget) {
            weight = fadeTarget;
            FadeEnded();
        }
    }
}
