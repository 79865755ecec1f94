// The animation root: construction (buffers, bind pose, registry), the leaf
// operations on it, the source advance of its playing list, and the
// per-frame requests and buffer swap, with a stage set that records the
// Animate work posted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "anim/AnimSampleRef.h"
#include "anim/bind/frAnimBinding.h"
#include "anim/module/frAnimModule.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/root/frAnimLeaf.h"
#include "anim/root/frAnimManagerRoot.h"
#include "anim/track/frAnimTrackBlock.h"
#include "core/mem/fHeap.h"
#include "core/mem/fMemory.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonListener.h"
#include "model/support/SkeletonBuilder.h"

namespace {

struct AnimateCall {
    frAnimManagerRoot* root;
    frAnimBoneMask mask;
    uint32_t buffer, queue, waitQueue;
};

// Records the Animate work and the waits; with `produce` the work "writes"
// the back buffers as the Animate stage would.
class RecordingHandlers : public frAnimStageHandlers {
public:
    void Decompress(frAnimTrackBlock*) override {}
    void WaitDecompress() override {}
    void SourceAdvance(frAnimManagerRoot* root, const float* dt) override { root->SourceAdvance(*dt); }
    void WaitSourceAdvance() override {}
    void Animate(frAnimManagerRoot* root, const frAnimBoneMask* mask, uint32_t bufferIndex, uint32_t queue,
                 uint32_t waitQueue) override {
        calls.push_back({root, *mask, bufferIndex, queue, waitQueue});
        if (produce) root->poseProduced = 1;
    }
    void WaitAnimateQueue(uint32_t queue) override { waits.push_back(queue); }
    void WaitAnimate() override {}

