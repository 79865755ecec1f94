/*
 * Builds and runs one model's animation root. The constructor allocates paired pose, morph-value
 * and visibility buffers, fills both poses from the bind pose composed down the parent chain, and
 * registers the root with the module. The destructor unregisters it, then frees every leaf and
 * buffer. Each frame, SourceAdvance merges new leaves, frees finished ones, advances the rest and
 * hands their frame pairs to their samplers. Pose requests then post Animate work through the
 * module's stage handlers, and Swap flips the front and back buffers once a pose has been
 * produced.
 */
#include "anim/root/frAnimManagerRoot.h"

#include <cstring>
#include <type_traits>

#include "anim/module/frAnimModule.h"
#include "anim/module/frAnimReport.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/root/frAnimLeaf.h"
#include "core/mem/fMemory.h"
#include "model/skeleton/frSkeletonData.h"

namespace {

// count bits, the first `set` of them set (the rest of the words clear).
void RootMaskFill(frAnimBoneMask* mask, uint32_t count, uint32_t set) {
    // Count is capped at kCapacity and set at count. Example: count 40, set 35 gives word 0 all
    // ones, word 1 its low 3 bits (0x7), and every later word zero.
    if (count > frAnimBoneMask::kCapacity) count = frAnimBoneMask::kCapacity;
    if (set > count) set = count;
    mask->count = count;
    for (uint32_t w = 0; w < frAnimBoneMask::kWordCount; ++w) {
        const uint32_t first = w * 32;
        if (set >= first + 32) mask->words[w] = ~0u;
        else if (set > first) mask->words[w] = (1u << (set - first)) - 1u;
        else mask->words[w] = 0;
    }
}

void* RootAllocOrDie(uint32_t alignment, uint64_t size, const char* what) {
    // A size above 32 bits cannot be passed to MemAllocAligned, so it is fatal, like a failed
    // allocation.
    if (size > 0xFFFFFFFFull) frAnimFatal(what, "frAnimManagerRoot", __LINE__, "frAnimManagerRoot::frAnimManagerRoot");
    void* p = MemAllocAligned(alignment, uint32_t(size), 0);
    if (!p) frAnimFatal(what, "frAnimManagerRoot", __LINE__, "frAnimManagerRoot::frAnimManagerRoot");
    return p;
}

// a must be a power of two: RootAlign(5, 4) is 8.
uint32_t RootAlign(uint32_t n, uint32_t a) { return (n + a - 1) & ~(a - 1); }

}  // namespace

frAnimManagerRoot::frAnimManagerRoot(const frSkeletonData* s) : frAnimPoseSource(s) {
    // The base set the contents from the skeleton's counts (pose always,
    // morph values with morph groups, visibility with flags).
    const uint32_t n = s->boneCount;
    const uint32_t t = s->targetCount;
    const uint32_t v = s->flagCount;
    bindPose = s->BindPose();

    if (v > 0) {
        // Both visibility buffers share one block, and the second starts at v rounded up to 16.
        // For example, v 20 puts it at byte 32, for a 52-byte block.
        const uint32_t second = RootAlign(v, 16);
        auto* bytes = static_cast<uint8_t*>(RootAllocOrDie(16, uint64_t(second) + v, "Out of memory for visibility"));
        visibilityBuffers[0] = bytes;
        visibilityBuffers[1] = bytes + second;
        // Every visibility byte starts at 1 in both buffers.
        std::memset(visibilityBuffers[0], 1, v);
        std::memset(visibilityBuffers[1], 1, v);
    }
    if (t > 0) {
        // Each morph buffer is rounded up to a multiple of four floats; targetScratch holds
        // exactly t.
        const uint64_t bytes = 4ull * RootAlign(t, 4);
        for (float*& buffer : floatBuffers) {
            buffer = static_cast<float*>(RootAllocOrDie(16, bytes, "Out of memory for morph values"));
            for (uint32_t i = 0; i < t; ++i) buffer[i] = 0.0f;
        }
        targetScratch = static_cast<float*>(RootAllocOrDie(16, 4ull * t, "Out of memory for morph values"));
    }
    // Every bone starts pending and none wanted.
    RootMaskFill(&pendingBones, n, n);
    RootMaskFill(&wantedBones, n, 0);

    if (n > 0) {
        // Both poses share one block of 2n matrices, which is why the destructor frees only
        // poseBuffers[0].
        auto* pose = static_cast<Matrix44*>(RootAllocOrDie(16, 2ull * n * sizeof(Matrix44), "Out of memory for a pose"));
        poseBuffers[0] = pose;
        poseBuffers[1] = pose + n;
        const uint8_t* parents = s->Parents();
        for (uint32_t b = 0; b < n; ++b) {
            if (!bindPose) {
                pose[b] = Matrix44::Identity();
                continue;
            }
            const Matrix44 local = frSkeletonData::BindLocalMatrix(bindPose + 8 * b);
            // Parents have lower indexes, so theirs is already in place.
            const uint32_t parent = parents ? parents[b] : frSkeletonData::kNoBone;
            // A parent index not below b is treated as a root, so no matrix is read before it is
            // written.
            pose[b] = parent == frSkeletonData::kNoBone || parent >= b ? local : Matrix44Multiply(local, pose[parent]);
        }
        // The back buffer starts as a copy, so both buffers hold the bind pose.
        std::memcpy(poseBuffers[1], poseBuffers[0], size_t(n) * sizeof(Matrix44));
    }
    RefreshCurrent();

    // requestedBones starts with every bone set; both visibility masks use the flag count and
    // start clear.
    RootMaskFill(&requestedBones, n, n);
    RootMaskFill(&visibilityOverrideValue, v, 0);
    RootMaskFill(&visibilityOverridden, v, 0);

    frAnimModule::AddRoot(this);
    RefreshCurrent();
}

