// The playback cursor (frame pairs, advancing, directions, positions from
// outside 0..1) and the animation leaf (creation, fades, holder slots,
// release and destruction, motion).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "anim/AnimSampleRef.h"
#include "anim/bind/frAnimBinding.h"
#include "anim/module/frAnimModule.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/root/frAnimCursor.h"
#include "anim/root/frAnimLeaf.h"
#include "core/mem/fArena.h"
#include "core/mem/fHeap.h"
#include "core/mem/fMemory.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonListener.h"
#include "model/support/SkeletonBuilder.h"

namespace {

// Quiet NaN fed to positions, rates and fade targets, to check that an unordered value falls back
// to 0 or ends a fade instead of spreading into the cursor or weight.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares only the two frame indices; the fraction is checked on its own where a test needs it.
void ExpectPair(const frAnimFramePair& p, int32_t f0, int32_t f1) {
    EXPECT_EQ(p.frame0, f0);
    EXPECT_EQ(p.frame1, f1);
}

TEST(AnimCursor, FramePairs) {
    // With a single frame there is nothing to interpolate, so every position, from 0 through 1,
    // gives the pair 0, 0.
    for (float q : {0.0f, 0.3f, 1.0f}) ExpectPair(FramePairFromPosition(q, 1, 0), 0, 0);
    // 0.9995 of 11 frames: x = 9.995 in single precision.
    const float x = 10.0f * 0.9995f;
    frAnimFramePair p = FramePairFromPosition(0.9995f, 11, 0);
    // x = 9.995 truncates to frame 9, with frame 10 as the next. The fraction is x - 9 computed in
    // float, so it is 0.99499989 rather than 0.995.
    ExpectPair(p, 9, 10);
    EXPECT_EQ(p.fraction, x - 9.0f);
    EXPECT_FLOAT_EQ(p.fraction, 0.99499989f);
    // With 2001 frames, x = 2000 * 0.9995 lands within 0.001 of whole frame 1999, so the snapping
    // rule makes both frames 1999.
    ExpectPair(FramePairFromPosition(0.9995f, 2001, 0), 1999, 1999);
    // Snapping: above 0.999 the next frame, below 0.001 this one.
    ExpectPair(FramePairFromPosition(0.99995f, 2, 0), 1, 1);
    // x = 0.0005 sits below the 0.001 threshold, so frame1 is pulled back to frame0 instead of 1.
    ExpectPair(FramePairFromPosition(0.0005f, 2, 0), 0, 0);
    // Backwards mirrors the frames; the fraction stays unsnapped.
    p = FramePairFromPosition(0.25f, 11, kAnimCursorBackwards);
    // x = 10 * 0.25 = 2.5 gives frames 2 and 3 going forward. Mirrored as 10 - f, they become 8
    // and 7, and the fraction stays 0.5.
    ExpectPair(p, 8, 7);
    EXPECT_FLOAT_EQ(p.fraction, 0.5f);
    // Positions outside the clip: clamped, NaN as 0.
    ExpectPair(FramePairFromPosition(1.5f, 11, 0), 10, 10);
    ExpectPair(FramePairFromPosition(-0.5f, 11, 0), 0, 0);
    ExpectPair(FramePairFromPosition(kNaN, 11, 0), 0, 0);
    // A clip with zero frames also yields the pair 0, 0.
    ExpectPair(FramePairFromPosition(0.5f, 0, 0), 0, 0);
    // AnimTruncate rounds toward zero, so -2.7 becomes -2 and 2.5 becomes 2. A large whole value
    // such as 1e9 comes back unchanged.
    EXPECT_EQ(AnimTruncate(-2.7f), -2.0f);
    EXPECT_EQ(AnimTruncate(2.5f), 2.0f);
    EXPECT_EQ(AnimTruncate(1e9f), 1e9f);
}

TEST(AnimCursor, Advancing) {
    // Looping drops the whole part of 0 + 2.3. In float the result is exactly 2.3f - 2.0f, which
    // is 0.29999995 and not 0.3.
    EXPECT_EQ(AdvancePosition(0.0f, 2.3f, 0), 2.3f - 2.0f);
    EXPECT_FLOAT_EQ(AdvancePosition(0.0f, 2.3f, 0), 0.29999995f);
    // Clamping caps 0.8 + 0.7 at 1.0, and a cursor already at 1.0 stays there.
    EXPECT_EQ(AdvancePosition(0.8f, 0.7f, kAnimCursorClamp), 1.0f);
    EXPECT_EQ(AdvancePosition(1.0f, 0.7f, kAnimCursorClamp), 1.0f);
    // A negative rate holds at 0, looping or clamped.
    EXPECT_EQ(AdvancePosition(0.2f, -0.5f, 0), 0.0f);
    EXPECT_EQ(AdvancePosition(0.2f, -0.5f, kAnimCursorClamp), 0.0f);
    // A NaN rate leaves the position at 0, just as a negative rate does.
    EXPECT_EQ(AdvancePosition(0.2f, kNaN, 0), 0.0f);

    frAnimFramePair p;
    // AdvanceDirected returns the new position and writes its frame pair through the pointer. Here
    // 0.5 + 0.9 is clamped to 1.0, which is the last frame, 10.
    EXPECT_EQ(AdvanceDirected(0.5f, 0.9f, 11, kAnimCursorClamp, &p), 1.0f);
    ExpectPair(p, 10, 10);
    // Backwards from 1.0: the position falls and frames run from the last.
    float pos = 1.0f;
    // Starts one past the last frame index, so the first frame0 of at most 10 passes the
    // strictly-falling check.
    int32_t previous = 11;
    // With the Backwards flag the positive 0.1 rate moves the position down. Nine steps from 1.0
    // end near 0.1, and every step must reach a smaller frame0.
    for (int i = 0; i < 9; ++i) {
        pos = AdvanceDirected(pos, 0.1f, 11, kAnimCursorBackwards | kAnimCursorClamp, &p);
        EXPECT_LT(p.frame0, previous);
        previous = p.frame0;
    }
    EXPECT_NEAR(pos, 0.1f, 1e-5f);
    ExpectPair(p, 1, 1);
}

// Resamples the motion tracks at the cursor's current frame pair and compares the bytes with the
// stored motion value, so the stored value must be bit-identical, not just close.
bool SameBitsMotion(const frAnimLeaf* leaf) {
    const Vector4 want = SampleMotion(leaf->cursor.current, leaf->animation, FindMotionTracks(leaf->animation));
    return std::memcmp(&want, &leaf->cursor.motionValue, sizeof want) == 0;
}

class AnimLeafTest : public ::testing::Test {
protected:
    // Init with null makes the module build its own stage handlers. The fixture skeleton is a
    // three-bone chain whose designated bone is 2.
    void SetUp() override {
        frAnim::Init(nullptr);
        heap = new fHeap(8u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
        test::SkeletonDesc d = test::ChainSkeleton(3, 0, 0);
        d.designated = 2;
        block = test::BuildSkeleton(d);
        skeleton = test::PlaceSkeleton(block);
        ASSERT_NE(skeleton, nullptr);
    }
    // Clips are released and the skeleton's release is announced before the skeleton memory and
    // the heap go. Once the module is shut down, the binding cache must hold no sets, so every
    // binding a test made has to be released by then.
    void TearDown() override {
        for (Animation* c : clips) frAnimBoneSet::ReleaseClip(c);
        NotifySkeletonReleased(skeleton);
        test::ArenaFree(skeleton);
        delete heap;
        frAnim::Shutdown();
        EXPECT_EQ(frAnimBindingCache::GetSets(), nullptr);
    }
    // 11 frames over 2 seconds, named tracks [X] with X = 10 f.
    Animation* Clip(bool compressed = false, float duration = 2.0f) {
        anw::SampleClipDesc d;
        d.tracks = anw::MakeTracks(11, 0, compressed ? 1 : 0, 0, 0, anw::TrackShape::RandomWalk, 1.0f, 3);
        d.compressed = compressed;
        d.decode = false;
        d.duration = duration;
        d.trackCount = 1;
        d.trackNames = {frAnimModule::GetMotionTrackId(frAnimModule::kMotionX)};
        for (int f = 0; f < 11; ++f) d.trackValues.push_back(10.0f * f);
        Animation* clip = anw::PlaceSampleClip(d, heap);
        EXPECT_NE(clip, nullptr);
        clips.push_back(clip);
        return clip;
    }
    template <class T>
    Ptr32<T> Array(std::vector<T> values) {
        // The 16-aligned heap block is never freed on its own; it lives until TearDown deletes the
        // heap.
        T* p = static_cast<T*>(heap->Alloc(16, uint32_t(values.size() * sizeof(T)), 0));
        std::memcpy(p, values.data(), values.size() * sizeof(T));
        return Ptr32<T>::Make(p);
    }
    // A clip whose one rotation channel drives a bone the skeleton does not
    // have: it needs a binding.
    Animation* BoundClip() {
        // The clip is compressed. Its single rotation slot maps to channel 0, and slotRange and
        // boneSlots are set for that one slot.
        Animation* clip = Clip(true);
        clip->rotationNames = Array<uint16_t>({77});
        clip->rotationSlots = Array<uint8_t>({0});
        clip->slotToChannel[kAnimKindRotation] = Array<uint8_t>({0});
        clip->slotRange[kAnimKindRotation][0] = clip->slotRange[kAnimKindRotation][1] = 0;
        clip->boneSlots = 1;
        return clip;
    }
    static frAnimPlayParams Params(uint32_t flags, float start = 0.0f, float fade = 0.0f, float weight = 1.0f) {
        // Fields in order: flags, start position, rate 1.0, priority 3, weight and fade duration.
        // The creation test checks the rate and priority against these values.
        return {flags, start, 1.0f, 3, weight, fade};
    }

    fHeap* heap = nullptr;
    test::SkeletonBlock block;
    frSkeletonData* skeleton = nullptr;
    std::vector<Animation*> clips;
};

TEST_F(AnimLeafTest, CreateFromParameters) {
    Animation* plain = Clip();
    const struct {
        uint32_t params, flags;
    } rows[] = {{0, kAnimCursorClamp | kAnimCursorBackwards},
                {kAnimPlayLoop | kAnimPlayForwards, 0},
                {kAnimPlayForwards | kAnimPlayMirrored | 0x2 | 0x10, kAnimCursorClamp | kAnimCursorMirrored}};
    // Row by row: no play flags become clamp plus backwards, and loop plus forwards become no
    // cursor flags. Forwards plus mirrored become clamp plus mirrored, and the extra bits 0x2 and
    // 0x10 leave no trace in the flags.
    for (const auto& r : rows) {
        // With no fade, the weight of 0.7 is applied at once and fadeTarget stays at 1.0.
        frAnimLeaf* leaf = frAnimLeaf::Make(nullptr, plain, Params(r.params, 0.5f, 0.0f, 0.7f), skeleton, "walk");
        EXPECT_EQ(reinterpret_cast<uintptr_t>(leaf) % 16, 0u);
        EXPECT_EQ(leaf->Flags(), r.flags);
        EXPECT_EQ(leaf->weight, 0.7f);
        EXPECT_EQ(leaf->fadeTarget, 1.0f);
        EXPECT_EQ(leaf->fadeDuration, 0.0f);
        EXPECT_EQ(leaf->priority, 3u);
        EXPECT_EQ(leaf->rate, 1.0f);
        EXPECT_EQ(leaf->designatedParent, 1u);
        EXPECT_EQ(leaf->binding, nullptr);
        EXPECT_EQ(leaf->sampler.table, frAnimUncompressedSamplers());
        EXPECT_EQ(leaf->cursor.position, 0.5f);
        // A start of 0.5 over 11 frames gives x = 5, a whole frame, so the pair is 5, 5 and motion
        // X reads 10 * 5 = 50.
        ExpectPair(leaf->cursor.current, 5, 5);
        EXPECT_EQ(leaf->cursor.motionValue.x, 50.0f);
        frAnimLeaf::Free(leaf);
    }
    // A compressed clip picks the compressed table with no blocks yet; a
    // start position outside the clip is clamped.
    frAnimLeaf* leaf = frAnimLeaf::Make(nullptr, Clip(true), Params(kAnimPlayForwards, 1.5f), skeleton, nullptr);
    EXPECT_EQ(leaf->sampler.table, frAnimCompressedSamplers());
    EXPECT_EQ(leaf->sampler.block0, nullptr);
    EXPECT_EQ(leaf->cursor.position, 1.0f);
    ExpectPair(leaf->cursor.current, 10, 10);
    // SetPosition clamps -0.5 to 0 and treats NaN as 0, and it moves the frame pair with the
    // position.
    for (float p : {-0.5f, kNaN}) {
        leaf->cursor.SetPosition(p);
        EXPECT_EQ(leaf->cursor.position, 0.0f);
        ExpectPair(leaf->cursor.current, 0, 0);
    }
    frAnimLeaf::Free(leaf);
}

TEST_F(AnimLeafTest, Fades) {
    Animation* clip = Clip();
    frAnimLeaf* leaf = frAnimLeaf::Make(nullptr, clip, Params(kAnimPlayLoop | kAnimPlayForwards, 0, 0.5f, 0.8f),
                                        skeleton, nullptr);
    // A fade of 0.5 seconds starts the weight at 0 and stores 0.8 as the target.
    EXPECT_EQ(leaf->weight, 0.0f);
    EXPECT_EQ(leaf->fadeTarget, 0.8f);
    EXPECT_EQ(leaf->fadeDuration, 0.5f);
    EXPECT_TRUE(leaf->Flags() & kAnimLeafFading);
    leaf->Advance(0.25f);
    // After 0.25 of 0.5 seconds the fade is half done: 0.8 * 0.5 = 0.4.
    EXPECT_FLOAT_EQ(leaf->weight, 0.4f);
    leaf->Advance(0.3f);  // passes the target
    // Elapsed time of 0.55 passes the 0.5-second duration, so the weight is held at 0.8. The
    // fading flag clears only on the following Advance.
    EXPECT_EQ(leaf->weight, 0.8f);
    EXPECT_TRUE(leaf->Flags() & kAnimLeafFading);
    leaf->Advance(0.1f);
    EXPECT_FALSE(leaf->Flags() & kAnimLeafFading);
    EXPECT_EQ(leaf->weight, 0.8f);

    // Fading down, as a timed fade sets it.
    leaf->fadeStart = 0.8f;
    leaf->fadeTarget = 0.2f;
    leaf->fadeDuration = 0.3f;
    leaf->cursor.flags |= kAnimLeafFading;
    leaf->Advance(0.15f);
    // Half of the 0.3-second fade from 0.8 to 0.2: 0.8 - 0.6 * 0.5 = 0.5.
    EXPECT_FLOAT_EQ(leaf->weight, 0.5f);
    leaf->Advance(0.15f);
    EXPECT_FLOAT_EQ(leaf->weight, 0.2f);
    EXPECT_TRUE(leaf->Flags() & kAnimLeafFading);
    leaf->Advance(0.15f);
    EXPECT_FALSE(leaf->Flags() & kAnimLeafFading);
    EXPECT_FLOAT_EQ(leaf->weight, 0.2f);

    // An unordered comparison ends the fade at once.
    leaf->fadeTarget = kNaN;
    leaf->cursor.flags |= kAnimLeafFading;
    // A NaN target makes the comparison unordered, so the fade ends in one step and the weight
    // keeps 0.2.
    leaf->Advance(0.1f);
    EXPECT_FALSE(leaf->Flags() & kAnimLeafFading);
    EXPECT_FLOAT_EQ(leaf->weight, 0.2f);
    frAnimLeaf::Free(leaf);
}

TEST_F(AnimLeafTest, AdvanceMovesTheCursorAndItsMotion) {
    Animation* clip = Clip();
    frAnimLeaf* leaf = frAnimLeaf::Make(nullptr, clip, Params(kAnimPlayLoop | kAnimPlayForwards), skeleton, nullptr);
    // 0.5 seconds of a 2-second clip is position 0.25, so x = 2.5 gives frames 2 and 3 and X
    // interpolates to 25.
    leaf->Advance(0.5f);  // a quarter of 2 seconds
    EXPECT_EQ(leaf->cursor.position, 0.25f);
    ExpectPair(leaf->cursor.current, 2, 3);
    EXPECT_TRUE(SameBitsMotion(leaf));
    EXPECT_FLOAT_EQ(leaf->cursor.motionValue.x, 25.0f);
    // Two seconds is one full loop, so the position comes back to 0.25.
    leaf->Advance(2.0f);  // wraps
    EXPECT_EQ(leaf->cursor.position, 0.25f);
    leaf->rate = -1.0f;  // holds at 0
    leaf->Advance(1.0f);
    EXPECT_EQ(leaf->cursor.position, 0.0f);
    leaf->Advance(1.0f);
    EXPECT_EQ(leaf->cursor.position, 0.0f);
    // Backwards, switched on a live leaf, goes on from the position.
    leaf->rate = 1.0f;
    leaf->cursor.SetPosition(0.5f);
    leaf->cursor.flags |= kAnimCursorBackwards;
    // Going backwards, 0.2 seconds is 0.1 of the clip, so the position goes from 0.5 to 0.4 and x
    // = 4 gives frames 4, 4.
    leaf->Advance(0.2f);
    EXPECT_FLOAT_EQ(leaf->cursor.position, 0.4f);
    ExpectPair(leaf->cursor.current, 4, 4);
    frAnimLeaf::Free(leaf);

    // Duration 0: the cursor never moves.
    leaf = frAnimLeaf::Make(nullptr, Clip(false, 0.0f), Params(kAnimPlayLoop | kAnimPlayForwards, 0.4f), skeleton,
                            nullptr);
    // A zero-length clip keeps its start position of 0.4.
    leaf->Advance(1.0f);
    EXPECT_EQ(leaf->cursor.position, 0.4f);
    frAnimLeaf::Free(leaf);
}

TEST_F(AnimLeafTest, HoldersReleaseAndDestroy) {
    Animation* clip = BoundClip();
    frAnimLeaf* slot = nullptr;
    frAnimLeaf* other = nullptr;
    // Making a leaf with a slot writes the leaf into the slot. The unknown bone gives it a
    // binding, with one reference.
    frAnimLeaf* a = frAnimLeaf::Make(&slot, clip, Params(kAnimPlayForwards), skeleton, nullptr);
    ASSERT_NE(a->binding, nullptr);
    EXPECT_EQ(a->binding->references, 1u);
    EXPECT_EQ(slot, a);
    // A slot that held a leaf is taken from it first.
    frAnimLeaf* b = frAnimLeaf::Make(&slot, clip, Params(kAnimPlayForwards), skeleton, nullptr);
    EXPECT_EQ(slot, b);
    EXPECT_EQ(a->holders.head, nullptr);
    EXPECT_EQ(b->binding, a->binding);
    EXPECT_EQ(b->binding->references, 2u);
    frAnimLeaf* c = frAnimLeaf::Make(&other, clip, Params(kAnimPlayForwards), skeleton, nullptr);
    c->RemoveHolder(&slot);  // not its slot: nothing changes
    EXPECT_EQ(slot, b);
    EXPECT_EQ(other, c);

    // Release marks the leaf finished and nulls its slot, but the leaf itself stays allocated.
    b->Release();
    EXPECT_TRUE(b->Flags() & kAnimLeafFinished);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(b->holders.head, nullptr);

    frAnimBinding* binding = c->binding;
    // Destroy nulls the holder, drops c's binding reference from 3 to 2 and clears the clip
    // pointers of the leaf, cursor and sampler. The memory is left behind, so the test frees it
    // with MemFree.
    c->Destroy();
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(binding->references, 2u);
    EXPECT_EQ(c->animation, nullptr);
    EXPECT_EQ(c->cursor.animation, nullptr);
    EXPECT_EQ(c->sampler.animation, nullptr);
    MemFree(c);
    frAnimLeaf::Free(a);
    frAnimLeaf::Free(b);
    // Freeing a and b drops the last two references.
    EXPECT_EQ(binding->references, 0u);
}

}  // namespace