    std::vector<AnimateCall> calls;
    std::vector<uint32_t> waits;
    bool produce = false;
};

// The set bits of a mask below its count.
std::vector<uint32_t> Bits(const frAnimBoneMask& m) {
    std::vector<uint32_t> bits;
    for (uint32_t b = 0; b < m.count; ++b)
        if (frAnimBoneMask::Test(m, b)) bits.push_back(b);
    return bits;
}
std::vector<uint32_t> Range(uint32_t first, uint32_t end) {
    std::vector<uint32_t> bits;
    for (uint32_t b = first; b < end; ++b) bits.push_back(b);
    return bits;
}
frAnimBoneMask MaskOf(uint32_t count, const std::vector<uint32_t>& bits) {
    frAnimBoneMask m{};
    m.count = count;
    for (uint32_t b : bits) frAnimBoneMask::Set(&m, b);
    return m;
}

bool SameMatrix(const Matrix44& a, const Matrix44& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<frAnimManagerRoot*> RegisteredRoots() {
    std::vector<frAnimManagerRoot*> roots;
    frAnimRootList* list = frAnimModule::GetRootList();
    if (!list) return roots;
    for (auto* n = list->roots.First(); n; n = list->roots.Next(n)) roots.push_back(n->value);
    return roots;
}

// Leaves of a list, front to back.
std::vector<frAnimLeaf*> Leaves(frAnimLeafList& list) {
    std::vector<frAnimLeaf*> out;
    for (auto* n = list.First(); n; n = list.Next(n)) out.push_back(n->value);
    return out;
}

class AnimRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        frAnim::Init(&handlers);
        heap = new fHeap(8u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
        skeleton = Skeleton(test::ChainSkeleton(3, 0, 0));
    }
    void TearDown() override {
        for (Animation* c : clips) frAnimBoneSet::ReleaseClip(c);
        for (frSkeletonData* s : skeletons) {
            NotifySkeletonReleased(s);
            test::ArenaFree(s);
        }
        delete heap;
        EXPECT_TRUE(RegisteredRoots().empty());
        frAnim::Shutdown();
    }
    frSkeletonData* Skeleton(const test::SkeletonDesc& d) {
        frSkeletonData* s = test::PlaceSkeleton(test::BuildSkeleton(d));
        EXPECT_NE(s, nullptr);
        if (s) skeletons.push_back(s);
        return s;
    }
    // frames frames over `duration` seconds, with the X motion track at 10 f.
    Animation* Clip(bool compressed = false, uint32_t frames = 11, float duration = 2.0f) {
        anw::SampleClipDesc d;
        d.tracks = anw::MakeTracks(frames, 0, compressed ? 1 : 0, 0, 0, anw::TrackShape::RandomWalk, 1.0f, 3);
        d.compressed = compressed;
        d.decode = false;
        d.duration = duration;
        d.trackCount = 1;
        d.trackNames = {frAnimModule::GetMotionTrackId(frAnimModule::kMotionX)};
        for (uint32_t f = 0; f < frames; ++f) d.trackValues.push_back(10.0f * float(f));
        Animation* clip = anw::PlaceSampleClip(d, heap);
        EXPECT_NE(clip, nullptr);
        clips.push_back(clip);
        return clip;
    }
    static frAnimPlayParams Params(uint32_t priority = 1, float weight = 1.0f, float start = 0.0f) {
        return {kAnimPlayLoop | kAnimPlayForwards, start, 1.0f, priority, weight, 0.0f};
    }
    frAnimLeaf* Add(frAnimManagerRoot& root, frAnimLeaf** slot, uint32_t priority = 1, Animation* clip = nullptr) {
        const frAnimPlayParams p = Params(priority);
        root.AddAnimation(slot, clip ? clip : Clip(), &p, "clip");
        return root.newLeaves.Last()->value;
    }

    RecordingHandlers handlers;
    fHeap* heap = nullptr;
    std::vector<frSkeletonData*> skeletons;
    frSkeletonData* skeleton = nullptr;
    std::vector<Animation*> clips;
};

TEST_F(AnimRootTest, ConstructionRows) {
    {
        frAnimManagerRoot r(skeleton);
        EXPECT_EQ(r.contents, frAnimPoseSource::kHasPose);
        EXPECT_EQ(r.visibilityBuffers[0], nullptr);
        EXPECT_EQ(r.visibilityBuffers[1], nullptr);
        EXPECT_EQ(r.floatBuffers[0], nullptr);
        EXPECT_EQ(r.floatBuffers[1], nullptr);
        EXPECT_EQ(r.visibility, nullptr);
        EXPECT_EQ(r.floatValues, nullptr);
        ASSERT_NE(r.poseBuffers[0], nullptr);
        EXPECT_EQ(r.poseBuffers[1], r.poseBuffers[0] + 3);
        EXPECT_GE(MemBlockSize(r.poseBuffers[0]), 2u * 3u * 64u);
        EXPECT_EQ(r.pose, r.poseBuffers[0]);
        EXPECT_EQ(r.CurrentPose(), r.poseBuffers[0]);
        EXPECT_EQ(r.frontIndex, 0u);
        EXPECT_EQ(r.backIndex, 1u);
        EXPECT_EQ(r.state, kAnimRootEvaluateAll);
        EXPECT_EQ(r.flags, 0u);
        EXPECT_EQ(r.poseProduced, 0u);
        EXPECT_FALSE(r.PoseRequested());
        EXPECT_EQ(r.bindPose, skeleton->BindPose());
        EXPECT_EQ(r.skinStates, nullptr);
        EXPECT_TRUE(r.leaves.IsEmpty());
        EXPECT_TRUE(r.newLeaves.IsEmpty());
        EXPECT_EQ(Bits(r.pendingBones), Range(0, 3));
        EXPECT_EQ(Bits(r.requestedBones), Range(0, 3));
        EXPECT_EQ(r.wantedBones.count, 3u);
        EXPECT_TRUE(Bits(r.wantedBones).empty());
        EXPECT_EQ(r.visibilityOverrideValue.count, 0u);
        EXPECT_EQ(r.visibilityOverridden.count, 0u);
        for (uint32_t b = 0; b < 3; ++b) {
            EXPECT_TRUE(SameMatrix(r.poseBuffers[0][b], skeleton->GetBoneMatrix(b))) << b;
            EXPECT_TRUE(SameMatrix(r.poseBuffers[1][b], r.poseBuffers[0][b])) << b;
        }
    }
    {
        // V = 20: one allocation, buffer 1 at 32, both sets of 20 bytes at 1.
        frAnimManagerRoot r(Skeleton(test::ChainSkeleton(2, 20, 0)));
        EXPECT_EQ(r.contents, frAnimPoseSource::kHasPose | frAnimPoseSource::kHasVisibility);
        ASSERT_NE(r.visibilityBuffers[0], nullptr);
        EXPECT_EQ(r.visibilityBuffers[1], r.visibilityBuffers[0] + 32);
        EXPECT_GE(MemBlockSize(r.visibilityBuffers[0]), 52u);
        for (uint32_t i = 0; i < 20; ++i) {
            EXPECT_EQ(r.visibilityBuffers[0][i], 1u);
            EXPECT_EQ(r.visibilityBuffers[0][32 + i], 1u);
        }
        EXPECT_EQ(r.visibility, r.visibilityBuffers[0]);
        EXPECT_EQ(r.visibilityOverrideValue.count, 20u);
        EXPECT_TRUE(Bits(r.visibilityOverrideValue).empty());
        EXPECT_TRUE(Bits(r.visibilityOverridden).empty());
        EXPECT_EQ(r.floatBuffers[0], nullptr);
    }
    {
        // T = 5 in three groups: two buffers of 8 floats, the first 5 zero.
        test::SkeletonDesc d = test::ChainSkeleton(2, 0, 3);
        d.targets = 5;
        d.targetNames.pop_back();
        d.ranges.back() = 5;
        frAnimManagerRoot r(Skeleton(d));
        EXPECT_EQ(r.contents, frAnimPoseSource::kHasPose | frAnimPoseSource::kHasMorphValues);
        for (float* buffer : r.floatBuffers) {
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u);
            EXPECT_GE(MemBlockSize(buffer), 32u);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer[i], 0.0f);
        }
        EXPECT_NE(r.floatBuffers[0], r.floatBuffers[1]);
        EXPECT_EQ(r.floatValues, r.floatBuffers[0]);
    }
}