frAnimManagerRoot::~frAnimManagerRoot() {
    // Unregistering comes first, so the module no longer lists the root while its leaves and
    // buffers are freed.
    frAnimModule::RemoveRoot(this);
    RemoveAllAnimations();
    // visibilityBuffers[1] points into the same block, so only [0] is freed.
    MemFree(visibilityBuffers[0]);
    MemFree(floatBuffers[0]);
    MemFree(floatBuffers[1]);
    MemFree(poseBuffers[0]);
    MemFree(blendEntries);
    MemFree(channelScratch);
    MemFree(visibilityScratch);
    MemFree(targetScratch);
    blendEntries = nullptr;
    channelScratch = nullptr;
    visibilityScratch = nullptr;
    targetScratch = nullptr;
    blendEntryCapacity = channelScratchCapacity = visibilityScratchCapacity = 0;
    visibilityBuffers[0] = visibilityBuffers[1] = nullptr;
    floatBuffers[0] = floatBuffers[1] = nullptr;
    poseBuffers[0] = poseBuffers[1] = nullptr;
    pose = nullptr;
    floatValues = nullptr;
    visibility = nullptr;
    leaves.Clear();
    newLeaves.Clear();
}

void frAnimManagerRoot::RefreshCurrent() {
    pose = CurrentPose();
    // floatValues and visibility follow frontIndex, the buffers the model side reads.
    floatValues = floatBuffers[frontIndex];
    visibility = visibilityBuffers[frontIndex];
}

Matrix44* frAnimManagerRoot::CurrentPose() { return poseBuffers[frontIndex]; }

uint32_t frAnimManagerRoot::BoneCount() const { return skeleton->boneCount; }

void frAnimManagerRoot::RequestPose(int32_t /*renderItem*/, uint32_t boneCount) {
    const uint32_t n = BoneCount();
    frAnimBoneMask mask;
    // boneCount is capped at the skeleton's count; asking for 10 bones sets the low 10 bits.
    RootMaskFill(&mask, n, boneCount);
    RequestPose(&mask);
}

bool frAnimManagerRoot::PoseRequested() const { return (flags & kAnimRootPoseRequested) != 0; }

// ---- leaves ----

