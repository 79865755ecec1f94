// One playing clip on an animation root: the clip bound to the root's
// skeleton, with a playback cursor, a rate, a weight that can fade, a
// priority and a mirroring choice.
//
// Callers may keep a pointer to a leaf in a holder slot (a script handle);
// the leaf keeps a link to each such slot and nulls it when it is released
// or destroyed, so a holder slot always points at a live leaf or is null.
#pragma once
#include <cstdint>

#include "anim/root/frAnimCursor.h"
#include "anim/track/frAnimSampler.h"

struct Animation;
struct frAnimBinding;
struct frSkeletonData;
struct frAnimLeaf;

struct frAnimHolderLink {
    frAnimHolderLink* next;
    frAnimHolderLink* previous;
    frAnimLeaf** slot;
};
struct frAnimHolderList {
    frAnimHolderLink* head;
    frAnimHolderLink* tail;
};

struct alignas(16) frAnimLeaf {
    frAnimHolderList holders;
    frAnimCursor cursor;
    frAnimSampler sampler;
    frSkeletonData* skeleton;
    Animation* animation;
    frAnimBinding* binding;     // null when the clip's slots are the skeleton's bones
    uint32_t designatedParent;  // parent of the skeleton's designated bone; 0xFF for none
    float rate;
    float weight;
    uint32_t priority;
    float fadeStart;
    float fadeTarget;
    float fadeDuration;

    // A new leaf in 16-byte aligned memory from the current heap (fatal when
    // it cannot be had), constructed by Create.
    static frAnimLeaf* Make(frAnimLeaf** holderSlot, Animation* clip, const frAnimPlayParams& params,
                            frSkeletonData* skeleton, const char* name);
    // Destroy, then free the memory.
    static void Free(frAnimLeaf* leaf);

    // Constructs the leaf in place; the name is not kept.
    void Create(frAnimLeaf** holderSlot, Animation* clip, const frAnimPlayParams& params, frSkeletonData* skeleton,
                const char* name);
    // Nulls every holder slot, drops the binding reference and the sampler's
    // blocks. The memory stays with its owner.
    void Destroy();
    // Marks the leaf finished and nulls every holder slot.
    void Release();
    // Moves the cursor by dt seconds and the weight along its fade.
    void Advance(float dt);
    // Drops the link for slot (nulling the slot); nothing when no link names it.
    void RemoveHolder(frAnimLeaf** slot);
    // A duration of 0 or less (or NaN) sets the weight at once and, with
    // releaseWhenDone, releases the leaf. A longer one fades from the current
    // weight; with releaseWhenDone the leaf is released when the fade reaches
    // its target. Any earlier fade's release request is dropped.
    void SetFade(float targetWeight, float duration, bool releaseWhenDone);
    // The cursor to a proportion of the clip (0.0 first frame, 1.0 last).
    void SetPropThrough(float position);

    uint32_t Flags() const { return cursor.flags; }

private:
    void UnlinkHolder(frAnimHolderLink* link);
    void ClearHolders();
    void FadeEnded();
};