TEST_F(AnimRootTest, BindPoseMatrices) {
    // Bone 0: a root turned 90 degrees about z; bone 1 its child turned about
    // x; bone 2 a second root whose quaternion has length 2.
    test::SkeletonDesc d = test::ChainSkeleton(3, 0, 0);
    const float h = std::sqrt(0.5f);
    const float bind[24] = {1, 2, 3, 1, 0, 0, h, h,  //
                            0, 1, 0, 1, h, 0, 0, h,  //
                            4, 5, 6, 1, 0, 0, 0, 2};
    d.bind.assign(bind, bind + 24);
    d.parents = {255, 0, 255};
    frSkeletonData* s = Skeleton(d);
    frAnimManagerRoot r(s);
    const Matrix44* pose = r.poseBuffers[0];
    const Matrix44 local0 = frSkeletonData::BindLocalMatrix(bind);
    EXPECT_TRUE(SameMatrix(pose[0], local0));
    EXPECT_TRUE(SameMatrix(pose[1], Matrix44Multiply(frSkeletonData::BindLocalMatrix(bind + 8), local0)));
    // 90 degrees about z takes x to y for row vectors.
    EXPECT_NEAR(pose[0].row[0].x, 0.0f, 1e-6f);
    EXPECT_NEAR(pose[0].row[0].y, 1.0f, 1e-6f);
    EXPECT_EQ(pose[0].row[3].x, 1.0f);
    // k = 2w*w - 1 = 7 on the diagonal (not 1 - 2(y*y + z*z) = 1).
    EXPECT_EQ(pose[2].row[0].x, 7.0f);
    EXPECT_EQ(pose[2].row[1].y, 7.0f);
    EXPECT_EQ(pose[2].row[2].z, 7.0f);
    EXPECT_EQ(pose[2].row[3].z, 6.0f);
    for (uint32_t b = 0; b < 3; ++b) {
        EXPECT_TRUE(SameMatrix(pose[b], s->GetBoneMatrix(b))) << b;
        EXPECT_TRUE(SameMatrix(r.poseBuffers[1][b], pose[b])) << b;
    }
}