void frAnimManagerRoot::AddAnimation(frAnimLeaf** holderSlot, Animation* animation, const frAnimPlayParams* params,
                                     const char* name) {
    if (!animation || !params) {
        frAnimError("AddAnimation without an animation or its parameters: nothing added", "frAnimManagerRoot",
                    __LINE__, "frAnimManagerRoot::AddAnimation");
        return;
    }
    // The leaf may mark the skeleton record bound (it lives in resource
    // memory, which the root only reads otherwise).
    frAnimLeaf* leaf = frAnimLeaf::Make(holderSlot, animation, *params, const_cast<frSkeletonData*>(skeleton), name);
    // The leaf waits on newLeaves until AdvanceLeaves moves it to leaves.
    if (!newLeaves.PushBack(leaf))
        frAnimFatal("Out of memory for an animation list node", "frAnimManagerRoot", __LINE__,
                    "frAnimManagerRoot::AddAnimation");
}

void frAnimManagerRoot::RemoveAllAnimations() {
    for (frAnimLeafList* list : {&leaves, &newLeaves}) {
        // Free nulls each leaf's holder slots before releasing its memory.
        for (auto* node = list->First(); node; node = list->Next(node)) frAnimLeaf::Free(node->value);
        list->Clear();
    }
}

void frAnimManagerRoot::AdvanceLeaves(float dt) {
    // This is recorded before the merge, because only added leaves call for a new sort and scratch
    // growth.
    const bool added = !newLeaves.IsEmpty();
    for (auto* node = newLeaves.First(); node; node = newLeaves.Next(node)) {
        // Merged leaves join the tail and are advanced by the loop below in this same call.
        if (!leaves.PushBack(node->value))
            frAnimFatal("Out of memory for an animation list node", "frAnimManagerRoot", __LINE__,
                        "frAnimManagerRoot::AdvanceLeaves");
    }
    for (auto* node = leaves.First(); node;) {
        // Next is read before a finished node is removed from the list.
        auto* next = leaves.Next(node);
        frAnimLeaf* leaf = node->value;
        if (leaf->Flags() & kAnimLeafFinished) {
            frAnimLeaf::Free(leaf);
            leaves.Remove(node);
        } else {
            leaf->Advance(dt);
            frAnimSampler& sampler = leaf->sampler;
            // The sampler receives the cursor's pair after Advance, so prepare works on this
            // frame's frames.
            sampler.fraction = leaf->cursor.current.fraction;
            sampler.frame0 = uint32_t(leaf->cursor.current.frame0);
            sampler.frame1 = uint32_t(leaf->cursor.current.frame1);
            sampler.table->prepare(&sampler);
        }
        node = next;
    }
    if (added) {
        // Sorting only after additions is enough, because removing leaves keeps the rest in order.
        SortLeavesByPriority(&leaves);
        GrowScratch();
    }
    // Only the nodes of newLeaves are dropped; its leaves now live on leaves.
    newLeaves.Clear();
}

void frAnimManagerRoot::GrowScratch() {
    // One entry per playing leaf; the largest clip's float channels and
    // visibility bytes. Capacities only grow, so Animate never allocates.
    uint32_t count = 0, floats = 0, bytes = 0;
    for (auto* node = leaves.First(); node; node = leaves.Next(node)) {
        ++count;
        const Animation* clip = node->value->animation;
        if (clip->floatCount > floats) floats = clip->floatCount;
        if (clip->visibilityCount > bytes) bytes = clip->visibilityCount;
    }
    auto grow = [](auto*& buffer, uint32_t& capacity, uint32_t wanted, uint32_t elementSize) {
        // Old contents are not copied into the new buffer.
        if (wanted <= capacity) return;
        using Element = std::remove_reference_t<decltype(*buffer)>;
        auto* fresh = static_cast<Element*>(
            MemAllocAligned(16, uint32_t(RootAlign(wanted, 4) * uint64_t(elementSize)), 0));
        if (!fresh)
            frAnimFatal("Out of memory for the blend scratch", "frAnimManagerRoot", __LINE__,
                        "frAnimManagerRoot::AdvanceLeaves");
        MemFree(buffer);
        buffer = fresh;
        // Capacity records the rounded count: 5 entries allocate and record 8.
        capacity = RootAlign(wanted, 4);
    };
    grow(blendEntries, blendEntryCapacity, count, uint32_t(sizeof(frAnimBlendEntry)));
    grow(channelScratch, channelScratchCapacity, floats, 4u);
    grow(visibilityScratch, visibilityScratchCapacity, bytes, 1u);
}