TEST_F(AnimRootTest, RegistryInCreationOrder) {
    auto a = std::make_unique<frAnimManagerRoot>(skeleton);
    auto b = std::make_unique<frAnimManagerRoot>(skeleton);
    auto c = std::make_unique<frAnimManagerRoot>(skeleton);
    EXPECT_EQ(RegisteredRoots(), (std::vector<frAnimManagerRoot*>{a.get(), b.get(), c.get()}));
    b.reset();
    EXPECT_EQ(RegisteredRoots(), (std::vector<frAnimManagerRoot*>{a.get(), c.get()}));
    a.reset();
    c.reset();
    EXPECT_TRUE(RegisteredRoots().empty());
}

TEST(AnimRootWithoutModule, RootMadeWhileTheRegistryIsMissingIsLeftOut) {
    ASSERT_EQ(frAnimModule::GetRootList(), nullptr);
    frSkeletonData* s = test::PlaceSkeleton(test::BuildSkeleton(test::ChainSkeleton(2, 0, 0)));
    ASSERT_NE(s, nullptr);
    {
        frAnimManagerRoot r(s);
        r.wantedBones = MaskOf(2, {0});
        r.RequestAnimate(nullptr);  // no stage set: nothing posted, nothing breaks
        r.RequestPose(-1, 2);
        frAnimModule::WaitForAnimate();  // no registry: nothing
        RecordingHandlers handlers;
        frAnim::Init(&handlers);
        r.state = kAnimRootUpToDate;
        r.poseProduced = 1;
        frAnimModule::WaitForAnimate();
        // Both Animate queues are waited for: work on either writes the buffers.
    EXPECT_EQ(handlers.waits, (std::vector<uint32_t>{kAnimQueueWanted, kAnimQueuePose}));
        EXPECT_EQ(r.state, kAnimRootUpToDate);  // never swapped
        EXPECT_EQ(r.frontIndex, 0u);
        EXPECT_TRUE(RegisteredRoots().empty());
        frAnim::Shutdown();
    }
    test::ArenaFree(s);
}

TEST_F(AnimRootTest, SetFadeRows) {
    frAnimManagerRoot r(skeleton);
    // Immediate fade with release: weight at once, holders null, gone at the
    // next advance. A NaN duration counts as immediate.
    for (float duration : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        frAnimLeaf* slot = nullptr;
        frAnimLeaf* leaf = Add(r, &slot);
        r.SourceAdvance(0.0f);
        leaf->SetFade(0.5f, duration, true);
        EXPECT_EQ(leaf->weight, 0.5f);
        EXPECT_EQ(slot, nullptr);
        EXPECT_TRUE(leaf->Flags() & kAnimLeafFinished);
        EXPECT_FALSE(leaf->Flags() & kAnimLeafFading);
        r.SourceAdvance(0.1f);
        EXPECT_TRUE(r.leaves.IsEmpty());
    }

    // A timed fade with release: on the list until the weight reaches 0,
    // then released, then destroyed at the next advance.
    frAnimLeaf* slot = nullptr;
    frAnimLeaf* leaf = Add(r, &slot);
    r.SourceAdvance(0.0f);
    leaf->SetFade(0.0f, 2.0f, true);
    EXPECT_EQ(leaf->fadeStart, 1.0f);
    EXPECT_EQ(leaf->fadeTarget, 0.0f);
    EXPECT_EQ(leaf->fadeDuration, 2.0f);
    EXPECT_TRUE(leaf->Flags() & kAnimLeafFading);
    EXPECT_EQ(slot, leaf);
    r.SourceAdvance(1.0f);
    EXPECT_EQ(leaf->weight, 0.5f);
    EXPECT_EQ(slot, leaf);
    EXPECT_FALSE(leaf->Flags() & kAnimLeafFinished);
    r.SourceAdvance(1.5f);
    EXPECT_EQ(leaf->weight, 0.0f);
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(leaf->Flags() & kAnimLeafFinished);
    EXPECT_EQ(Leaves(r.leaves), std::vector<frAnimLeaf*>{leaf});
    r.SourceAdvance(0.1f);
    EXPECT_TRUE(r.leaves.IsEmpty());

    // Another SetFade during that fade drops the release request; so does a
    // timed fade without release reaching 0.
    leaf = Add(r, &slot);
    r.SourceAdvance(0.0f);
    leaf->SetFade(0.0f, 2.0f, true);
    r.SourceAdvance(1.0f);
    leaf->SetFade(1.0f, 1.0f, false);
    for (int i = 0; i < 4; ++i) r.SourceAdvance(0.5f);
    EXPECT_EQ(leaf->weight, 1.0f);
    leaf->SetFade(0.0f, 0.5f, false);
    for (int i = 0; i < 3; ++i) r.SourceAdvance(0.5f);
    EXPECT_EQ(leaf->weight, 0.0f);
    EXPECT_EQ(slot, leaf);
    EXPECT_EQ(Leaves(r.leaves), std::vector<frAnimLeaf*>{leaf});
    EXPECT_FALSE(leaf->Flags() & (kAnimLeafFinished | kAnimLeafReleaseAtFadeEnd));

    // Fading up with release ends the same way.
    leaf->SetFade(1.0f, 1.0f, true);
    r.SourceAdvance(0.5f);
    EXPECT_EQ(slot, leaf);
    r.SourceAdvance(0.5f);
    EXPECT_EQ(leaf->weight, 1.0f);
    EXPECT_EQ(slot, nullptr);

    // SetPropThrough places the cursor: 11 frames, half-way is frame 5.
    frAnimLeaf* other = Add(r, nullptr);
    other->SetPropThrough(0.5f);
    EXPECT_EQ(other->cursor.position, 0.5f);
    EXPECT_EQ(other->cursor.current.frame0, 5);
    EXPECT_EQ(other->cursor.current.frame1, 5);
}

TEST_F(AnimRootTest, RemoveAllAnimationsAndHolders) {
    auto r = std::make_unique<frAnimManagerRoot>(skeleton);
    frAnimLeaf* slots[3] = {};
    Add(*r, &slots[0]);
    frAnimLeaf* b = Add(*r, &slots[1]);
    r->SourceAdvance(0.1f);
    Add(*r, &slots[2]);
    EXPECT_EQ(r->leaves.Count(), 2u);
    EXPECT_EQ(r->newLeaves.Count(), 1u);

    // A slot that no link of the leaf names is left as it is.
    frAnimLeaf* second = b;
    b->RemoveHolder(&second);
    EXPECT_EQ(second, b);
    EXPECT_EQ(slots[1], b);
    b->RemoveHolder(nullptr);
    EXPECT_EQ(slots[1], b);

    r->RemoveAllAnimations();
    for (frAnimLeaf* s : slots) EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(r->leaves.IsEmpty());
    EXPECT_TRUE(r->newLeaves.IsEmpty());

    // Destroying a root with leaves on both lists nulls their holders too;
    // a holder its owner removed first is not written again.
    Add(*r, &slots[0]);
    r->SourceAdvance(0.0f);
    frAnimLeaf* kept = Add(*r, &slots[1]);
    kept->RemoveHolder(&slots[1]);
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_EQ(kept->holders.head, nullptr);
    r.reset();
    EXPECT_EQ(slots[0], nullptr);

    // A slot moves from a leaf of one root to a leaf of another; a released
    // leaf still on its list goes with its root.
    auto r1 = std::make_unique<frAnimManagerRoot>(skeleton);
    auto r3 = std::make_unique<frAnimManagerRoot>(skeleton);
    frAnimLeaf* first = Add(*r1, &slots[0]);
    frAnimLeaf* moved = Add(*r3, &slots[0]);
    EXPECT_EQ(slots[0], moved);
    EXPECT_EQ(first->holders.head, nullptr);
    Add(*r1, &slots[1])->Release();
    r1->SourceAdvance(0.0f);
    EXPECT_EQ(r1->leaves.Count(), 1u);
    Add(*r1, &slots[2])->Release();
    r1.reset();
    EXPECT_EQ(slots[0], moved);
    r3.reset();
    EXPECT_EQ(slots[0], nullptr);

    // Bad input adds nothing.
    frAnimManagerRoot r2(skeleton);
    frAnimLeaf* none = nullptr;
    const frAnimPlayParams p = Params();
    r2.AddAnimation(&none, nullptr, &p, "missing");
    r2.AddAnimation(&none, Clip(), nullptr, "missing");
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(r2.newLeaves.IsEmpty());
}