void SortLeavesByPriority(frAnimLeafList* list) {
    auto* first = list->First();
    if (!first) return;
    for (auto* node = list->Next(first); node; node = list->Next(node)) {
        frAnimLeaf* leaf = node->value;
        auto* at = node;
        // The strict < keeps equal priorities in their order. Lower-priority values shift back one
        // node each until the leaf's spot is found, and then the leaf is stored once.
        for (auto* before = list->Prev(at); before && before->value->priority < leaf->priority;
             before = list->Prev(at)) {
            at->value = before->value;
            at = before;
        }
        at->value = leaf;
    }
}

// ---- per-frame requests ----

void frAnimManagerRoot::PostAnimate(const frAnimBoneMask* mask, uint32_t queue, uint32_t waitQueue) {
    // Without a stage set (none installed, and the module's own not made)
    // the work has nowhere to go.
    if (frAnimStageHandlers* handlers = frAnimModule::GetStageHandlers())
        handlers->Animate(this, mask, backIndex, queue, waitQueue);
}

void frAnimManagerRoot::SourceAdvance(float dt) {
    AdvanceLeaves(dt);
    // Only a playing leaf forces full evaluation; with no leaves the state is left as it was.
    if (!leaves.IsEmpty()) state = kAnimRootEvaluateAll;
}

void frAnimManagerRoot::RequestAnimate(Vector4* /*motionOut*/) { FinishRequests(); }

void frAnimManagerRoot::GetMotionDelta(Vector4* motionOut) {
    if (motionOut) *motionOut = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
}

void frAnimManagerRoot::FinishRequests() {
    // Nothing is posted when no bone is wanted; otherwise the wanted mask gains the requested
    // bones before posting.
    if (!frAnimBoneMask::Any(wantedBones)) return;
    frAnimBoneMask::Or(wantedBones, requestedBones, &wantedBones);
    PostAnimate(&wantedBones, kAnimQueueWanted, kAnimNoWaitQueue);
}

void frAnimManagerRoot::RequestPose(const frAnimBoneMask* mask) {
    if (!mask) return;
    if (flags & kAnimRootPoseRequested) {
        // The caller's words past its own count are not read: they count as clear.
        frAnimBoneMask asked{};
        asked.count = mask->count < frAnimBoneMask::kCapacity ? mask->count : frAnimBoneMask::kCapacity;
        std::memcpy(asked.words, mask->words, frAnimBoneMask::WordsFor(asked.count) * sizeof(uint32_t));
        frAnimBoneMask extra;
        // (requested AND asked) XOR asked keeps the bits set only in asked. Requested 0b0110 and
        // asked 0b0011 give 0b0010, then 0b0001.
        frAnimBoneMask::And(requestedBones, asked, &extra);
        frAnimBoneMask::Xor(extra, asked, &extra);
        // This extra work waits on the pose queue, behind the first request's work.
        if (frAnimBoneMask::Any(extra)) PostAnimate(&extra, kAnimQueuePose, kAnimQueuePose);
        return;
    }
    flags |= kAnimRootPoseRequested;
    // The first request of the frame is kept whole, so later requests post only the bones outside
    // it.
    requestedBones = *mask;
    PostAnimate(mask, kAnimQueuePose, kAnimNoWaitQueue);
}

void frAnimManagerRoot::Swap() {
    if (poseProduced) {
        // Only the indexes are exchanged; no matrices are copied.
        const uint32_t front = backIndex;
        backIndex = frontIndex;
        frontIndex = front;
        RefreshCurrent();
        // The new back morph buffer takes the front values, so both hold the values just produced.
        if (const uint32_t t = skeleton->targetCount; t > 0 && floatBuffers[0])
            std::memcpy(floatBuffers[backIndex], floatBuffers[frontIndex], size_t(t) * sizeof(float));
        // Clearing the flag lets the next frame's first RequestPose be kept whole.
        flags &= ~kAnimRootPoseRequested;
        poseProduced = 0;
    }
    // Whether or not a pose came, the next frame starts with everything to evaluate and every bone
    // pending.
    state = kAnimRootEvaluateAll;
    RootMaskFill(&pendingBones, BoneCount(), BoneCount());
}