TEST_F(AnimRootTest, SourceAdvanceOrderAndLife) {
    frAnimManagerRoot r(skeleton);
    r.state = kAnimRootUpToDate;
    r.SourceAdvance(0.1f);  // nothing plays: the state stays
    EXPECT_EQ(r.state, kAnimRootUpToDate);

    frAnimLeaf* three = Add(r, nullptr, 3);
    r.SourceAdvance(0.0f);
    EXPECT_EQ(r.state, kAnimRootEvaluateAll);
    frAnimLeaf* one = Add(r, nullptr, 1);
    frAnimLeaf* five = Add(r, nullptr, 5);
    EXPECT_EQ(Leaves(r.leaves), std::vector<frAnimLeaf*>{three});  // new leaves wait for the advance
    EXPECT_EQ(one->cursor.position, 0.0f);
    r.SourceAdvance(0.5f);
    EXPECT_EQ(Leaves(r.leaves), (std::vector<frAnimLeaf*>{five, three, one}));
    EXPECT_TRUE(r.newLeaves.IsEmpty());
    EXPECT_EQ(one->cursor.position, 0.25f);  // advanced from its start in the same pass

    // A frame without new leaves does not sort.
    one->priority = 10;
    r.SourceAdvance(0.0f);
    EXPECT_EQ(Leaves(r.leaves), (std::vector<frAnimLeaf*>{five, three, one}));

    // New leaves sort the whole list; equal priorities keep their order;
    // 0xFFFFFFFF is the largest priority.
    frAnimLeaf* a = Add(r, nullptr, 3);
    frAnimLeaf* top = Add(r, nullptr, 0xFFFFFFFFu);
    frAnimLeaf* b = Add(r, nullptr, 3);
    r.SourceAdvance(0.0f);
    EXPECT_EQ(Leaves(r.leaves), (std::vector<frAnimLeaf*>{top, one, five, three, a, b}));

    // Released leaves go at the next advance, the others stay advanced.
    frAnimLeaf* slot = nullptr;
    frAnimLeaf* fresh = Add(r, &slot, 4);
    fresh->Release();  // released before it ever played
    five->Release();
    const float before = three->cursor.position;
    r.SourceAdvance(0.2f);
    EXPECT_EQ(Leaves(r.leaves), (std::vector<frAnimLeaf*>{top, one, three, a, b}));
    EXPECT_FLOAT_EQ(three->cursor.position, before + 0.1f);
    EXPECT_EQ(slot, nullptr);
}

TEST_F(AnimRootTest, AdvancePreparesCompressedSamplers) {
    // 40 frames over 1.3 s: frames 31/32 lie in two blocks.
    Animation* clip = Clip(true, 40, 1.3f);
    frAnimTrackBlock* blocks = clip->compressed->blocks.Get();
    frAnimManagerRoot r(skeleton);
    frAnimLeaf* leaf = Add(r, nullptr, 1, clip);
    leaf->SetPropThrough(31.5f / 39.0f);
    EXPECT_EQ(leaf->sampler.block0, nullptr);
    r.SourceAdvance(0.0f);
    EXPECT_EQ(leaf->sampler.frame0, 31u);
    EXPECT_EQ(leaf->sampler.frame1, 32u);
    EXPECT_EQ(leaf->sampler.fraction, leaf->cursor.current.fraction);
    EXPECT_EQ(leaf->sampler.block0, &blocks[0]);
    EXPECT_EQ(leaf->sampler.block1, &blocks[1]);
    EXPECT_EQ(blocks[0].references, 1u);
    EXPECT_EQ(blocks[1].references, 1u);
    // A tenth of a second later (3 frames on) only the second block is held.
    r.SourceAdvance(0.1f);
    EXPECT_GE(leaf->sampler.frame0, 32u);
    EXPECT_EQ(blocks[0].references, 0u);
    EXPECT_EQ(blocks[1].references, 2u);
    r.RemoveAllAnimations();
    EXPECT_EQ(blocks[0].references, 0u);
    EXPECT_EQ(blocks[1].references, 0u);
}

TEST_F(AnimRootTest, AnimateAndMotionRequests) {
    frAnimManagerRoot r(skeleton);
    r.RequestAnimate(nullptr);  // nothing wanted: nothing posted
    EXPECT_TRUE(handlers.calls.empty());

    r.requestedBones = MaskOf(3, {2});
    r.wantedBones = MaskOf(3, {0});
    Vector4 motion(7.0f, 7.0f, 7.0f, 7.0f);
    r.RequestAnimate(&motion);
    EXPECT_EQ(motion.x, 7.0f);  // never written
    ASSERT_EQ(handlers.calls.size(), 1u);
    const AnimateCall& c = handlers.calls[0];
    EXPECT_EQ(c.root, &r);
    EXPECT_EQ(Bits(c.mask), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(c.mask.count, 3u);
    EXPECT_EQ(c.buffer, r.backIndex);
    EXPECT_EQ(c.queue, kAnimQueueWanted);
    EXPECT_EQ(c.waitQueue, kAnimNoWaitQueue);
    EXPECT_EQ(Bits(r.wantedBones), (std::vector<uint32_t>{0, 2}));

    // Root motion is always zero, even while a clip with motion tracks plays.
    Add(r, nullptr);
    r.SourceAdvance(0.5f);
    ASSERT_NE(r.leaves.First()->value->cursor.motionValue.x, 0.0f);
    r.GetMotionDelta(&motion);
    EXPECT_EQ(motion.x, 0.0f);
    EXPECT_EQ(motion.y, 0.0f);
    EXPECT_EQ(motion.z, 0.0f);
    EXPECT_EQ(motion.w, 0.0f);
    r.GetMotionDelta(nullptr);
}

TEST_F(AnimRootTest, PoseRequestsInAFrame) {
    frAnimManagerRoot r(Skeleton(test::ChainSkeleton(60, 0, 0)));
    // The model side's request for 10 bones, then the game object's for all.
    r.RequestPose(-1, 10);
    EXPECT_TRUE(r.PoseRequested());
    EXPECT_EQ(r.flags, kAnimRootPoseRequested);
    const frAnimBoneMask subset = MaskOf(60, Range(2, 6));
    r.RequestPose(&subset);  // nothing new: nothing posted
    const frAnimBoneMask all = MaskOf(60, Range(0, 60));
    r.RequestPose(&all);
    r.RequestPose(&all);  // requestedBones keeps the first mask: posted again
    ASSERT_EQ(handlers.calls.size(), 3u);
    EXPECT_EQ(handlers.calls[0].mask.count, 60u);
    EXPECT_EQ(Bits(handlers.calls[0].mask), Range(0, 10));
    EXPECT_EQ(handlers.calls[0].queue, kAnimQueuePose);
    EXPECT_EQ(handlers.calls[0].waitQueue, kAnimNoWaitQueue);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(Bits(handlers.calls[i].mask), Range(10, 60)) << i;
        EXPECT_EQ(handlers.calls[i].queue, kAnimQueuePose);
        EXPECT_EQ(handlers.calls[i].waitQueue, kAnimQueuePose);
        EXPECT_EQ(handlers.calls[i].buffer, 1u);
    }
    EXPECT_EQ(Bits(r.requestedBones), Range(0, 10));

    // More bones than the root has: its own count.
    frAnimManagerRoot r2(Skeleton(test::ChainSkeleton(60, 0, 0)));
    handlers.calls.clear();
    r2.RequestPose(3, 80);
    ASSERT_EQ(handlers.calls.size(), 1u);
    EXPECT_EQ(handlers.calls[0].mask.count, 60u);
    EXPECT_EQ(Bits(handlers.calls[0].mask), Range(0, 60));
}

TEST_F(AnimRootTest, WaitForAnimateSwapsProducedRoots) {
    test::SkeletonDesc d = test::ChainSkeleton(2, 3, 2);  // 4 targets, 3 flags
    frAnimManagerRoot idle(skeleton);
    frAnimManagerRoot posed(Skeleton(d));

    // Nothing posted: the wait still happens and every root is reset.
    for (frAnimManagerRoot* r : {&idle, &posed}) {
        r->state = kAnimRootUpToDate;
        r->pendingBones = MaskOf(r->pendingBones.count, {});
    }
    frAnimModule::WaitForAnimate();
    // Both Animate queues are waited for: work on either writes the buffers.
    EXPECT_EQ(handlers.waits, (std::vector<uint32_t>{kAnimQueueWanted, kAnimQueuePose}));
    for (frAnimManagerRoot* r : {&idle, &posed}) {
        EXPECT_EQ(r->state, kAnimRootEvaluateAll);
        EXPECT_EQ(Bits(r->pendingBones), Range(0, r->skeleton->boneCount));
        EXPECT_EQ(r->frontIndex, 0u);  // nothing produced: front buffers kept
        EXPECT_EQ(r->pose, r->poseBuffers[0]);
    }

    // A pose produced through the stage: buffers exchanged, morph values
    // carried to the new back buffer, the request flag cleared.
    handlers.produce = true;
    posed.RequestPose(-1, 2);
    ASSERT_EQ(posed.poseProduced, 1u);
    for (int i = 0; i < 4; ++i) posed.floatBuffers[1][i] = float(i + 1);
    posed.visibilityBuffers[1][0] = 0;
    frAnimModule::WaitForAnimate();
    EXPECT_EQ(posed.frontIndex, 1u);
    EXPECT_EQ(posed.backIndex, 0u);
    EXPECT_EQ(posed.pose, posed.poseBuffers[1]);
    EXPECT_EQ(posed.CurrentPose(), posed.poseBuffers[1]);
    EXPECT_EQ(posed.floatValues, posed.floatBuffers[1]);
    EXPECT_EQ(posed.visibility, posed.visibilityBuffers[1]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(posed.floatBuffers[0][i], float(i + 1));
    EXPECT_EQ(posed.visibilityBuffers[0][0], 1u);  // visibility bytes are not carried
    EXPECT_FALSE(posed.PoseRequested());
    EXPECT_EQ(posed.poseProduced, 0u);
    EXPECT_EQ(idle.frontIndex, 0u);

    // The next frame's first request is new again and writes buffer 0.
    handlers.calls.clear();
    posed.RequestPose(-1, 1);
    ASSERT_EQ(handlers.calls.size(), 1u);
    EXPECT_EQ(handlers.calls[0].buffer, 0u);
    EXPECT_EQ(handlers.calls[0].waitQueue, kAnimNoWaitQueue);
}

}  // namespace
